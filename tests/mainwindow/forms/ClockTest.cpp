#include "mainwindow/forms/Clock.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTime>
#include <cmath>
#include <gtest/gtest.h>

using namespace forms;

TEST(Clock, SecondsSinceLocalMidnight) {
    const double before = QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
    const float now = Timer();
    const double after = QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
    if (after >= before) { // not across midnight
        EXPECT_GE(now, float(before) - 1.0f / 64 - 0.01f);
        EXPECT_LE(now, float(after) + 0.01f);
    }
    EXPECT_GE(now, 0.0f);
    EXPECT_LT(now, 86400.0f);
}

TEST(Clock, ATestCanSetTheTime) {
    double seconds = 86399.75;
    Clock::setSource([&] { return seconds; });
    EXPECT_FLOAT_EQ(Timer(), 86399.75f);
    seconds = 0.125;
    EXPECT_FLOAT_EQ(Timer(), 0.125f);
    // A time no real clock gives, so that a clock left in place shows.
    seconds = 90000;
    Clock::resetSource();
    EXPECT_LT(Timer(), 86400.0f);
}

TEST(Clock, AdvancesInTicksOfOneSixtyFourthOfASecond) {
    QSet<double> readings;
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < 100) {
        const double seconds = Clock::secondsSinceMidnight();
        EXPECT_EQ(seconds * 64, std::floor(seconds * 64)) << seconds;
        readings.insert(seconds);
    }
    // About six ticks in a tenth of a second, not one per millisecond.
    EXPECT_GE(readings.size(), 2);
    EXPECT_LE(readings.size(), 9);
}
