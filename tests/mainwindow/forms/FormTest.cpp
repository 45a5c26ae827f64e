/*
 * Drives forms with key presses, clicks and close calls, and checks which events they raise, in
 * which order, and what state they are left in. A modal Show blocks its caller, so whatever has to
 * happen while the form is up is queued beforehand, either as an action of the RecordingResponder
 * or through a zero timer. The CloseFromOutside tests use no responder: they gather the events of
 * several windows in one list and compare its whole order, with a deadline that ends a box left
 * waiting.
 */
#include "forms/Form.h"
#include "forms/CommandButton.h"
#include "forms/Dialogs.h"
#include "forms/ListBox.h"
#include "forms/Screen.h"
#include "forms/TextBox.h"
#include "forms/Twips.h"
#include "runtime/Error.h"
#include "support/RecordingResponder.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace forms;

namespace {

// A small dialog: a one-line box, a multi-line box, OK (default) and Annuler
// (cancel); each button records itself and unloads the form.
struct Dialog {
    // The controls are created with form as their parent, so they are deleted with it. The
    // handlers keep a pointer to this Dialog and must not be called once it is gone.
    Dialog() {
        form.setObjectName(QStringLiteral("frm_essai"));
        form.setCaption(QStringLiteral("Essai"));
        form.setBorderStyle(Form::vbFixedDialog);
        form.setControlBox(false);
        // At 15 twips to the pixel this is 300 by 200 pixels; the positions below are in twips
        // too.
        form.setClientSize(4500, 3000);
        form.setStartUpPosition(Form::vbStartUpScreen);
        title = new TextBox(&form);
        Twips::place(title, 120, 120, 4000, 300);
        content = new TextBox(&form);
        content->setMultiLine(true);
        Twips::place(content, 120, 600, 4000, 1200);
        list = new ListBox(&form);
        list->AddItem(QStringLiteral("un"));
        Twips::place(list, 120, 1900, 4000, 400);
        ok = new CommandButton(&form);
        ok->setCaption(QStringLiteral("OK"));
        ok->setDefault(true);
        Twips::place(ok, 120, 2400, 1200, 375);
        cancel = new CommandButton(&form);
        cancel->setCaption(QStringLiteral("Annuler"));
        cancel->setCancel(true);
        Twips::place(cancel, 1500, 2400, 1200, 375);
        // The button is noted before the unload, so pressed tells which button ended the form,
        // while events tells on its own that the form was loaded and unloaded.
        ok->Click.connect([this] {
            pressed << QStringLiteral("OK");
            form.unload();
        });
        cancel->Click.connect([this] {
            pressed << QStringLiteral("Annuler");
            form.unload();
        });
        form.Load.connect([this] { events << QStringLiteral("Load"); });
        form.Unload.connect([this] { events << QStringLiteral("Unload"); });
    }
    Form form;
    TextBox* title;
    TextBox* content;
    ListBox* list;
    CommandButton* ok;
    CommandButton* cancel;
    QStringList pressed;
    QStringList events;
};

// Runs `act` from the event loop once the innermost box or dialog is up.
void whenModal(std::function<void(QWidget*)> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        // ASSERT_NE leaves only this lambda. With no modal window the failure is recorded and act
        // is skipped, but the test goes on.
        ASSERT_NE(modal, nullptr);
        act(modal);
    });
}

// Ends every box or dialog still up after a few seconds, so that one that
// should never have waited fails the test instead of hanging it.
class ModalDeadline {
public:
    // The timer repeats, so windows stacked on each other are ended one per timeout, the active
    // modal one first. A timeout that finds no modal window does nothing and leaves fired as it
    // is.
    ModalDeadline() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            fired = true;
            // Form is tried first because it has its own way to end, unload; another dialog is
            // ended as rejected.
            if (auto* form = qobject_cast<Form*>(modal))
                form->unload();
            else if (auto* box = qobject_cast<QDialog*>(modal))
                box->done(QDialog::Rejected);
        });
        // Three seconds is less than the 5000 ms the tests wait for, so a stuck box is ended, and
        // fired is set, before the wait gives up.
        timer.start(3000);
    }
    bool fired = false;

private:
    QTimer timer;
};

