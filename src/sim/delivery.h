// How the line hands the bytes towards the host over: each output whole once
// it is due, one byte per write() with a gap after the byte before it, or
// whatever is due together at the ticks of a fixed period. Only the timing;
// the Simulator writes.
#pragma once

#include <chrono>
#include <optional>

#include "sim/clock.h"
#include "sim/options.h"

namespace torvisim {

class Delivery {
 public:
  explicit Delivery(const Options& options);

  // Ticks count from `origin`.
  void Start(TimePoint origin) { origin_ = origin; }
  TimePoint Origin() const { return origin_; }
  bool Bytewise() const { return gap_.count() > 0; }
  bool Chunked() const { return period_.count() > 0; }

  // When the next byte of an output due at `at` is due: not before the gap
  // after the byte sent before it.
  TimePoint NextDue(TimePoint at) const;
  // When a byte due at `due` may go out: at once, or at the first tick at or
  // after it.
  TimePoint Release(TimePoint due) const;
  // A byte went out; bytewise the gap to the next one counts from `at`.
  void Sent(TimePoint at) { last_ = at; }

 private:
  // The last tick at or before `now` (`now` itself when not chunked).
  TimePoint LastTick(TimePoint now) const;

  std::chrono::microseconds gap_;
  std::chrono::milliseconds period_;
  TimePoint origin_{};
  std::optional<TimePoint> last_;
};

}  // namespace torvisim
