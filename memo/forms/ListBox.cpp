/*
 * Shows the entries of a ListEntries model and turns the user's selection changes into Click.
 * Changes of selection arrive at selectionChangedByUser through the selection model's signal,
 * which raises nothing while programChanges is above zero; for a choice by the program,
 * ListControl::setListIndex raises Click after select() returns. New entries are stored at once
 * but get their rows later, so code here that needs a row's index calls publish() first.
 */
#include "forms/ListBox.h"

#include "forms/ListEntries.h"
#include "forms/Twips.h"

#include <QItemSelectionModel>
#include <QMouseEvent>

namespace forms {

namespace {

// Counts a change the program makes, so that the selection signals it causes
// are not taken for the user's.
class ProgramChange {
public:
    explicit ProgramChange(int& counter) : counter(counter) { ++counter; }
    // Runs on each way out of the scope, an exception included. A count, unlike a flag, stays
    // right when one change happens inside another.
    ~ProgramChange() { --counter; }

private:
    int& counter;
};

} // namespace

ListBox::ListBox(QWidget* parent) : QListView(parent), entries(new ListEntries(this)) {
    setModel(entries);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // Has to follow setModel, which gives the view a new selection model; a connection made before
    // it would miss the signals.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ListBox::selectionChangedByUser);
}

void ListBox::AddItem(const QString& item) {
    entries->append(item);
    // Counted from the stored entries, so the position is right even while the entry has no row
    // yet.
    newIndex = static_cast<int>(entries->size() - 1);
}

int ListBox::ListIndex() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

QString ListBox::List(int index) const {
    return index >= 0 && index < entries->size() ? entries->text(index) : QString();
}

int ListBox::ListCount() const {
    return static_cast<int>(entries->size());
}

void ListBox::Clear() {
    ProgramChange change(programChanges);
    entries->clear();
    newIndex = -1;
}

QRect ListBox::entryRect(int index) {
    entries->publish();
    return visualRect(entries->index(index));
}

void ListBox::setBackColor(quint32 color) {
    Twips::setColor(this, QPalette::Base, color);
}

void ListBox::setForeColor(quint32 color) {
    Twips::setColor(this, QPalette::Text, color);
}

// Does no range check of its own: ItemData() has checked the index.
qint32 ListBox::itemDataAt(int index) const {
    return entries->itemData(index);
}

void ListBox::setItemDataAt(int index, qint32 value) {
    entries->setItemData(index, value);
}

void ListBox::select(int index) {
    ProgramChange change(programChanges);
    if (index < 0) {
        clearSelection();
        setCurrentIndex(QModelIndex());
    } else {
        // With 3 rows published and 5 entries stored, index(4) is invalid until publish() has
        // inserted rows 3 and 4.
        entries->publish();
        selectionModel()->setCurrentIndex(entries->index(index),
                                          QItemSelectionModel::ClearAndSelect);
    }
}

QItemSelectionModel::SelectionFlags ListBox::selectionCommand(const QModelIndex& index,
                                                              const QEvent* event) const {
    // The user moves the selection but never clears it: a Ctrl+click on the
    // selected entry keeps it selected, as a click beside the entries does.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    QItemSelectionModel::SelectionFlags flags = QListView::selectionCommand(index, event);
    if (flags & (QItemSelectionModel::Toggle | QItemSelectionModel::Deselect))
        flags = QItemSelectionModel::ClearAndSelect;
    return flags;
}

void ListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    // Beside the entries, a double click chooses nothing.
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        DblClick.raiseFromUser();
}

void ListBox::selectionChangedByUser() {
    // ListIndex() is -1 when the change emptied the selection, and then there is no entry to
    // report.
    if (programChanges == 0 && ListIndex() >= 0)
        Click.raiseFromUser();
}

} // namespace forms