// A window standing for the main one, recording its unload.
struct MainWindow {
    // The handler keeps a reference to the list, so the list has to outlive the window: the tests
    // declare it first. Show loads the form at once, which makes Loaded() usable as the sign that
    // the window has not been unloaded yet.
    MainWindow(QStringList& events) {
        form.Unload.connect([&events] { events << QStringLiteral("main Unload"); });
        form.Show();
    }
    Form form;
};

} // namespace

TEST(Form, ModalShowReturnsOnceTheFormIsUnloaded) {
    RecordingResponder responder;
    Dialog dialog;
    bool wasModalAndVisible = false;
    // Runs while Show below is still waiting. The click on OK unloads the form, and that is what
    // lets Show return.
    responder.formActions << [&](Form& form) {
        wasModalAndVisible = form.isVisible() && QApplication::activeModalWidget() == &form;
        QTest::keyClicks(dialog.title->editor(), "titre");
        QTest::mouseClick(dialog.ok, Qt::LeftButton);
    };
    dialog.form.Show(Form::vbModal);
    EXPECT_TRUE(wasModalAndVisible);
    EXPECT_EQ(dialog.pressed, QStringList{QStringLiteral("OK")});
    EXPECT_EQ(dialog.events, (QStringList{QStringLiteral("Load"), QStringLiteral("Unload")}));
    EXPECT_FALSE(dialog.form.Visible());
    EXPECT_FALSE(dialog.form.Loaded());
    // An assertion that stops the test, as the next line would index an empty list.
    ASSERT_EQ(responder.requests.size(), 1);
    EXPECT_EQ(responder.requests[0].form, QStringLiteral("frm_essai"));

    // Shown again, it is loaded again.
    dialog.form.Show(Form::vbModal);
    // No action was queued for this second Show, and it returns as well. Four events are two pairs
    // of Load and Unload.
    EXPECT_EQ(dialog.events.size(), 4);
}

TEST(Form, EnterRunsTheDefaultButtonAndEscapeTheCancelButton) {
    RecordingResponder responder;
    struct Case {
        const char* name;
        std::function<void(Dialog&)> keys;
        const char* expected;
    };
    // Each case ends the form by one button only, so pressed must hold exactly the expected
    // caption: a key that ran both buttons, or the same one twice, fails too.
    const Case cases[] = {
        {"Enter in the one-line box",
         [](Dialog& d) { QTest::keyClick(d.title->editor(), Qt::Key_Return); }, "OK"},
        {"keypad Enter",
         [](Dialog& d) { QTest::keyClick(d.title->editor(), Qt::Key_Enter, Qt::KeypadModifier); },
         "OK"},
        {"Enter in a list",
         [](Dialog& d) {
             d.list->setFocus();
             QTest::keyClick(d.list, Qt::Key_Return);
         },
         "OK"},
        {"Escape in a list",
         [](Dialog& d) {
             d.list->setFocus();
             QTest::keyClick(d.list, Qt::Key_Escape);
         },
         "Annuler"},
        {"Escape in the one-line box",
         [](Dialog& d) { QTest::keyClick(d.title->editor(), Qt::Key_Escape); }, "Annuler"},
        {"Escape in the multi-line box",
         [](Dialog& d) { QTest::keyClick(d.content->editor(), Qt::Key_Escape); }, "Annuler"},
        {"Enter on the focused cancel button",
         [](Dialog& d) {
             // Focus decides here: Enter belongs to the button that has it, even though OK is the
             // default one.
             d.cancel->setFocus();
             QTest::keyClick(d.cancel, Qt::Key_Return);
         },
         "Annuler"},
        {"Enter in the multi-line box starts a line, then Escape",
         [](Dialog& d) {
             d.content->setFocus();
             QTest::keyClick(d.content->editor(), Qt::Key_Return);
             // Escape is sent only if Enter ran no button and left exactly one line break in the
             // box. Had Enter run OK, pressed would hold OK and the comparison below would fail.
             if (d.pressed.isEmpty() && d.content->Text() == QLatin1String("\n"))
                 QTest::keyClick(d.content->editor(), Qt::Key_Escape);
         },
         "Annuler"},
    };
    for (const Case& c : cases) {
        Dialog dialog;
        // The action refers to the dialog and the case of this round, so it has to be used up by
        // the Show that follows and must not be left for a later one.
        responder.formActions << [&](Form&) { c.keys(dialog); };
        dialog.form.Show(Form::vbModal);
        EXPECT_EQ(dialog.pressed, QStringList{QString::fromUtf8(c.expected)}) << c.name;
    }
}

