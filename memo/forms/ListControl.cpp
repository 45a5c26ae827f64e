/*
 * Checks positions on behalf of the list controls before calling their virtual functions, so that
 * itemDataAt and setItemDataAt can count on an existing entry and select on -1 or an existing
 * entry.
 */
#include "forms/ListControl.h"

#include "runtime/Error.h"

namespace forms {

qint32 ListControl::ItemData(int index) const {
    if (index < 0 || index >= ListCount())
        throw vb::Error::runtime(vb::errInvalidPropertyArrayIndex);
    return itemDataAt(index);
}

void ListControl::setItemData(int index, qint32 value) {
    if (index < 0 || index >= ListCount())
        throw vb::Error::runtime(vb::errInvalidPropertyArrayIndex);
    setItemDataAt(index, value);
}

void ListControl::setListIndex(int index) {
    if (index < -1 || index >= ListCount())
        throw vb::Error::runtime(vb::errInvalidPropertyValue);
    select(index);
    if (index >= 0)
        Click.raise();
}

int ListControl::findString(const QString& text, int startIndex) const {
    const int count = ListCount();
    // Like the window system's request: the search starts after startIndex and
    // wraps round to the top of the list.
    const int first = (startIndex < -1 || startIndex >= count) ? 0 : startIndex + 1;
    // With 5 entries and startIndex 3 the order is 4, 0, 1, 2, 3: the start entry is tried last.
    // An empty list skips the loop, so the remainder is never taken by zero.
    for (int step = 0; step < count; ++step) {
        const int index = (first + step) % count;
        if (List(index).startsWith(text, Qt::CaseInsensitive))
            return index;
    }
    return -1;
}

} // namespace forms
