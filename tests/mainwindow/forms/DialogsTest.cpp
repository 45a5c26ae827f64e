/*
 * Drives MsgBox() and InputBox() through real modal boxes, through a responder that answers in
 * their place, and through windows closed while a box is up. A box blocks its caller until it is
 * answered, so whenModal() has to be called first: it queues the keys or clicks that will then run
 * inside the box's event loop. The later tests check that closing from outside, or the loss of the
 * window system, answers a box as its cancel would and lets the calling code run on.
 */
#include "forms/Dialogs.h"
#include "forms/Form.h"
#include "forms/WindowSystem.h"
#include "runtime/App.h"
#include "support/RecordingResponder.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace forms;

namespace {

// Runs `act` on the modal box once it is up.
void whenModal(std::function<void(QWidget*)> act) {
    // A zero timer does not fire until an event loop runs, which here is the box's own. Whatever
    // act captures by reference must live until the box closes. With no modal box up, the
    // assertion fails and act does not run.
    QTimer::singleShot(0, [act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        act(modal);
    });
}

QPushButton* buttonNamed(QWidget* box, const QString& text) {
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Ends every box still up after a few seconds, so that a box that should
// never have waited fails the test instead of hanging it.
class BoxDeadline {
public:
    BoxDeadline() {
        // The timer repeats, so a second box that waits is ended too, three seconds on. The flag
        // tells the test that this was needed, since the answer alone might look right.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                fired = true;
                box->done(QDialog::Rejected);
            }
        });
        timer.start(3000);
    }
    bool fired = false;

private:
    QTimer timer;
};

} // namespace

TEST(MsgBox, ShowsFrenchButtonsAndReturnsThePressedOne) {
    struct Case {
        int style;
        QStringList buttons;
        QMessageBox::Icon icon;
        const char* press;
        int expected;
    };
    // The style is a sum of buttons and icon: 36 is 4 for Oui and Non plus 32 for the question
    // mark, while 1 gives OK and Annuler with no icon.
    const Case cases[] = {
        {16, {"OK"}, QMessageBox::Critical, "OK", vbOK},
        {36, {"Oui", "Non"}, QMessageBox::Question, "Oui", vbYes},
        {36, {"Oui", "Non"}, QMessageBox::Question, "Non", vbNo},
        {48, {"OK"}, QMessageBox::Warning, "OK", vbOK},
        {64, {"OK"}, QMessageBox::Information, "OK", vbOK},
        {1, {"OK", "Annuler"}, QMessageBox::NoIcon, "Annuler", vbCancel},
    };
    for (const Case& c : cases) {
        QStringList seen;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // Everything is copied out before the click, because the box ends with it and the checks
        // run after MsgBox() returns.
        whenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            for (QAbstractButton* button : box->buttons())
                seen << button->text();
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            QTest::mouseClick(buttonNamed(box, QString::fromUtf8(c.press)), Qt::LeftButton);
        });
        EXPECT_EQ(
            MsgBox(QStringLiteral("Vraiment <b>tout</b> ?"), c.style, QStringLiteral("Titre")),
            c.expected)
            << c.style << " " << c.press;
        seen.sort();
        QStringList expectedButtons = c.buttons;
        expectedButtons.sort();
        EXPECT_EQ(seen, expectedButtons) << c.style;
        EXPECT_EQ(icon, c.icon) << c.style;
        EXPECT_EQ(title, QStringLiteral("Titre"));
        EXPECT_EQ(text, QStringLiteral("Vraiment <b>tout</b> ?"));
    }
}

TEST(MsgBox, EscapeAnswersOkButNotAQuestion) {
    whenModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    EXPECT_EQ(MsgBox(QStringLiteral("Info"), 64), vbOK);

    bool stillOpen = false;
    whenModal([&](QWidget* modal) {
        QTest::keyClick(modal, Qt::Key_Escape);
        // Noted between the two keys: Escape must leave a question open, as Oui and Non offer no
        // cancel, and Return then closes it.
        stillOpen = modal->isVisible();
        QTest::keyClick(modal, Qt::Key_Return); // the default button: Oui
    });
    EXPECT_EQ(MsgBox(QStringLiteral("Question"), 36), vbYes);
    EXPECT_TRUE(stillOpen);
}

