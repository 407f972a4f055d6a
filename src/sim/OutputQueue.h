// The device's timed writes towards the host, in time order.
#ifndef TORVI_SIM_OUTPUT_QUEUE_H
#define TORVI_SIM_OUTPUT_QUEUE_H

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "sim/BootLoader.h"
#include "sim/Clock.h"

namespace torvisim {

enum class OutputKind {
    ConnectAnswer,
    PageReply,  // a whole reply, or the first part of a split one
    ReplyTail,  // the rest of a split reply
    LineClose,  // close the line once everything before it is out
    Greeting,   // the application's text after an end frame
};

struct Output {
    TimePoint at {};  // when its first byte is due
    OutputKind kind = OutputKind::PageReply;
    std::string bytes;
    bool started = false;                            // some bytes already went out
    bool endsReply = false;                          // the last part of a page reply
    std::optional<PageWrite> commit = std::nullopt;  // taken into the image once this is out
};

// Bounded.
class OutputQueue {
public:
    static constexpr std::size_t CAPACITY = 64;

    // Never earlier than the output queued before it; false when full.
    bool Push(Output output);
    bool Empty() const { return m_Queue.empty(); }
    Output& Front() { return m_Queue.front(); }
    const Output& Front() const { return m_Queue.front(); }
    void Pop() { m_Queue.pop_front(); }
    std::size_t Size() const { return m_Queue.size(); }
    const Output& operator[](std::size_t i) const { return m_Queue[i]; }

private:
    std::deque<Output> m_Queue;
};

}  // namespace torvisim

#endif  // TORVI_SIM_OUTPUT_QUEUE_H
