#include "forms/Clock.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTime>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

namespace {

// Puts a time zone given by rule for the test, and the one before it back.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* rule) {
        if (const char* was = std::getenv("TZ"))
            previous = was;
        hadZone = std::getenv("TZ") != nullptr;
        use(rule);
    }
    ~ZoneForTest() {
        if (hadZone)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        Clock::resetWallClock();
    }
    static void use(const char* rule) {
        setenv("TZ", rule, 1);
        tzset();
    }

private:
    std::string previous;
    bool hadZone = false;
};

// The wall clock's hours, minutes, seconds and milliseconds at `epochMs` in
// the zone in force, through the C library, in ticks of 1/64 second.
double expectedReading(std::int64_t epochMs) {
    const std::time_t seconds = std::time_t(epochMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    const std::int64_t ms =
        ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 + epochMs % 1000;
    return std::floor(ms * 64 / 1000.0) / 64;
}

} // namespace

TEST(Clock, FollowsTheWallClockAcrossMidnightAndTheChangesOfHour) {
    // Central European time, an hour ahead in summer; no zone file needed.
    ZoneForTest zone("CET-1CEST,M3.5.0,M10.5.0/3");
    std::int64_t wall = 0;
    Clock::setWallClock([&] { return wall; });
    struct Case {
        const char* what;
        std::int64_t aroundMs; // an instant, in milliseconds since the epoch (UTC)
    };
    const Case cases[] = {
        {"local midnight in winter", 1768518000000},           // 2026-01-15 23:00 UTC
        {"local midnight in summer", 1784930400000},           // 2026-07-24 22:00 UTC
        {"clocks forward at 02:00", 1774746000000},            // 2026-03-29 01:00 UTC
        {"clocks back at 03:00", 1792890000000},               // 2026-10-25 01:00 UTC
        {"midnight of the last day of winter", 1774738800000}, // 2026-03-28 23:00 UTC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Readings 2 ms to a few seconds apart, on both sides of the instant,
        // in order and with a jump back, as a clock set by hand would.
        std::vector<std::int64_t> instants;
        for (std::int64_t at = c.aroundMs - 150000; at <= c.aroundMs + 150000; at += 4993)
            instants.push_back(at);
        for (std::int64_t at = c.aroundMs - 40; at <= c.aroundMs + 40; at += 2)
            instants.push_back(at);
        instants.push_back(c.aroundMs - 3600000);
        instants.push_back(c.aroundMs + 7);
        for (const std::int64_t at : instants) {
            wall = at;
            ASSERT_EQ(Clock::secondsSinceMidnight(), expectedReading(at)) << at;
        }
    }
}

TEST(Clock, FollowsAChangeOfTimeZoneWithinAMinute) {
    ZoneForTest zone("CET-1CEST,M3.5.0,M10.5.0/3");
    std::int64_t wall = 1768518000000; // 2026-01-15 23:00 UTC, midnight in Paris
    Clock::setWallClock([&] { return wall; });
    EXPECT_EQ(Clock::secondsSinceMidnight(), 0);
    ZoneForTest::use("JST-9");
    wall += 61000;
    EXPECT_EQ(Clock::secondsSinceMidnight(), 8 * 3600 + 61);
    EXPECT_EQ(Clock::secondsSinceMidnight(), expectedReading(wall));
}

TEST(Clock, SleepsUntilTheReadingHasMovedOn) {
    double reading = Clock::secondsSinceMidnight();
    for (int step = 0; step < 5; ++step) {
        Clock::sleepPast(reading);
        const double next = Clock::secondsSinceMidnight();
        // Later, or the new day's first readings.
        EXPECT_TRUE(next > reading || next < 1) << reading << " then " << next;
        reading = next;
    }
}
