#pragma once

#include "forms/ListControl.h"

#include <QListView>

namespace forms {

class ListEntries;

// A single-selection list box. Click is raised when the program sets ListIndex
// to an entry and when the user selects an entry with the mouse or the keys;
// DblClick when the user double-clicks an entry, after its Click.
class ListBox : public QListView, public ListControl {
    Q_OBJECT
public:
    explicit ListBox(QWidget* parent = nullptr);

    void AddItem(const QString& item) override;
    int ListIndex() const override;
    QString List(int index) const override;
    int ListCount() const override;
    void Clear() override;

    bool Enabled() const { return isEnabled(); }
    void setBackColor(quint32 color);
    void setForeColor(quint32 color);

    // Where the entry is drawn, in the list's viewport.
    QRect entryRect(int index);

    Event DblClick;

protected:
    qint32 itemDataAt(int index) const override;
    void setItemDataAt(int index, qint32 value) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void select(int index) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;

private:
    void selectionChangedByUser();

    ListEntries* entries;
    int programChanges = 0;
};

} // namespace forms