TEST(Form, DisabledDefaultButtonDoesNotRun) {
    Dialog dialog;
    dialog.ok->setEnabled(false);
    dialog.form.Show();
    QTest::keyClick(dialog.title->editor(), Qt::Key_Return);
    // With the default button disabled, Enter neither runs its handler nor unloads the form.
    EXPECT_TRUE(dialog.pressed.isEmpty());
    EXPECT_TRUE(dialog.form.Loaded());
}

TEST(Form, ClosingFromOutsideRaisesUnloadOnce) {
    Dialog dialog;
    dialog.form.Show();
    EXPECT_EQ(dialog.events, QStringList{QStringLiteral("Load")});
    EXPECT_TRUE(dialog.form.Visible());
    dialog.form.close();
    // The second close finds the form already unloaded and must not raise Unload again.
    dialog.form.close();
    EXPECT_EQ(dialog.events, (QStringList{QStringLiteral("Load"), QStringLiteral("Unload")}));
    EXPECT_FALSE(dialog.form.Visible());
}

TEST(Form, HideAndShowKeepTheFormLoaded) {
    Dialog dialog;
    dialog.form.Show();
    dialog.form.Hide();
    EXPECT_FALSE(dialog.form.Visible());
    // Shown through Qt's own call this time, not through Show; that must not raise a second Load
    // either.
    dialog.form.setVisible(true);
    EXPECT_TRUE(dialog.form.Visible());
    EXPECT_EQ(dialog.events, QStringList{QStringLiteral("Load")});
}

TEST(Form, GeometryInTwips) {
    Form form;
    form.setBorderStyle(Form::vbFixedDialog);
    form.setControlBox(false);
    // 8895 / 15 = 593 pixels and 7560 / 15 = 504. Both divide evenly, so reading the size back
    // gives exactly the same twips.
    form.setClientSize(8895, 7560);
    // Without a caption or a control box there is no title bar: the outer size
    // is the client size, in whole pixels.
    EXPECT_EQ(form.width(), 593);
    EXPECT_EQ(form.Width(), 8895.0f);
    EXPECT_EQ(form.Height(), 7560.0f);
    // Places the form just off the left edge, at -593 pixels; a negative position has to survive
    // both the conversion and the Show below.
    form.setLeft(-form.Width());
    form.setTop(450);
    EXPECT_EQ(form.Left(), -8895.0f);
    EXPECT_EQ(form.Top(), 450.0f);
    form.Show();
    EXPECT_EQ(form.Left(), -8895.0f) << "a placed form keeps its place when shown";
    // 3007 / 15 is 200.47, kept as 200 pixels and read back as 200 * 15 = 3000.
    form.setLeft(3007); // rounded to the nearest pixel
    EXPECT_EQ(form.Left(), 3000.0f);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // The screen is measured in the same unit: 1920 pixels would give 28800 twips.
    EXPECT_EQ(Screen::Width(), screen.width() * 15.0f);
    EXPECT_EQ(Screen::Height(), screen.height() * 15.0f);
}

TEST(Form, StartUpPositionCentresOnTheScreenOrTheOwner) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    Dialog centred;
    centred.form.Show();
    EXPECT_EQ(centred.form.frameGeometry().center().x(), screen.center().x());
    // One pixel of difference is allowed, as QRect::center() works in whole pixels.
    EXPECT_NEAR(centred.form.frameGeometry().center().y(), screen.center().y(), 1);

    RecordingResponder responder;
    Form owner;
    owner.setClientSize(3000, 3000);
    // The owner is 200 pixels square with its corner at 10, 20, well away from the middle of an
    // ordinary screen, so a form centred on the screen instead would not pass.
    owner.setLeft(150);
    owner.setTop(300);
    owner.Show();
    Dialog onOwner;
    onOwner.form.setStartUpPosition(Form::vbStartUpOwner);
    QPoint centre;
    responder.formActions << [&](Form& form) {
        // Read while the form is up, since it is unloaded by the time Show returns.
        centre = form.frameGeometry().center();
        form.unload();
    };
    onOwner.form.Show(Form::vbModal, &owner);
    EXPECT_NEAR(centre.x(), owner.frameGeometry().center().x(), 1);
    EXPECT_NEAR(centre.y(), owner.frameGeometry().center().y(), 1);
}

