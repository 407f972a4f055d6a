/*
 * Raises a due time that lies before its predecessor's, so times never decrease along the queue.
 */
#include "sim/output_queue.h"

#include <algorithm>
#include <utility>

namespace torvisim {

bool OutputQueue::Push(Output output) {
  if (queue_.size() >= kCapacity) return false;
  if (!queue_.empty()) output.at = std::max(output.at, queue_.back().at);
  queue_.push_back(std::move(output));
  return true;
}

}  // namespace torvisim
