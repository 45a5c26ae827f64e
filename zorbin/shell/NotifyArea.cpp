#include "zorbin/shell/NotifyArea.h"

#include "zorbin/shell/NotifyIcon.h"
#include "zorbin/shell/NotifyIconData.h"
#include "zorbin/shell/NotifyIconRecord.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWidget>
#include <map>
#include <utility>

namespace {

using Key = std::pair<uint32_t, uint32_t>;

struct Entry {
    QPointer<NotifyIcon> icon;
    // The add was granted: the icon is the window's own.
    bool granted = false;
};

// The icons belong to the application object, so that they go with it
// whenever the program ends; the table only finds them.
std::map<Key, Entry>& icons() {
    static std::map<Key, Entry> table;
    return table;
}

Entry* find(const Key& key) {
    auto found = icons().find(key);
    if (found == icons().end())
        return nullptr;
    if (found->second.icon.isNull()) {
        icons().erase(found);
        return nullptr;
    }
    return &found->second;
}

// Nothing but an X display has a notification area that can come later; on
// any other platform there will never be one.
bool areaCanCome() {
    return QGuiApplication::platformName() == u"xcb";
}

bool take(const Key& key) {
    Entry* entry = find(key);
    if (entry == nullptr)
        return false;
    const bool granted = entry->granted;
    NotifyIcon* icon = entry->icon;
    icons().erase(key);
    delete icon;
    return granted;
}

bool add(const NotifyIconRecord& record) {
    const Key key(record.window, record.id);
    Entry* entry = find(key);
    if (entry != nullptr && entry->granted)
        return false;
    QWidget* target = QWidget::find(record.window);
    if (target == nullptr)
        return false;
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (entry == nullptr) {
        if (!available && !areaCanCome())
            return false;
        auto* icon = new NotifyIcon(record.window, QCoreApplication::instance());
        QObject::connect(target, &QObject::destroyed, icon, [key] { take(key); });
        icon->apply(record);
        // The area is another program that puts the icon in place when it is
        // asked to: the request goes once the caller is back in the event
        // loop, so that a window shown just after is not held up by it.
        QMetaObject::invokeMethod(icon, &NotifyIcon::show, Qt::QueuedConnection);
        entry = &(icons()[key] = Entry{icon, false});
    } else {
        entry->icon->apply(record);
    }
    entry->granted = available;
    return available;
}

bool modify(const NotifyIconRecord& record) {
    Entry* entry = find(Key(record.window, record.id));
    if (entry == nullptr || !entry->granted)
        return false;
    entry->icon->apply(record);
    return true;
}

} // namespace

int32_t NotifyArea::notify(uint32_t message, const void* data) {
    // Tray icons and widgets live on the application's thread only.
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (application == nullptr || QThread::currentThread() != application->thread())
        return 0;
    const std::optional<NotifyIconRecord> record = NotifyIconRecord::decode(data);
    if (!record)
        return 0;
    switch (message) {
    case NIM_ADD:
        return add(*record) ? 1 : 0;
    case NIM_MODIFY:
        return modify(*record) ? 1 : 0;
    case NIM_DELETE:
        return take(Key(record->window, record->id)) ? 1 : 0;
    default:
        return 0;
    }
}
