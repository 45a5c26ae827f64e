#include "mainwindow/forms/Clock.h"

#include <QTime>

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
    return QTime::currentTime().msecsSinceStartOfDay() / 1000.0;
}

float Timer() {
    return float(Clock::secondsSinceMidnight());
}

} // namespace forms
