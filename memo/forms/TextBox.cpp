#include "forms/TextBox.h"

#include "forms/Twips.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <limits>

namespace forms {

namespace {

// Lines break at word boundaries, and inside a word only when it is wider than
// the box; but a word of thousands of characters takes a time that grows with
// the square of its length (hours for a memo of one long word). A text that
// holds one breaks anywhere instead.
constexpr qsizetype longestWordBrokenAtBoundaries = 1000;

bool hasLongWord(const QString& text) {
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > longestWordBrokenAtBoundaries)
            return true;
    }
    return false;
}

// The document keeps a text of printable characters, line feeds and tabs as
// it is given; it turns other control characters, separators and the marks
// it uses for itself into others. Such a text is read back, a long one that
// holds none is not.
bool keptAsGiven(const QString& text) {
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\n' && u != u'\t') || u == 0x2028 || u == 0x2029 ||
            (u >= 0xFDD0 && u <= 0xFDEF) || u >= 0xFFF0)
            return false;
    }
    return true;
}

// The old text is laid out again when the mode changes: breaking anywhere is
// chosen before the new text comes, breaking at words only once it is there.
void showWrapped(QPlainTextEdit* area, const QString& text) {
    const bool anywhere = hasLongWord(text);
    if (anywhere)
        area->setWordWrapMode(QTextOption::WrapAnywhere);
    area->setPlainText(text);
    if (!anywhere)
        area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

} // namespace

TextBox::TextBox(QWidget* parent)
    : QWidget(parent),
      binding(new DataBinding([this](const QString& text) { setText(text); }, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    buildEditor();
}

void TextBox::setAccessibleName(const QString& name) {
    QWidget::setAccessibleName(name);
    editor()->setAccessibleName(name);
}

QWidget* TextBox::editor() const {
    if (area)
        return area;
    return line;
}

QString TextBox::Text() const {
    if (line)
        return line->text();
    // toPlainText() would turn no-break spaces into plain ones: keep them.
    QString text = area->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    return text;
}

bool TextBox::editedByUser() const {
    if (line)
        return line->isModified();
    return area->document()->isModified();
}

void TextBox::forgetEdits() {
    if (line)
        line->setModified(false);
    else
        area->document()->setModified(false);
}

void TextBox::setText(const QString& text) {
    // What the program sets is no edit of the user's, even when it is what
    // the box shows already.
    forgetEdits();
    // Shown already (what the box shows is followed at every change): a long
    // text is not laid out again for nothing. Its edits are forgotten all the
    // same, so that an undo never brings back the text of a record shown
    // before, as an edit of this one.
    if (text == shownText) {
        ++programChanges;
        if (line)
            line->setText(text);
        else
            area->document()->clearUndoRedoStacks();
        forgetEdits();
        --programChanges;
        return;
    }
    ++programChanges;
    if (line)
        line->setText(text);
    else
        showWrapped(area, text);
    forgetEdits();
    --programChanges;
    const QString now = area && keptAsGiven(text) ? text : Text();
    if (now == shownText)
        return;
    shownText = now;
    Change.raise();
}

void TextBox::setMultiLine(bool value) {
    if (value == multiLine)
        return;
    multiLine = value;
    buildEditor();
}

void TextBox::setScrollBars(int value) {
    scrollBars = value;
    if (area) {
        area->setVerticalScrollBarPolicy((value & vbVertical) ? Qt::ScrollBarAlwaysOn
                                                              : Qt::ScrollBarAlwaysOff);
        area->setHorizontalScrollBarPolicy((value & vbHorizontal) ? Qt::ScrollBarAlwaysOn
                                                                  : Qt::ScrollBarAlwaysOff);
        // Without a horizontal bar, long lines wrap at the box's edge.
        area->setLineWrapMode((value & vbHorizontal) ? QPlainTextEdit::NoWrap
                                                     : QPlainTextEdit::WidgetWidth);
    }
}

void TextBox::setBackColor(quint32 color) {
    background = Twips::color(color);
    applyColors();
}

void TextBox::setForeColor(quint32 color) {
    foreground = Twips::color(color);
    applyColors();
}

void TextBox::applyColors() {
    QWidget* widget = editor();
    QPalette colors = widget->palette();
    colors.setColor(QPalette::Base, background);
    colors.setColor(QPalette::Text, foreground);
    widget->setPalette(colors);
}

void TextBox::buildEditor() {
    const QString text = line || area ? Text() : QString();
    delete line;
    delete area;
    line = nullptr;
    area = nullptr;
    QWidget* widget;
    if (multiLine) {
        area = new QPlainTextEdit(this);
        area->setTabChangesFocus(true);
        showWrapped(area, text);
        connect(area, &QPlainTextEdit::textChanged, this, &TextBox::editorTextChanged);
        widget = area;
        setScrollBars(scrollBars);
    } else {
        line = new QLineEdit(this);
        // A text is taken whole, however long, as the multi-line box takes
        // it: the store says what it refuses.
        line->setMaxLength(std::numeric_limits<int>::max());
        line->setText(text);
        connect(line, &QLineEdit::textChanged, this, &TextBox::editorTextChanged);
        widget = line;
    }
    widget->setAccessibleName(accessibleName());
    widget->installEventFilter(this);
    layout()->addWidget(widget);
    setFocusProxy(widget);
    applyColors();
}

void TextBox::editorTextChanged() {
    if (programChanges)
        return;
    const QString now = Text();
    if (now == shownText)
        return;
    shownText = now;
    Change.raiseFromUser();
}

bool TextBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor()) {
        if (event->type() == QEvent::FocusIn) {
            GotFocus.raiseFromUser();
        } else if (event->type() == QEvent::FocusOut) {
            // A context menu or a drop-down opening over the box leaves the
            // focus where it is.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                LostFocus.raiseFromUser();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace forms