TEST(Form, SetFocusActivatesTheWindow) {
    Form form;
    // A form that was never shown cannot take the focus and says so with an error.
    EXPECT_THROW(form.SetFocus(), vb::Error);
    QWidget elsewhere;
    elsewhere.show();
    form.Show();
    // Another window is made active first, so that the form can only become active through
    // SetFocus and not merely because it was shown last.
    QApplication::setActiveWindow(&elsewhere);
    form.SetFocus();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
}

TEST(Form, ALoadHandlerThatIsInterruptedDoesNotLoadTheFormAgain) {
    Form form;
    int loads = 0;
    int unloads = 0;
    form.Unload.connect([&] { ++unloads; });
    // The form is closed inside its own Load handler, and then asks to be shown. That inner Show
    // must not start a second load, and the outer Show must not bring up a form that has been
    // unloaded meanwhile: loads and unloads both stay at 1.
    form.Load.connect([&] {
        ++loads;
        form.close(); // closed from outside while the handler waits in a dialog
        form.Show();  // the handler's last step
    });
    form.Show();
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(unloads, 1);
    EXPECT_FALSE(form.Visible());
    EXPECT_FALSE(form.Loaded());
    // A later Show loads it again.
    form.Load.connect([&] {});
    form.Show();
    // The counting handler is still connected beside the empty one, so this Show brings loads to
    // 2.
    EXPECT_EQ(loads, 2);
}

TEST(Form, ModalShowWithoutAResponderWaitsForTheUser) {
    Dialog dialog;
    Form other;
    other.Show();
    bool otherBlocked = false;
    // With no responder, Show runs an event loop of its own. The timer has to be set before it, as
    // the lines after Show are not reached until the dialog is gone.
    QTimer::singleShot(0, [&] {
        otherBlocked = QApplication::activeModalWidget() == &dialog.form && other.isVisible() &&
                       !other.isActiveWindow();
        QTest::mouseClick(dialog.cancel, Qt::LeftButton);
    });
    dialog.form.Show(Form::vbModal);
    EXPECT_TRUE(otherBlocked);
    EXPECT_EQ(dialog.pressed, QStringList{QStringLiteral("Annuler")});
    // Nothing modal may remain, or the windows of later tests would be blocked.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(CloseFromOutside, CancelsTheModalDialogThenUnloadsTheWindow) {
    QStringList events;
    MainWindow main(events);
    Dialog dialog;
    dialog.form.Unload.connect([&] { events << QStringLiteral("dialog Unload"); });
    ModalDeadline deadline;
    // The modal Show is started from the event loop that qWaitFor runs below, as a handler of the
    // program would start it. The test itself stays outside and can wait for the main window to be
    // unloaded.
    QTimer::singleShot(0, [&] {
        whenModal([&](QWidget*) {
            // Leaves the dialog half filled in, to show that closing neither accepts the entry nor
            // runs a button.
            QTest::keyClicks(dialog.title->editor(), "a moitie");
            main.form.close();
        });
        dialog.form.Show(Form::vbModal);
        events << QStringLiteral("Show returns");
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.form.Loaded(); }, 5000));
    // The main window is closed while the dialog waits, yet its own Unload comes last: the dialog
    // is unloaded first, and the code after its Show still runs before the main window goes.
    EXPECT_EQ(events, (QStringList{"dialog Unload", "Show returns", "main Unload"}));
    EXPECT_TRUE(dialog.pressed.isEmpty()) << "neither OK nor Annuler ran";
    EXPECT_FALSE(dialog.form.Loaded());
    EXPECT_FALSE(deadline.fired);
}

