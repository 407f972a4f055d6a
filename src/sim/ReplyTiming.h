// When the device's answers go out: late answers, the wire time of the
// 2400-baud line and the pause inside a split reply. With a byte gap the
// wire time only delays an answer's first byte; the gap spaces the rest.
#ifndef TORVI_SIM_REPLY_TIMING_H
#define TORVI_SIM_REPLY_TIMING_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "sim/BootLoader.h"
#include "sim/Clock.h"
#include "sim/Options.h"
#include "sim/OutputQueue.h"

namespace torvisim {

class ReplyTiming {
public:
    // Longer than one host read timeout (100 ms), so the two halves land in
    // different reads.
    static constexpr std::chrono::milliseconds SPLIT_PAUSE {150};

    explicit ReplyTiming(const Options& options);

    // The timed writes for `response` to a unit complete at `unitEnd` (or
    // whose turn came then). The last part of a page reply ends the reply and
    // carries the response's commit.
    std::vector<Output> Schedule(const Response& response, TimePoint unitEnd) const;
    // When a page reply to a unit complete at `unitEnd` is due, had it bytes.
    TimePoint ReplyDue(TimePoint unitEnd) const { return unitEnd + m_ReplyDelay; }

private:
    std::chrono::microseconds Wire(std::size_t bytes) const;
    // Wire time until the first byte of `bytes` is due.
    std::chrono::microseconds WireToFirst(const std::string& bytes) const;

    std::chrono::milliseconds m_ReplyDelay;
    bool m_WireTime;
    bool m_Bytewise;
};

}  // namespace torvisim

#endif  // TORVI_SIM_REPLY_TIMING_H
