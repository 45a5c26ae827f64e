#include "app/SignalCloser.h"
#include "forms/Dialogs.h"
#include "forms/Form.h"
#include "forms/ModalStack.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Runs `act` from the event loop once a box is up.
void whenBox(std::function<void()> act) {
    QTimer::singleShot(0, [act = std::move(act)] {
        ASSERT_NE(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), nullptr);
        act();
    });
}

// Ends every box still up after a few seconds, so that a box left waiting
// fails the test instead of hanging it.
class BoxDeadline {
public:
    BoxDeadline() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                fired = true;
                box->done(0);
            }
        });
        timer.start(3000);
    }
    bool fired = false;

private:
    QTimer timer;
};

} // namespace

TEST(SignalCloser, EachEndingSignalClosesTheWindowOnTheEventLoop) {
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(number);
        forms::Form window;
        int unloads = 0;
        window.Unload.connect([&] { ++unloads; });
        window.Show();
        SignalCloser closer(&window);
        ASSERT_EQ(::raise(number), 0);
        // Nothing happens inside the handler itself.
        EXPECT_EQ(unloads, 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return unloads == 1; }, 2000));
        EXPECT_FALSE(window.Visible());
        EXPECT_FALSE(window.Loaded());
        // A burst of signals closes it once.
        window.Show();
        ::raise(number);
        ::raise(number);
        EXPECT_TRUE(QTest::qWaitFor([&] { return unloads == 2; }, 2000));
        QTest::qWait(50);
        EXPECT_EQ(unloads, 2);
    }
}

TEST(SignalCloser, AQuestionOpenWhenTheSignalComesIsAnsweredNonThenTheWindowUnloads) {
    forms::Form window;
    QStringList events;
    window.Unload.connect([&] { events << QStringLiteral("Unload"); });
    window.Show();
    SignalCloser closer(&window);
    BoxDeadline deadline;
    // A delete command asks for confirmation; the signals come meanwhile.
    QTimer::singleShot(0, [&] {
        whenBox([] { ::raise(SIGTERM); });
        const int answer = forms::MsgBox(QStringLiteral("Supprimer ce mémo ?"), 36);
        events << QStringLiteral("answer %1").arg(answer);
        // Another signal before the window has unloaded.
        ::raise(SIGTERM);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Loaded(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(events, (QStringList{"answer 7", "Unload"}));
    EXPECT_FALSE(deadline.fired);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(SignalCloser, ASecondSignalAnswersTheBoxThatTheUnloadItselfOpened) {
    // The first signal starts the unload, which reports a failed write and
    // waits; the second one must not leave the process waiting in that box.
    forms::Form window;
    QStringList events;
    window.Unload.connect([&] {
        whenBox([] { ::raise(SIGTERM); });
        events << QStringLiteral("box %1").arg(
            forms::MsgBox(QStringLiteral("Écriture impossible"), 16));
    });
    window.Show();
    SignalCloser closer(&window);
    BoxDeadline deadline;
    ::raise(SIGTERM);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Loaded(); }, 5000));
    EXPECT_EQ(events, QStringList{"box 1"});
    EXPECT_FALSE(deadline.fired);
    EXPECT_FALSE(forms::ModalStack::Cancelling()) << "later boxes are put to the user again";
}