TEST(MsgBox, TheResponderAnswersAndRecords) {
    RecordingResponder responder;
    // One answer for three calls: the first takes vbNo, and the others fall back on the default
    // for their style, vbYes for 36 and vbOK for none. A call without a title is recorded with the
    // program's name.
    responder.messageAnswers << vbNo;
    EXPECT_EQ(MsgBox(QStringLiteral("Supprimer ?"), 36, QStringLiteral("Confirmation")), vbNo);
    EXPECT_EQ(MsgBox(QStringLiteral("Encore ?"), 36, QStringLiteral("Confirmation")), vbYes);
    EXPECT_EQ(MsgBox(QStringLiteral("Sans titre")), vbOK);
    ASSERT_EQ(responder.requests.size(), 3);
    EXPECT_EQ(responder.requests[0].prompt, QStringLiteral("Supprimer ?"));
    EXPECT_EQ(responder.requests[0].buttons, 36);
    EXPECT_EQ(responder.requests[0].title, QStringLiteral("Confirmation"));
    EXPECT_EQ(responder.requests[2].title, vb::App::EXEName());
}

TEST(InputBox, ReturnsTheTypedTextOrNothingOnAnnuler) {
    whenModal([](QWidget* modal) {
        auto* line = modal->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        QTest::keyClicks(line, "Courses");
        QTest::mouseClick(buttonNamed(modal, QStringLiteral("OK")), Qt::LeftButton);
    });
    EXPECT_EQ(InputBox(QStringLiteral("Nom :"), QStringLiteral("Renommer")),
              QStringLiteral("Courses"));

    whenModal([](QWidget* modal) {
        QTest::keyClicks(modal->findChild<QLineEdit*>(), "Perdu");
        QTest::mouseClick(buttonNamed(modal, QStringLiteral("Annuler")), Qt::LeftButton);
    });
    EXPECT_EQ(InputBox(QStringLiteral("Nom :"), QStringLiteral("Renommer")), QString());

    whenModal([](QWidget* modal) {
        auto* line = modal->findChild<QLineEdit*>();
        for (const QChar c : QStringLiteral("Entrée")) {
            // Key code 0 with the letter as the event's text, so that é needs no key of its own.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(line, &press);
        }
        QTest::keyClick(modal->findChild<QLineEdit*>(), Qt::Key_Return);
    });
    EXPECT_EQ(InputBox(QStringLiteral("Nom :")), QStringLiteral("Entrée"));
}

TEST(InputBox, TakesAnAnswerLongerThanAnEditorsUsualLimitWhole) {
    // 40,000 characters, beyond the 32,767 a line editor keeps by default.
    const QString pasted = QString(20'000, QChar(0xe9)) + QString(20'000, QLatin1Char('a'));
    whenModal([&](QWidget* modal) {
        auto* line = modal->findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        // The whole text comes in one key event, like a paste; the three letters typed after it
        // must still fit, 40,003 characters in all.
        QKeyEvent paste(QEvent::KeyPress, 0, Qt::NoModifier, pasted);
        QApplication::sendEvent(line, &paste);
        QTest::keyClicks(line, "fin");
        QTest::keyClick(line, Qt::Key_Return);
    });
    EXPECT_EQ(InputBox(QStringLiteral("Nom :")), pasted + QStringLiteral("fin"));
}

TEST(InputBox, TheResponderAnswersAndRecords) {
    RecordingResponder responder;
    responder.inputAnswers << QStringLiteral("Nouveau");
    EXPECT_EQ(InputBox(QStringLiteral("Nom :"), QStringLiteral("Renommer")),
              QStringLiteral("Nouveau"));
    EXPECT_EQ(InputBox(QStringLiteral("Nom :"), QStringLiteral("Renommer")), QString());
    ASSERT_EQ(responder.requests.size(), 2);
    EXPECT_EQ(responder.requests[1].kind, RecordingResponder::Kind::InputBox);
    EXPECT_EQ(responder.requests[1].title, QStringLiteral("Renommer"));
}

