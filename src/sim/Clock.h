// Time keeping of the emulator: the line's clock, which the flasher shares
// when both run in one process (serial/LineClock.h), and the timing of the
// 2400-baud 8N1 serial line.
#ifndef TORVI_SIM_CLOCK_H
#define TORVI_SIM_CLOCK_H

#include <chrono>
#include <cstddef>

#include "serial/LineClock.h"

namespace torvisim {

// The line's clock as a std::chrono clock; its points are the steady
// clock's, which counts CLOCK_MONOTONIC too.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::steady_clock::time_point;
    static constexpr bool is_steady = true;
    static time_point now()
    {
        return time_point(std::chrono::microseconds(LineClock().Microseconds()));
    }
};
using TimePoint = Clock::time_point;

// A point of the clock as the line clock's microseconds, rounded up: a wait
// until then does not end before it.
inline long long LineMicroseconds(TimePoint at)
{
    return std::chrono::ceil<std::chrono::microseconds>(at.time_since_epoch()).count();
}

constexpr unsigned BAUD_RATE = 2400;
constexpr unsigned BITS_PER_BYTE = 10;  // start bit, 8 data bits, stop bit

// One character on the line, rounded up: 10 bits at 2400 baud.
constexpr unsigned CHARACTER_TIME_US =
    (BITS_PER_BYTE * 1000000 + BAUD_RATE - 1) / BAUD_RATE;  // 4167

// One character on the line to the nanosecond, for bytes that follow each
// other: 67 of them take 279.17 ms.
constexpr std::chrono::nanoseconds CHARACTER_TIME {(BITS_PER_BYTE * 1000000000ULL + BAUD_RATE / 2) /
                                                   BAUD_RATE};

// How long `bytes` bytes take on the line at 2400 baud (a 67-byte frame takes
// about 279 ms, a 2-byte reply about 8 ms).
inline std::chrono::microseconds WireTime(std::size_t bytes)
{
    return std::chrono::microseconds(bytes * BITS_PER_BYTE * 1000000ULL / BAUD_RATE);
}

}  // namespace torvisim

#endif  // TORVI_SIM_CLOCK_H
