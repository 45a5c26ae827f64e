#pragma once

#include "forms/DataBinding.h"
#include "forms/Event.h"

#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

namespace forms {

// A text box, single-line or multi-line. Change is raised on every change of
// the text, whether typed, written through setText or shown from a bound
// field. LostFocus is raised whenever the keyboard focus leaves the box: to
// another control, or because its window is deactivated, hidden or unloaded.
class TextBox : public QWidget {
    Q_OBJECT
public:
    enum ScrollBarsConstant { vbSBNone = 0, vbHorizontal = 1, vbVertical = 2, vbBoth = 3 };

    explicit TextBox(QWidget* parent = nullptr);

    QString Text() const;
    void setText(const QString& text);

    // Whether the user has changed the text (typing, pasting, cutting,
    // dropping, undoing or redoing) since the program last set it or showed a
    // bound field: what the box itself knows, whatever the text now holds.
    bool editedByUser() const;

    bool Enabled() const { return isEnabled(); }

    bool MultiLine() const { return multiLine; }
    void setMultiLine(bool value);
    int ScrollBars() const { return scrollBars; }
    void setScrollBars(int value);

    void setBackColor(quint32 color);
    void setForeColor(quint32 color);

    template <class Recordset> void setDataSource(const std::shared_ptr<Recordset>& recordset) {
        binding->setDataSource(recordset);
    }
    std::shared_ptr<QObject> DataSource() const { return binding->DataSource(); }
    void setDataField(const QString& field) { binding->setDataField(field); }
    QString DataField() const { return binding->DataField(); }

    // What a screen reader calls the box: given to its editor, which is what
    // the reader meets.
    void setAccessibleName(const QString& name);

    // The editing widget inside the box (what has the focus and takes keys).
    QWidget* editor() const;

    Event Change;
    Event GotFocus;
    Event LostFocus;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildEditor();
    void editorTextChanged();
    void forgetEdits();
    void applyColors();

    QLineEdit* line = nullptr;
    QPlainTextEdit* area = nullptr;
    DataBinding* binding;
    QString shownText;
    bool multiLine = false;
    int scrollBars = vbSBNone;
    int programChanges = 0;
    QColor background = Qt::white;
    QColor foreground = Qt::black;
};

} // namespace forms
