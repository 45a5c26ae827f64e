#include "NotifyArea.h"

#include "NotifyIcon.h"
#include "NotifyIconData.h"
#include "NotifyIconRecord.h"

#include <QApplication>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThread>
#include <QWidget>
#include <map>
#include <utility>

namespace {

using Key = std::pair<uint32_t, uint32_t>;

// The icons belong to the application object, so that they go with it
// whenever the program ends; the table only finds them.
std::map<Key, QPointer<NotifyIcon>>& icons() {
    static std::map<Key, QPointer<NotifyIcon>> table;
    return table;
}

NotifyIcon* find(const Key& key) {
    auto found = icons().find(key);
    if (found == icons().end())
        return nullptr;
    if (found->second.isNull()) {
        icons().erase(found);
        return nullptr;
    }
    return found->second;
}

bool add(const NotifyIconRecord& record) {
    const Key key(record.window, record.id);
    if (find(key) != nullptr || QWidget::find(record.window) == nullptr)
        return false;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    auto* icon = new NotifyIcon(record.window, QCoreApplication::instance());
    icon->apply(record);
    icon->show();
    icons()[key] = icon;
    return true;
}

bool modify(const NotifyIconRecord& record) {
    NotifyIcon* icon = find(Key(record.window, record.id));
    if (icon == nullptr)
        return false;
    icon->apply(record);
    return true;
}

bool remove(const NotifyIconRecord& record) {
    const Key key(record.window, record.id);
    NotifyIcon* icon = find(key);
    if (icon == nullptr)
        return false;
    icons().erase(key);
    delete icon;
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
        return remove(*record) ? 1 : 0;
    default:
        return 0;
    }
}
