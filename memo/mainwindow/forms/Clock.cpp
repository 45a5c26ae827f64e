/*
 * Gives the seconds since local midnight from the source put in by setSource() or, when that is
 * empty, from the system time rounded down to a tick.
 */
#include "mainwindow/forms/Clock.h"

#include <QTime>
#include <cmath>

namespace forms {

namespace {

Clock::Source& currentSource() {
    static Clock::Source source;
    return source;
}

} // namespace

void Clock::setSource(Source source) {
    currentSource() = std::move(source);
}

double Clock::secondsSinceMidnight() {
    if (currentSource())
        return currentSource()();
    constexpr double ticksPerSecond = 64;
    const double seconds = QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
    // For example, 0.1 s is 6.4 ticks, which gives 6 / 64 = 0.09375.
    return std::floor(seconds * ticksPerSecond) / ticksPerSecond;
}

float Timer() {
    return float(Clock::secondsSinceMidnight());
}

} // namespace forms
