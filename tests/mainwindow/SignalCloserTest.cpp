#include "mainwindow/SignalCloser.h"
#include "mainwindow/forms/Form.h"

#include <QTest>
#include <csignal>
#include <gtest/gtest.h>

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
