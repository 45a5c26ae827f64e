#pragma once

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
};

} // namespace forms
