// When the answers go out: late answers, the wire time of the 2400-baud line
// and the pause inside a split reply.
#pragma once

#include <chrono>
#include <vector>

#include "sim/boot_loader.h"
#include "sim/clock.h"
#include "sim/decoder.h"
#include "sim/options.h"
#include "sim/output_queue.h"

namespace torvisim {

class ReplyTiming {
 public:
  // Longer than one host read timeout (100 ms), so the two halves land in
  // different reads.
  static constexpr std::chrono::milliseconds kSplitPause{150};

  explicit ReplyTiming(const Options& options);

  // When `unit` counts as received: at once, or with wire time once all its
  // bytes could have crossed the line (units follow each other on the line).
  TimePoint UnitEnd(const Unit& unit, TimePoint now);
  // The timed writes for `response` to a unit that ended at `unitEnd`.
  std::vector<Output> Schedule(const Response& response, TimePoint unitEnd) const;

 private:
  std::chrono::microseconds Wire(std::size_t bytes) const;

  std::chrono::milliseconds replyDelay_;
  bool wireTime_;
  TimePoint lineFreeAt_{};
};

}  // namespace torvisim
