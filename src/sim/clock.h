// Time keeping of the emulator: one monotonic clock and the wire time of the
// 2400-baud 8N1 serial line.
#pragma once

#include <chrono>
#include <cstddef>

namespace torvisim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

constexpr unsigned kBaudRate = 2400;
constexpr unsigned kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

// One character on the line, rounded up: 10 bits at 2400 baud.
constexpr unsigned kCharacterTimeUs = (kBitsPerByte * 1000000 + kBaudRate - 1) / kBaudRate;  // 4167

// How long `bytes` bytes take on the line at 2400 baud (a 67-byte frame takes
// about 279 ms, a 2-byte reply about 8 ms).
inline std::chrono::microseconds WireTime(std::size_t bytes) {
  return std::chrono::microseconds(bytes * kBitsPerByte * 1000000ULL / kBaudRate);
}

}  // namespace torvisim