TEST(CloseFromOutside, AnswersTheOpenBoxAsItsCancelWouldThenUnloadsTheWindow) {
    struct Case {
        const char* name;
        // Returns text so that message boxes and input boxes fit one table; the brackets make an
        // empty answer visible as [].
        std::function<QString()> open;
        QString answer;
    };
    const auto message = [](int style) {
        return [style] { return QString::number(MsgBox(QStringLiteral("Vraiment ?"), style)); };
    };
    // The expected answer is the one a cancel would give: Non, 7, when there is no Annuler; OK, 1,
    // when it is the single button; Annuler, 2, where there is one; and Abandonner, 3, for style
    // 2.
    const Case cases[] = {
        {"confirmation", message(36), "7"},
        {"error box", message(16), "1"},
        {"OK or Annuler", message(1), "2"},
        {"Oui, Non or Annuler", message(3), "2"},
        {"Abandonner, Réessayer or Ignorer", message(2), "3"},
        {"input box, half typed",
         [] { return QStringLiteral("[%1]").arg(InputBox(QStringLiteral("Nom :"))); }, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Form window;
        QStringList events;
        window.Unload.connect([&] { events << QStringLiteral("Unload"); });
        window.Show();
        // A command handler, run from the event loop as a click would be.
        QTimer::singleShot(0, [&] {
            // Set up before open() blocks. The order is then: the close during the box, the box's
            // answer, a second MsgBox() that returns 7 without waiting, and Unload once this
            // handler has returned.
            whenModal([&](QWidget* box) {
                if (auto* line = box->findChild<QLineEdit*>())
                    QTest::keyClicks(line, "moiti");
                window.close();
                // The box's caller has not gone on yet: the window waits for it.
                events << (window.Loaded() ? QStringLiteral("waits") : QStringLiteral("gone"));
            });
            events << QStringLiteral("answer ") + c.open();
            // The window is closing: a further box is answered at once.
            events << QStringLiteral("then ") +
                          QString::number(MsgBox(QStringLiteral("Encore ?"), 36));
        });
        // Three seconds, against the five of the wait below, so a box left up is ended and
        // reported before the wait runs out.
        BoxDeadline deadline;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Loaded(); }, 5000));
        EXPECT_EQ(events, (QStringList{"waits", "answer " + c.answer, "then 7", "Unload"}));
        EXPECT_FALSE(deadline.fired);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    // Once closed, boxes are shown again.
    whenModal([](QWidget* box) { QTest::mouseClick(buttonNamed(box, "Oui"), Qt::LeftButton); });
    EXPECT_EQ(MsgBox(QStringLiteral("Question"), 36), vbYes);
}

TEST(CloseFromOutside, WithTheWindowSystemGoneBoxesAreAnsweredWithoutShowing) {
    // Clears the flag on every way out of the test, a failed assertion included, so that the tests
    // after it see boxes again.
    struct Gone {
        Gone() { WindowSystem::setGone(true); }
        ~Gone() { WindowSystem::setGone(false); }
    } gone;
    // Nobody is asked, the responder no more than a person.
    RecordingResponder responder;
    // Chosen to differ from the expected results: vbYes against vbNo, and a name against empty
    // text, so an answer taken from the responder would show.
    responder.messageAnswers << vbYes;
    responder.inputAnswers << QStringLiteral("Nouveau");
    BoxDeadline deadline;
    EXPECT_EQ(MsgBox(QStringLiteral("Supprimer ?"), 36), vbNo);
    EXPECT_EQ(MsgBox(QStringLiteral("Erreur"), 16), vbOK);
    EXPECT_EQ(MsgBox(QStringLiteral("Continuer ?"), 1), vbCancel);
    EXPECT_EQ(InputBox(QStringLiteral("Nom :")), QString());
    EXPECT_TRUE(responder.requests.isEmpty());
    EXPECT_FALSE(deadline.fired);
}
