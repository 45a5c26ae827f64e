#pragma once

#include <cstdint>
#include <functional>

namespace forms {

// Seconds since local midnight, with fractions, in single precision; starts
// again from 0 at midnight. The clock advances in ticks of 1/64 second, as
// the system clock that paced the window's slides did.
float Timer();

// Where Timer() reads the time; a test can put a clock of its own.
class Clock {
public:
    using Source = std::function<double()>;
    static void setSource(Source source);
    static void resetSource() { setSource(nullptr); }
    static double secondsSinceMidnight();

    // Sleeps until the clock shows a reading other than `reading`: the next
    // tick, or at once if it has moved on already. No event is handled
    // meanwhile. A clock a test has put moves on by itself at each reading,
    // so there is nothing to wait for.
    static void sleepPast(double reading);

    // The wall clock under the real one, in milliseconds since the epoch;
    // a test can put its own to walk across a midnight or a change of hour.
    using WallClock = std::function<std::int64_t()>;
    static void setWallClock(WallClock wallClock);
    static void resetWallClock() { setWallClock(nullptr); }
};

} // namespace forms
