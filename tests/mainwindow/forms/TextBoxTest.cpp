/*
 * Drives a TextBox the way a user and a program would, and checks the text it reports, its Change
 * and LostFocus events and its record of edits by the user. The parameterised tests run once with
 * a one-line box and once with a multi-line one. They build a Window, which shows and activates a
 * form and logs the events of its box; keys, clicks and drops then go to the box's inner editor
 * widget, and the results are read back through the box. Two tests of text alone use a box without
 * a form.
 */
#include "forms/TextBox.h"
#include "forms/CommandButton.h"
#include "forms/Form.h"
#include "forms/Twips.h"
#include "runtime/Error.h"
#include "support/RecordingResponder.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace forms;

namespace {

// Types text the way a keyboard does, one character at a time (QTest's own
// keyClicks refuses anything outside ASCII).
void type(QWidget* widget, const QString& text) {
    // The key code is 0, so the editor has just the text of the event to act on. sendEvent
    // delivers synchronously: when this returns, the handlers of Change have already run. A
    // character outside the basic plane would arrive as two halves, one event each.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

// A form with a box and a second control to move the focus to.
struct Window {
    // The mode is chosen before any test calls editor(), since the two modes are served by
    // different editor widgets.
    Window(bool multiLine) {
        form.setClientSize(6000, 3000);
        box = new TextBox(&form);
        box->setMultiLine(multiLine);
        box->setScrollBars(TextBox::vbVertical);
        Twips::place(box, 120, 120, 4000, 1500);
        other = new CommandButton(&form);
        Twips::place(other, 120, 2000, 1200, 400);
        // Both handlers keep a pointer to this Window, so it must stay where it was built; the
        // tests hold it as a local variable and never copy it.
        box->Change.connect([this] { changes.append(box->Text()); });
        box->LostFocus.connect([this] { ++lostFocus; });
        form.Show();
        form.activateWindow();
        QApplication::setActiveWindow(&form);
        // Focus events depend on the window being active, so the tests must not start before. A
        // fatal ASSERT cannot be used in a constructor, hence EXPECT.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    Form form;
    TextBox* box;
    CommandButton* other;
    QStringList changes;
    int lostFocus = 0;
};

// The parameter is passed on to Window: true for a multi-line box, false for a one-line box.
class TextBoxTest : public ::testing::TestWithParam<bool> {};

} // namespace

INSTANTIATE_TEST_SUITE_P(SingleAndMultiLine, TextBoxTest, ::testing::Values(false, true));

TEST_P(TextBoxTest, ChangeOnTypingAndOnSettingTheText) {
    Window window(GetParam());
    TextBox& box = *window.box;
    box.setText(QStringLiteral("abc"));
    EXPECT_EQ(window.changes, QStringList{QStringLiteral("abc")});
    box.setText(QStringLiteral("abc"));
    EXPECT_EQ(window.changes.size(), 1) << "the same text is no change";

    box.setFocus();
    // Emptying the box is itself a change, so the log is cleared after it. Otherwise the list
    // compared below would begin with entries from the setup.
    box.setText(QString());
    window.changes.clear();
    // Four characters give four Change events, each seeing the text as it stands after its own
    // character.
    type(box.editor(), QStringLiteral("Né à"));
    EXPECT_EQ(window.changes, (QStringList{QStringLiteral("N"), QStringLiteral("Né"),
                                           QStringLiteral("Né "), QStringLiteral("Né à")}));
    QTest::keyClick(box.editor(), Qt::Key_Backspace);
    EXPECT_EQ(box.Text(), QStringLiteral("Né "));
    EXPECT_EQ(window.changes.last(), QStringLiteral("Né "));
}

TEST_P(TextBoxTest, LostFocusWhenTheFocusMovesToAnotherControl) {
    Window window(GetParam());
    window.box->setFocus();
    ASSERT_TRUE(window.box->editor()->hasFocus());
    EXPECT_EQ(window.lostFocus, 0);
    // Tab has to leave the box in both modes. A QPlainTextEdit left to its defaults would insert a
    // tab character and keep the focus.
    QTest::keyClick(window.box->editor(), Qt::Key_Tab);
    EXPECT_TRUE(window.other->hasFocus());
    EXPECT_EQ(window.lostFocus, 1);

    window.box->setFocus();
    QTest::mouseClick(window.other, Qt::LeftButton);
    EXPECT_EQ(window.lostFocus, 2);
}

// The focus can also be lost without another control of the form taking it: first to another
// window, then because the form itself disappears. Each way must count exactly once.
TEST_P(TextBoxTest, LostFocusWhenTheWindowIsDeactivatedOrHidden) {
    Window window(GetParam());
    window.box->setFocus();
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QApplication::setActiveWindow(&elsewhere);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
    EXPECT_EQ(window.lostFocus, 1);

    window.form.activateWindow();
    QApplication::setActiveWindow(&window.form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window.form));
    // Nobody calls setFocus again: activating the form gives the focus back to its editor. Without
    // that, hiding the form would have no focus to take away and the count would stay at 1.
    ASSERT_TRUE(window.box->editor()->hasFocus());
    window.form.Hide();
    QApplication::processEvents();
    EXPECT_EQ(window.lostFocus, 2);
}

// Both handlers append to one list, so the comparison checks the order and also that each event
// came once.
TEST_P(TextBoxTest, LostFocusComesBeforeTheFormsUnload) {
    Window window(GetParam());
    QStringList order;
    window.box->LostFocus.connect([&] { order << QStringLiteral("LostFocus"); });
    window.form.Unload.connect([&] { order << QStringLiteral("Unload"); });
    window.box->setFocus();
    window.form.close();
    EXPECT_EQ(order, (QStringList{QStringLiteral("LostFocus"), QStringLiteral("Unload")}));
}

TEST_P(TextBoxTest, AnErrorInAHandlerOfTheUsersTypingIsShownInTheErrorBox) {
    // Declared before the window, so that it is in place for the whole life of the form and is
    // destroyed after it.
    RecordingResponder responder;
    Window window(GetParam());
    window.box->Change.connect(
        [] { throw vb::Error(13, QStringLiteral("Memo"), QStringLiteral("Incompatibilité")); });
    window.box->setFocus();
    // The exception is thrown inside the delivery of a key event and must not come out of
    // sendEvent. One character typed gives one box, whose prompt joins the error's source and
    // description: "Memo" and "Incompatibilité" become "Memo : Incompatibilité".
    type(window.box->editor(), QStringLiteral("x"));
    ASSERT_EQ(responder.messageBoxes().size(), 1);
    EXPECT_EQ(responder.messageBoxes()[0].prompt, QStringLiteral("Memo : Incompatibilité"));
}

TEST_P(TextBoxTest, TakesTextsLongerThanAnEditorsUsualLimitWhole) {
    Window window(GetParam());
    TextBox& box = *window.box;
    // 40,000 characters, beyond the 32,767 a line editor keeps by default.
    const QString written = QString(20'000, QChar(0xe9)) + QString(20'000, QLatin1Char('a'));
    box.setText(written);
    EXPECT_EQ(box.Text().size(), written.size());
    EXPECT_EQ(box.Text(), written);

    // Pasted, or typed on after it.
    box.setText(QString());
    box.setFocus();
    // A single key event carries the 40,000 characters, so they are inserted in one go, as a paste
    // would be. The three typed afterwards must still fit, which makes 40,003.
    QKeyEvent paste(QEvent::KeyPress, 0, Qt::NoModifier, written);
    QApplication::sendEvent(box.editor(), &paste);
    type(box.editor(), QStringLiteral("fin"));
    EXPECT_EQ(box.Text(), written + QStringLiteral("fin"));
}

TEST(TextBox, MultiLineKeepsLinesAndNoBreakSpaces) {
    Window window(true);
    // QPlainTextEdit's own toPlainText turns no-break spaces into plain ones, so this text comes
    // back intact only if the box reads its document another way. The two final line breaks check
    // that empty last lines are kept.
    const QString text = QStringLiteral("Ligne 1\nLigne\u00A02 :\n\n");
    window.box->setText(text);
    EXPECT_EQ(window.box->Text(), text);
    window.box->setFocus();
    // Ctrl+End goes to the end of the whole text, where End alone would stop at the end of the
    // current line. Return then adds a third line break after the two already there.
    QTest::keyClick(window.box->editor(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(window.box->editor(), Qt::Key_Return);
    EXPECT_EQ(window.box->Text(), text + QLatin1Char('\n'));
    auto* area = qobject_cast<QPlainTextEdit*>(window.box->editor());
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST(TextBox, TheTextItShowsAlreadyIsNotLaidOutAgain) {
    TextBox box;
    box.setMultiLine(true);
    int changes = 0;
    box.Change.connect([&] { ++changes; });
    const QString text = QStringLiteral("une ligne assez longue\n").repeated(2000);
    auto* area = qobject_cast<QPlainTextEdit*>(box.editor());
    ASSERT_TRUE(area);
    box.setText(text);
    // The revision number grows with each modification of the document, so an equal number
    // afterwards shows that setText left the document alone.
    const int revision = area->document()->revision();
    area->moveCursor(QTextCursor::End);
    box.setText(text);
    EXPECT_EQ(area->document()->revision(), revision);
    // The count includes the document's closing paragraph mark, so the last cursor position is one
    // less: 46,000 characters of text, a count of 46,001. Setting the text anew would have moved
    // the cursor.
    EXPECT_EQ(area->textCursor().position(), area->document()->characterCount() - 1);
    EXPECT_EQ(changes, 1);

    // Typed into, then given the text it held before: shown again.
    area->setFocus();
    type(area, QStringLiteral("x"));
    EXPECT_EQ(changes, 2);
    box.setText(text);
    EXPECT_EQ(box.Text(), text);
    EXPECT_EQ(changes, 3);
}

// The result is compared with what the document holds, not with the string passed in, because an
// editor may alter some characters, such as a carriage return. What matters is that Text() agrees
// with the document and can be set again without raising Change.
TEST(TextBox, AMultiLineBoxGivesBackTheTextItWasGiven) {
    TextBox box;
    box.setMultiLine(true);
    QStringList changes;
    box.Change.connect([&] { changes << box.Text(); });
    const QString texts[] = {
        QStringLiteral("une ligne"),
        QStringLiteral("deux\nlignes\n"),
        QStringLiteral("\n\ntab\tet espace insécable\u00A0: ça ; 𝄞 €"),
        QString(QChar(0)) + QStringLiteral("nul"),
        QStringLiteral("marques") + QChar(0xFDD0) + QChar(0xFDD1) + QChar(0xFFFC),
        QStringLiteral("cadre ") + QChar(0xFDD0) + QStringLiteral(" fin ") + QChar(0xFDD1),
        QStringLiteral("contrôle \x01\x1b\x7f fin"),
        QStringLiteral("retour\r\nchariot"),
        QStringLiteral("séparateur") + QChar::LineSeparator + QStringLiteral("de ligne"),
        QStringLiteral("de paragraphe") + QChar::ParagraphSeparator,
    };
    for (const QString& text : texts) {
        box.setText(text);
        SCOPED_TRACE(text.toStdString());
        // What it shows, read back from the box, is the text it follows:
        // given that text again, it sees no change.
        ASSERT_FALSE(changes.isEmpty());
        const qsizetype seen = changes.size();
        box.setText(box.Text());
        EXPECT_EQ(changes.size(), seen);
        auto* area = qobject_cast<QPlainTextEdit*>(box.editor());
        // The raw text separates paragraphs with U+2029 and lines within one with U+2028, where
        // Text() gives a line feed for both. "deux\nlignes\n" is held with two U+2029 and compares
        // equal once they are replaced.
        QString shown = area->document()->toRawText();
        shown.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        shown.replace(QChar::LineSeparator, QLatin1Char('\n'));
        EXPECT_EQ(box.Text(), shown);
    }
}

TEST_P(TextBoxTest, EditedByTheUserUntilTheProgramSetsTheTextAgain) {
    Window window(GetParam());
    TextBox& box = *window.box;
    QWidget* editor = box.editor();
    // Each entry must leave the box with a text other than "abc", whatever the position of the
    // caret, since the loop below stops at an edit that changes nothing.
    const struct {
        const char* name;
        std::function<void()> edit;
    } edits[] = {
        {"typing", [&] { type(editor, QStringLiteral("é")); }},
        {"paste",
         [&] {
             QApplication::clipboard()->setText(QStringLiteral("collé"));
             QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
         }},
        {"cut",
         [&] {
             QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(editor, Qt::Key_X, Qt::ControlModifier);
         }},
        {"drop",
         [&] {
             // A QPlainTextEdit is a scroll area and takes drops on its viewport; a line editor
             // takes them itself.
             QWidget* target =
                 GetParam() ? static_cast<QPlainTextEdit*>(editor)->viewport() : editor;
             // The drag events keep a bare pointer to this object, so it has to outlive them.
             QMimeData data;
             data.setText(QStringLiteral("déposé"));
             const QPointF at(5, 5);
             QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton,
                                   Qt::NoModifier);
             QApplication::sendEvent(target, &enter);
             QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton,
                                 Qt::NoModifier);
             QApplication::sendEvent(target, &move);
             QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(target, &drop);
         }},
        {"undo and redo",
         [&] {
             type(editor, QStringLiteral("x"));
             const QString typed = box.Text();
             QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
             // A fatal failure here returns from the lambda alone; the loop then goes on with its
             // own checks.
             ASSERT_EQ(box.Text(), QStringLiteral("abc"));
             EXPECT_FALSE(box.editedByUser()) << "undone back to what was set";
             // Redo brings the user's character back, so the entry ends on an edited text, as the
             // loop expects.
             QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
             ASSERT_EQ(box.Text(), typed);
         }},
    };
    box.setFocus();
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        box.setText(QStringLiteral("abc"));
        EXPECT_FALSE(box.editedByUser());
        const QString before = box.Text();
        edit.edit();
        ASSERT_NE(box.Text(), before);
        EXPECT_TRUE(box.editedByUser());
        // The program setting the text, even to what the box holds already.
        box.setText(box.Text());
        EXPECT_FALSE(box.editedByUser());
        type(editor, QStringLiteral("y"));
        box.setText(QStringLiteral("autre"));
        EXPECT_FALSE(box.editedByUser());
    }
}

TEST_P(TextBoxTest, WhatTheProgramSetsStartsANewHistoryOfEditsEvenWhenItIsShownAlready) {
    Window window(GetParam());
    TextBox& box = *window.box;
    QWidget* editor = box.editor();
    box.setFocus();
    box.setText(QStringLiteral("premier"));
    type(editor, QStringLiteral(" mot"));
    // Another record whose text is the one the box holds now: undoing must not
    // bring back the record shown before, as an edit of this one.
    box.setText(QStringLiteral("premier mot"));
    // The undo has to find nothing to take back, so the text stays and does not count as edited.
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box.Text(), QStringLiteral("premier mot"));
    EXPECT_FALSE(box.editedByUser());
    // The new history works from there on: undo removes the "!" and stops at the text the program
    // set.
    type(editor, QStringLiteral("!"));
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box.Text(), QStringLiteral("premier mot"));
}
