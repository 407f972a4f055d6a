/*
 * Appends timed writes to a bounded queue, keeping due times in order.
 */
#include "sim/OutputQueue.h"

#include <algorithm>
#include <utility>

namespace torvisim {

bool OutputQueue::Push(Output output)
{
    if (m_Queue.size() >= CAPACITY)
        return false;
    // After an output due at 30 ms, one due at 20 ms moves to 30 ms.
    if (!m_Queue.empty())
        output.at = std::max(output.at, m_Queue.back().at);
    m_Queue.push_back(std::move(output));
    return true;
}

}  // namespace torvisim
