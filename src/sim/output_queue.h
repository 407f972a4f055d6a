// Bounded queue of timed writes towards the host, kept in time order.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "sim/clock.h"
#include "sim/report.h"

namespace torvisim {

enum class OutputKind {
  ConnectAnswer,
  PageReply,   // a whole reply, or the first part of a split one
  ReplyTail,   // the rest of a split reply
  LineClose,   // close the line once everything before it is out
};

struct Output {
  TimePoint at{};  // when its first byte is due
  OutputKind kind = OutputKind::PageReply;
  std::string bytes;
  bool started = false;    // some bytes already went out
  bool endsReply = false;  // the last part of a page reply
  std::optional<PageWrite> commit = std::nullopt;  // taken into the image once this is out
};

class OutputQueue {
 public:
  static constexpr std::size_t kCapacity = 64;

  // Never earlier than the output queued before it; false when full.
  bool Push(Output output);
  bool Empty() const { return queue_.empty(); }
  Output& Front() { return queue_.front(); }
  const Output& Front() const { return queue_.front(); }
  void Pop() { queue_.pop_front(); }
  std::size_t Size() const { return queue_.size(); }
  Output& operator[](std::size_t i) { return queue_[i]; }
  const Output& operator[](std::size_t i) const { return queue_[i]; }

 private:
  std::deque<Output> queue_;
};

}  // namespace torvisim
