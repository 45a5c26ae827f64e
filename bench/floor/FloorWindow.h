#pragma once

#include "FloorStore.h"

#include <QWidget>

class QLabel;
class QListWidget;
class QPlainTextEdit;

// memo's main window reduced to what its job needs: the theme and memo lists,
// the content box and the two dates, at the same places and in the same
// fonts. An edited content is written when the box loses the focus, then the
// memo list is read again and the same position selected, as memo does. The
// window comes in from the left of the screen by the same steps at the same
// ticks as memo's, sleeping between them.
class FloorWindow : public QWidget {
    Q_OBJECT
public:
    // Titles: the list holds identifiers and titles, a memo's body and dates
    // are read when it is selected. All: every column of the theme's memos is
    // read at once and kept.
    enum class Reading { Titles, All };

    // Reads the themes, selects `themePosition` (-1: none) and shows the first
    // memo of that theme. Throws std::runtime_error when the store fails.
    FloorWindow(FloorStore& store, Reading reading, int themePosition);

    // Shows the window just off the left edge of the screen and moves it to
    // its place step by step, one step at each tick of 1/64 s.
    void slideIn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillMemos(int position);
    void showMemo(int row);
    void contentEdited();
    void save();
    void moveShown(int x);

    FloorStore& store;
    const Reading reading;
    QList<FloorStore::Theme> themeRows;
    QList<FloorStore::Memo> memoRows;
    QListWidget* themeList;
    QListWidget* memoList;
    QPlainTextEdit* content;
    QLabel* created;
    QLabel* changed;
    // Set while the program itself changes the lists or the box.
    int programChanges = 0;
    bool modified = false;
    qint32 modifiedId = 0;
};
