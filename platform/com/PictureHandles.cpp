/*
 * Keeps icons in one table for the whole process, under numeric handles; add, remove and icon all
 * work on it.
 */
#include "com/PictureHandles.h"

#include <QHash>

namespace com {

namespace {

struct Table {
    QHash<uint32_t, QIcon> icons;
    uint32_t next = 0x100;
};

Table& table() {
    static Table instance;
    return instance;
}

} // namespace

uint32_t PictureHandles::add(const QIcon& icon) {
    Table& t = table();
    do {
        // Starts again at 0x100 after the last value, so 0 is never reached, and skips handles
        // still in use.
        t.next = t.next == 0xFFFFFFFFu ? 0x100 : t.next + 1;
    } while (t.icons.contains(t.next));
    t.icons.insert(t.next, icon);
    return t.next;
}

void PictureHandles::remove(uint32_t handle) {
    table().icons.remove(handle);
}

QIcon PictureHandles::icon(uint32_t handle) {
    return table().icons.value(handle);
}

} // namespace com
