#pragma once

#include "forms/Event.h"

#include <QString>

namespace forms {

// What list boxes and combo boxes share: entries in the order added, each with
// a 32-bit item data, and a selected position (-1 for none).
class ListControl {
public:
    virtual ~ListControl() = default;

    // Appends an entry with item data 0; NewIndex is then its position.
    virtual void AddItem(const QString& item) = 0;
    int NewIndex() const { return newIndex; }
    // Raise error 381 for a position that is not an entry's (-1 included).
    qint32 ItemData(int index) const;
    void setItemData(int index, qint32 value);
    virtual int ListIndex() const = 0;
    // Selects the entry and raises Click; -1 clears the selection. Raises error
    // 380 outside -1 .. ListCount - 1.
    void setListIndex(int index);
    // The entry's text; the empty text for a position that is not an entry's.
    virtual QString List(int index) const = 0;
    virtual int ListCount() const = 0;
    virtual void Clear() = 0;

    // Position of the first entry whose text begins with `text`, ignoring case,
    // searching after `startIndex` (-1: the whole list); -1 when none does.
    int findString(const QString& text, int startIndex = -1) const;

    Event Click;

protected:
    virtual qint32 itemDataAt(int index) const = 0;
    virtual void setItemDataAt(int index, qint32 value) = 0;
    virtual void select(int index) = 0;

    int newIndex = -1;
};

} // namespace forms
