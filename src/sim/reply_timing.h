// When the answers go out: late answers, the wire time of the 2400-baud line
// and the pause inside a split reply. With a byte gap the wire time only
// delays an answer's first byte; the gap spaces the rest.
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
  // The timed writes for `response` to a unit that ended at `unitEnd` (or
  // whose turn came then). The last part of a page reply ends the reply and
  // carries the response's commit.
  std::vector<Output> Schedule(const Response& response, TimePoint unitEnd) const;
  // When a page reply to a unit that ended at `unitEnd` is due, had it bytes.
  TimePoint ReplyDue(TimePoint unitEnd) const { return unitEnd + replyDelay_; }

 private:
  std::chrono::microseconds Wire(std::size_t bytes) const;
  // Wire time until the first byte of `bytes` is due.
  std::chrono::microseconds WireToFirst(const std::string& bytes) const;

  std::chrono::milliseconds replyDelay_;
  bool wireTime_;
  bool bytewise_;
  TimePoint lineFreeAt_{};
};

}  // namespace torvisim
