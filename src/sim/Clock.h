// Time keeping of the emulator: one monotonic clock and the timing of the
// 2400-baud 8N1 serial line.
#ifndef TORVI_SIM_CLOCK_H
#define TORVI_SIM_CLOCK_H

#include <chrono>
#include <cstddef>

namespace torvisim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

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
