// Bounded buffer of received bytes, each with the time it arrived.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/clock.h"

namespace torvisim {

class RxBuffer {
 public:
  static constexpr std::size_t kCapacity = 1024;

  // Appends as many bytes as fit; returns how many were taken.
  std::size_t Append(const std::uint8_t* data, std::size_t size, TimePoint arrival);
  void Consume(std::size_t count);

  std::size_t Size() const { return size_; }
  std::size_t Free() const { return kCapacity - size_; }
  bool Empty() const { return size_ == 0; }
  const std::uint8_t* Data() const { return bytes_.data(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  TimePoint FirstArrival() const { return arrivals_[0]; }  // requires !Empty()

 private:
  std::array<std::uint8_t, kCapacity> bytes_{};
  std::array<TimePoint, kCapacity> arrivals_{};
  std::size_t size_ = 0;
};

}  // namespace torvisim
