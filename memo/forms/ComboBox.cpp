#include "forms/ComboBox.h"

namespace forms {

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    // activated comes only from the user's choice, never from setCurrentIndex.
    connect(this, &QComboBox::activated, this, [this] { Click.raiseFromUser(); });
}

void ComboBox::AddItem(const QString& item) {
    const int previous = currentIndex();
    addItem(item, qint32(0));
    // The toolkit selects the first entry added to an empty box; the list keeps
    // its position instead.
    if (currentIndex() != previous)
        setCurrentIndex(previous);
    newIndex = count() - 1;
}

QString ComboBox::List(int index) const {
    return (index >= 0 && index < count()) ? itemText(index) : QString();
}

void ComboBox::Clear() {
    clear();
    newIndex = -1;
}

qint32 ComboBox::itemDataAt(int index) const {
    return itemData(index).toInt();
}

void ComboBox::setItemDataAt(int index, qint32 value) {
    QComboBox::setItemData(index, value);
}

void ComboBox::select(int index) {
    setCurrentIndex(index);
}

} // namespace forms
