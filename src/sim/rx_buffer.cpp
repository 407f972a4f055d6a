/*
 * Keeps received bytes and their arrival times packed at the front of two parallel arrays, so
 * index 0 is the oldest byte in both.
 */
#include "sim/rx_buffer.h"

#include <algorithm>

namespace torvisim {

std::size_t RxBuffer::Append(const std::uint8_t* data, std::size_t size, TimePoint arrival) {
  // With 1000 bytes held, appending 100 takes 24.
  const std::size_t taken = std::min(size, Free());
  std::copy(data, data + taken, bytes_.begin() + size_);
  std::fill(arrivals_.begin() + size_, arrivals_.begin() + size_ + taken, arrival);
  size_ += taken;
  return taken;
}

void RxBuffer::Consume(std::size_t count) {
  count = std::min(count, size_);
  std::copy(bytes_.begin() + count, bytes_.begin() + size_, bytes_.begin());
  std::copy(arrivals_.begin() + count, arrivals_.begin() + size_, arrivals_.begin());
  size_ -= count;
}

}  // namespace torvisim
