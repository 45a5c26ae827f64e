#include "forms/Clock.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>

namespace forms {

namespace {

constexpr std::int64_t msPerSecond = 1000;
constexpr std::int64_t msPerDay = 86400 * msPerSecond;
constexpr std::int64_t ticksPerSecond = 64;
// How long a local offset read from the time zone is trusted before the
// zone is read again, so that a zone changed on the system shows within a
// minute. A change of hour inside that span is found ahead and ends it.
constexpr std::int64_t zoneRefreshMs = 60 * msPerSecond;

Clock::Source& currentSource() {
    static Clock::Source source;
    return source;
}

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    return a - floorDiv(a, b) * b;
}

// The local offset from UTC at a given second, from the zone the C library
// has loaded: no file is read here.
std::int64_t offsetMsAt(std::int64_t seconds) {
    const std::time_t t = std::time_t(seconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return 0;
    return std::int64_t(local.tm_gmtoff) * msPerSecond;
}

// Asking the C library for local time at every reading makes it look at
// the zone's file each time: the offset is kept instead, for as long as it
// holds, and the milliseconds since local midnight follow from it.
class LocalDay {
public:
    void setWallClock(Clock::WallClock wallClock) {
        const std::lock_guard lock(mutex);
        wall = std::move(wallClock);
        validUntilMs = validFromMs = 0;
    }

    bool hasWallClock() {
        const std::lock_guard lock(mutex);
        return bool(wall);
    }

    std::int64_t wallMs() {
        const std::lock_guard lock(mutex);
        if (wall)
            return wall();
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }

    // Milliseconds since local midnight at `epochMs`, the wall clock's
    // hours, minutes, seconds and milliseconds.
    std::int64_t msOfDay(std::int64_t epochMs) {
        const std::lock_guard lock(mutex);
        if (epochMs < validFromMs || epochMs >= validUntilMs)
            readZone(epochMs);
        return floorMod(epochMs + offsetMs, msPerDay);
    }

private:
    void readZone(std::int64_t epochMs) {
        tzset();
        const std::int64_t fromSecond = floorDiv(epochMs, msPerSecond);
        std::int64_t untilSecond = fromSecond + zoneRefreshMs / msPerSecond;
        offsetMs = offsetMsAt(fromSecond);
        // Offsets change on whole seconds: find the first second of the span
        // that has another one, and trust this offset up to it only.
        if (offsetMsAt(untilSecond) != offsetMs) {
            std::int64_t low = fromSecond; // the offset still holds here
            while (untilSecond - low > 1) {
                const std::int64_t middle = low + (untilSecond - low) / 2;
                if (offsetMsAt(middle) == offsetMs)
                    low = middle;
                else
                    untilSecond = middle;
            }
        }
        validFromMs = fromSecond * msPerSecond;
        validUntilMs = untilSecond * msPerSecond;
    }

    std::mutex mutex;
    Clock::WallClock wall;
    std::int64_t validFromMs = 0;
    std::int64_t validUntilMs = 0;
    std::int64_t offsetMs = 0;
};

LocalDay& localDay() {
    static LocalDay day;
    return day;
}

std::int64_t tickOf(std::int64_t msOfDay) {
    return floorDiv(msOfDay * ticksPerSecond, msPerSecond);
}

} // namespace

void Clock::setSource(Source source) {
    currentSource() = std::move(source);
}

void Clock::setWallClock(WallClock wallClock) {
    localDay().setWallClock(std::move(wallClock));
}

double Clock::secondsSinceMidnight() {
    if (currentSource())
        return currentSource()();
    const std::int64_t ms = localDay().msOfDay(localDay().wallMs());
    return double(tickOf(ms)) / ticksPerSecond;
}

void Clock::sleepPast(double reading) {
    if (currentSource() || localDay().hasWallClock())
        return;
    const std::int64_t readingTick = std::llround(reading * ticksPerSecond);
    for (;;) {
        const std::int64_t nowMs = localDay().wallMs();
        const std::int64_t msOfDay = localDay().msOfDay(nowMs);
        const std::int64_t tick = tickOf(msOfDay);
        if (tick != readingTick)
            return;
        // The first whole millisecond at which the next tick shows.
        const std::int64_t nextTickMs =
            floorDiv((tick + 1) * msPerSecond + ticksPerSecond - 1, ticksPerSecond);
        const std::int64_t wakeMs = nowMs + (nextTickMs - msOfDay);
        // An absolute time on the wall clock itself, so that the sleep ends
        // when the readings move on even if the clock is set meanwhile.
        const timespec wake{std::time_t(floorDiv(wakeMs, msPerSecond)),
                            long(floorMod(wakeMs, msPerSecond) * 1000000)};
        while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
    }
}

float Timer() {
    return float(Clock::secondsSinceMidnight());
}

} // namespace forms
