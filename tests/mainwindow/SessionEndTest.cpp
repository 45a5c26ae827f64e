#include "app/SessionEnd.h"
#include "forms/Dialogs.h"
#include "forms/Form.h"
#include "support/TempFolder.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QSessionManager>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Counts the requests to quit that get past the session's end, and keeps them
// from ending the test program. Installed before the SessionEnd, so it sees
// what that one lets through.
class QuitsLetThrough : public QObject {
public:
    QuitsLetThrough() { QCoreApplication::instance()->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
            ++count;
            return true;
        }
        return false;
    }
};

// What the session manager's "die" becomes in the toolkit.
void askToQuit() {
    QEvent quit(QEvent::Quit);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
}

} // namespace

TEST(SessionEnd, TheRequestToQuitUnloadsAWindowHiddenInTheTray) {
    QuitsLetThrough quits;
    forms::Form window;
    int unloads = 0;
    window.Unload.connect([&] { ++unloads; });
    window.Show();
    window.Hide();
    SessionEnd end(&window);
    askToQuit();
    EXPECT_EQ(unloads, 1);
    EXPECT_FALSE(window.Loaded());
    EXPECT_EQ(quits.count, 0) << "the window's unload ends the program, not the request";
    // Once the window has ended, the program may quit.
    askToQuit();
    EXPECT_EQ(quits.count, 1);
    EXPECT_EQ(unloads, 1);
}

TEST(SessionEnd, TheRequestToQuitAnswersAnOpenQuestionNonFirst) {
    QuitsLetThrough quits;
    forms::Form window;
    QStringList events;
    window.Unload.connect([&] { events << QStringLiteral("Unload"); });
    window.Show();
    SessionEnd end(&window);
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [] {
            ASSERT_NE(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()), nullptr);
            askToQuit();
        });
        events << QStringLiteral("answer %1")
                      .arg(forms::MsgBox(QStringLiteral("Supprimer ce thème ?"), 36));
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Loaded(); }, 5000));
    EXPECT_EQ(events, (QStringList{"answer 7", "Unload"}));
    EXPECT_EQ(quits.count, 0);
}

TEST(SessionEnd, ACommitRequestAloneDoesNotEndTheProgram) {
    // The session manager asks for data at a checkpoint too, and a log-off
    // can still be cancelled afterwards: the program ends at "die" only.
    auto* manager = QCoreApplication::instance()->findChild<QSessionManager*>();
    ASSERT_NE(manager, nullptr);
    forms::Form window;
    int unloads = 0;
    window.Unload.connect([&] { ++unloads; });
    window.Show();
    window.Hide();
    SessionEnd end(&window);
    emit qApp->commitDataRequest(*manager);
    emit qApp->saveStateRequest(*manager);
    QTest::qWait(20);
    EXPECT_EQ(unloads, 0);
    EXPECT_TRUE(window.Loaded());
}

TEST(SessionEndDeathTest, AnExitFromInsideTheEventLoopUnloadsTheWindowWithoutTheDisplay) {
    // As when the X connection breaks: the toolkit calls exit() from inside
    // its event processing and the stack never unwinds.
    TempFolder folder;
    const QString record = folder.file(QStringLiteral("record"));
    const QByteArray path = QFile::encodeName(record);
    EXPECT_EXIT(
        {
            alarm(10);
            const auto note = [&path](const char* line) {
                if (FILE* file = std::fopen(path.constData(), "a")) {
                    std::fputs(line, file);
                    std::fputc('\n', file);
                    std::fclose(file);
                }
            };
            forms::Form window;
            window.Unload.connect([&] {
                note("Unload");
                // Nothing may wait for anyone or reach the display.
                window.Hide();
                note(window.Visible() ? "still shown" : "hidden");
                note(forms::MsgBox(QStringLiteral("Écriture impossible"), 16) == forms::vbOK
                         ? "box answered"
                         : "box?");
                forms::Form dialog;
                dialog.Show(forms::Form::vbModal);
                note(dialog.Loaded() || dialog.Visible() ? "dialog stays" : "dialog cancelled");
            });
            window.Show();
            SessionEnd end(&window);
            QTimer::singleShot(0, [&] {
                // An event loop run after this point would deliver it.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(), [&] { note("event loop ran"); },
                    Qt::QueuedConnection);
                std::exit(3);
            });
            QTest::qWait(5000);
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(3), "");
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              QStringLiteral("Unload\nstill shown\nbox answered\ndialog cancelled\n"));
}
