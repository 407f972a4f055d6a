/*
 * Computes when bytes may go out, from the gap after the last byte sent and the ticks since the
 * origin.
 */
#include "sim/delivery.h"

#include <algorithm>

namespace torvisim {

Delivery::Delivery(const Options& options) : gap_(options.byteGapUs), period_(options.chunkPeriodMs) {}

TimePoint Delivery::NextDue(TimePoint at) const {
  if (!last_) return at;
  return std::max(at, *last_ + gap_);
}

TimePoint Delivery::LastTick(TimePoint now) const {
  if (!Chunked() || now <= origin_) return now;
  const Clock::duration period = period_;
  // Integer division drops the remainder: 120 ms after the origin with a 50 ms period gives 100,
  // which Release turns into 150.
  return origin_ + (now - origin_) / period * period;
}

TimePoint Delivery::Release(TimePoint due) const {
  if (!Chunked()) return due;
  const TimePoint tick = LastTick(due);
  return tick == due ? due : tick + period_;
}

}  // namespace torvisim