TEST(CloseFromOutside, AnswersTheBoxAboveADialogFirstThenTheDialog) {
    QStringList events;
    MainWindow main(events);
    Dialog dialog;
    dialog.form.Unload.connect([&] { events << QStringLiteral("dialog Unload"); });
    ModalDeadline deadline;
    QTimer::singleShot(0, [&] {
        // A handler of the dialog asks a question.
        whenModal([&](QWidget*) {
            // Queued before MsgBox blocks, so it fires once the box is up and closes the main
            // window from under two modal levels.
            whenModal([&](QWidget*) { main.form.close(); });
            events << QStringLiteral("box ") +
                          QString::number(MsgBox(QStringLiteral("Enregistrer ?"), 36));
            // Only the box has been answered at this point. The dialog has to stay loaded while
            // its handler is still running, and ends after the handler returns.
            events << (dialog.form.Loaded() ? QStringLiteral("dialog waits")
                                            : QStringLiteral("dialog gone"));
        });
        dialog.form.Show(Form::vbModal);
        events << QStringLiteral("Show returns");
        // Still closing: a dialog shown now is cancelled before it shows.
        Dialog another;
        another.form.Show(Form::vbModal);
        events << QStringLiteral("another: ") + another.events.join(QLatin1Char(' '));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !main.form.Loaded(); }, 5000));
    // The box gives 7, not the 6 that a click on Oui gives in the next test. The levels then end
    // from the inside out: box, dialog, the code after Show, the other dialog, and the main window
    // last.
    EXPECT_EQ(events, (QStringList{"box 7", "dialog waits", "dialog Unload", "Show returns",
                                   "another: Load Unload", "main Unload"}));
    EXPECT_FALSE(deadline.fired);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(CloseFromOutside, ADialogClosedItselfEndsAsItsCancelAndNothingMore) {
    QStringList events;
    MainWindow main(events);
    Dialog dialog;
    ModalDeadline deadline;
    QTimer::singleShot(0, [&] {
        whenModal([&](QWidget* modal) {
            EXPECT_EQ(modal, &dialog.form);
            // Only the dialog is closed here, not the main window, so its end must not count as
            // the start of a shutdown.
            dialog.form.close();
        });
        dialog.form.Show(Form::vbModal);
        // The program is not closing: the next box is put to the user.
        whenModal([](QWidget* box) {
            // The button is found by its caption and clicked like a user would. If the box were
            // answered automatically, the result would not be the 6 expected below.
            for (QPushButton* button : box->findChildren<QPushButton*>()) {
                if (button->text() == QLatin1String("Oui"))
                    QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        events << QStringLiteral("box ") +
                      QString::number(MsgBox(QStringLiteral("Recommencer ?"), 36));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.size() == 1; }, 5000));
    // Gives late events time to arrive: an unload of the main window queued behind the box would
    // otherwise be missed by the checks that follow.
    QTest::qWait(20);
    EXPECT_EQ(events, QStringList{"box 6"});
    EXPECT_EQ(dialog.events, (QStringList{"Load", "Unload"}));
    EXPECT_TRUE(main.form.Loaded());
    EXPECT_FALSE(deadline.fired);
}

TEST(CloseFromOutside, AClosingWindowUnloadsOnceAndASecondCloseAnswersItsOwnBox) {
    // The unload handler reports a failure in the error box, and while that
    // box waits the window is closed again, and once more by the handler.
    Form window;
    QStringList events;
    window.Unload.connect([&] {
        events << QStringLiteral("Unload");
        // Closes the window a second time while the box of its Unload handler waits. That close
        // may only answer the box, which then returns 1.
        whenModal([&](QWidget*) { window.closeFromOutside(); });
        events << QStringLiteral("box ") +
                      QString::number(MsgBox(QStringLiteral("Écriture impossible"), 16));
        // Both calls come while Unload is still being handled and must not raise it again; events
        // would otherwise hold a second Unload.
        window.closeFromOutside();
        window.unload();
        events << QStringLiteral("Unload ends");
    });
    window.Show();
    ModalDeadline deadline;
    // Closed from the event loop, so that the handler and its box run inside qWaitFor.
    QTimer::singleShot(0, [&] { window.close(); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Loaded(); }, 5000));
    QTest::qWait(20);
    EXPECT_EQ(events, (QStringList{"Unload", "box 1", "Unload ends"}));
    EXPECT_FALSE(deadline.fired);
    EXPECT_FALSE(window.Visible());
}

TEST(Form, AModalFormIsADialogOfItsOwnerAndGivesItTheKeyboardBackWhereItWas) {
    RecordingResponder responder;
    Dialog owner;
    owner.form.setStartUpPosition(Form::vbStartUpManual);
    owner.form.Show();
    QApplication::setActiveWindow(&owner.form);
    owner.list->setFocus();
    // The keyboard has to be in the list before the modal form opens, or finding it there
    // afterwards would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == owner.list; }));

    Dialog modal;
    modal.form.setStartUpPosition(Form::vbStartUpOwner);
    // Another of the program's windows, as the tray icon's is.
    QPushButton elsewhere(QStringLiteral("icône"));
    elsewhere.show();
    int clicksElsewhere = 0;
    QObject::connect(&elsewhere, &QPushButton::clicked, [&] { ++clicksElsewhere; });
    // The starting values differ from the expected ones, so an action that never ran is noticed.
    Qt::WindowType type = Qt::Widget;
    QWindow* transientParent = nullptr;
    bool tookTheKeyboard = false;
    responder.formActions << [&](Form& form) {
        type = form.windowType();
        transientParent = form.windowHandle()->transientParent();
        // Activation comes through the window system and may take a moment, so it is waited for
        // inside the action, while the form is still up.
        tookTheKeyboard =
            QTest::qWaitFor([&] { return QApplication::activeWindow() == &modal.form; });
        // Only the window it was opened from is blocked. Clicks as the
        // window system brings them, which the blocking applies to.
        QTest::mouseClick(owner.form.windowHandle(), Qt::LeftButton, {},
                          owner.ok->geometry().center());
        // This click must arrive, whereas the one on the owner's OK button must not. Together they
        // show that the form blocks its owner and not the whole program.
        QTest::mouseClick(elsewhere.windowHandle(), Qt::LeftButton, {}, elsewhere.rect().center());
        form.unload();
    };
    // No owner is passed, yet the window in use before is expected as transient parent; the next
    // test names it explicitly.
    modal.form.Show(Form::vbModal);
    EXPECT_EQ(type, Qt::Dialog);
    EXPECT_EQ(transientParent, owner.form.windowHandle());
    EXPECT_TRUE(tookTheKeyboard);
    EXPECT_TRUE(owner.pressed.isEmpty());
    EXPECT_EQ(clicksElsewhere, 1);
    // Focus returns to the very control that had it, not just to the window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == owner.list; }));
    EXPECT_EQ(QApplication::activeWindow(), &owner.form);

    // Shown modeless afterwards, it is a window of its own again.
    modal.form.Show();
    EXPECT_EQ(modal.form.windowType(), Qt::Window);
    EXPECT_EQ(modal.form.windowHandle()->transientParent(), nullptr);
}

TEST(Form, AFormShownBeforeIsADialogOfItsOwnerWhenShownModalLater) {
    RecordingResponder responder;
    Dialog owner;
    owner.form.setStartUpPosition(Form::vbStartUpManual);
    owner.form.Show();
    // Loaded and placed as a window of its own first: its native window is
    // made again when it becomes a dialog.
    Dialog modal;
    modal.form.Show();
    modal.form.hide();
    // The second round starts from a form that has already been a dialog and then a window again,
    // so the change is checked in both directions more than once.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QWindow* transientParent = nullptr;
        // Refers to transientParent of this round, so it must be used up by the Show below.
        responder.formActions << [&](Form& form) {
            transientParent = form.windowHandle()->transientParent();
            QTest::mouseClick(owner.form.windowHandle(), Qt::LeftButton, {},
                              owner.ok->geometry().center());
            form.unload();
        };
        modal.form.Show(Form::vbModal, &owner.form);
        EXPECT_EQ(transientParent, owner.form.windowHandle());
        EXPECT_TRUE(owner.pressed.isEmpty()) << "the owner was not blocked";
        // Modeless again, it belongs to no window.
        modal.form.Show();
        EXPECT_EQ(modal.form.windowType(), Qt::Window);
        EXPECT_EQ(modal.form.windowHandle()->transientParent(), nullptr);
        // Hidden again so that the next round starts as the first one did.
        modal.form.hide();
    }
}
