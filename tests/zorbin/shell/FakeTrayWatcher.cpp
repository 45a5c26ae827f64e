#include "FakeTrayWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdio>

void FakeTrayWatcher::RegisterStatusNotifierItem(const QString& service) {
    // A desktop's watcher takes an item once: Qt may register an icon twice
    // when it is shown just as the watcher appears.
    if (items.contains(service))
        return;
    items.append(service);
    std::printf("item %s\n", qPrintable(service));
    std::fflush(stdout);
    emit StatusNotifierItemRegistered(service);
}

void FakeTrayWatcher::RegisterStatusNotifierHost(const QString&) {}

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    FakeTrayWatcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(u"/StatusNotifierWatcher"_qs, &watcher,
                            QDBusConnection::ExportAllContents) ||
        !bus.registerService(u"org.kde.StatusNotifierWatcher"_qs)) {
        std::fprintf(stderr, "cannot own the watcher's name\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return application.exec();
}
