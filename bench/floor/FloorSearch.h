#pragma once

#include <QDialog>

class FloorStore;
class QLineEdit;
class QListWidget;

// The search dialog of the floor: a line of words and the list of the memos
// that hold them all, searched again at each key with the sqlite3 C API and
// shown in a plain list, as memo's dialog shows them.
class FloorSearch : public QDialog {
public:
    FloorSearch(FloorStore& store, QWidget* parent);

    // The words typed, each matching the start of a word: letters, digits
    // and their marks, anything else separating; at most 16 words of 64.
    static QString expression(const QString& typed);

private:
    void search();

    FloorStore& store;
    QLineEdit* words;
    QListWidget* results;
};
