// Time on the boot loader's line: the clock that the waits of the port, the
// link and the station count on (LineClock.h), and the model of when the
// bytes written have crossed a line at 2400 baud.
#ifndef TORVI_LINE_TIME_H
#define TORVI_LINE_TIME_H

#include <cstddef>

#include "serial/LineClock.h"

inline long long MonotonicMicroseconds()
{
    return LineClock().Microseconds();
}

inline long long MonotonicMilliseconds()
{
    return MonotonicMicroseconds() / 1000;
}

inline double MonotonicSeconds()
{
    return double(MonotonicMicroseconds()) / 1e6;
}

// Whole seconds on the monotonic clock: a step of the calendar clock during
// a run neither cuts a wait short nor makes it endless.
inline long long WholeSeconds()
{
    return MonotonicMicroseconds() / 1000000;
}

// Sleep until a point of the monotonic clock; a signal does not cut the
// sleep short. Both are safe in a signal handler.
void SleepUntilMilliseconds(long long deadline);
void SleepUntilMicroseconds(long long deadline);

// One character of the boot loader's line, 10 bits at 2400 baud, rounded up.
constexpr long long CHARACTER_US = (10 * 1000000 + 2400 - 1) / 2400;
// What is still on its way when the model says the line is idle: the
// character in the shift register and a little slack.
constexpr long long IDLE_MARGIN_US = 2 * CHARACTER_US;

// The line sends one character after the other: bytes written while it is
// still busy go out when the bytes before them have. Times are monotonic
// microseconds.
class CLineTime {
public:
    void Reset() { m_BusyUntil = m_LastWriteAt = m_LastWriteBytes = 0; }
    // `bytes` handed to the line now.
    void CountOnTheWire(size_t bytes);
    // When the last write was handed over.
    long long LastWriteAt() const { return m_LastWriteAt; }
    // Sleeps until the line is idle, given that whatever holds the last
    // write handed it on at `handedOver`: it needs no longer than its own
    // wire time from then, and the writes before it went out `delay` later
    // than they were counted.
    void AwaitIdle(long long handedOver, long long delay) const;

private:
    long long m_BusyUntil = 0;
    long long m_LastWriteAt = 0;
    long long m_LastWriteBytes = 0;
};

#endif
