/*
 * Turns one response into its timed writes by moving a single time forward from the end of the
 * unit, so the list comes out in time order. Schedule changes no member, so each call stands alone
 * and knows nothing of outputs still waiting elsewhere.
 */
#include "sim/ReplyTiming.h"

#include <algorithm>

namespace torvisim {

ReplyTiming::ReplyTiming(const Options& options)
    : m_ReplyDelay(options.replyDelayMs),
      m_WireTime(options.wireTime),
      m_Bytewise(options.byteGapUs > 0)
{}

std::chrono::microseconds ReplyTiming::Wire(std::size_t bytes) const
{
    return m_WireTime ? WireTime(bytes) : std::chrono::microseconds(0);
}

std::chrono::microseconds ReplyTiming::WireToFirst(const std::string& bytes) const
{
    // The minimum keeps an empty answer at no wire time. Five bytes take one character time with a
    // byte gap, five without.
    return Wire(m_Bytewise ? std::min<std::size_t>(bytes.size(), 1) : bytes.size());
}

std::vector<Output> ReplyTiming::Schedule(const Response& response, TimePoint unitEnd) const
{
    std::vector<Output> outputs;
    TimePoint at = unitEnd;
    if (response.what == Sending::PageReply)
        at += m_ReplyDelay;
    if (response.what == Sending::Greeting) {
        at += WireToFirst(response.bytes);
        outputs.push_back({at, OutputKind::Greeting, response.bytes});
    } else if (response.what == Sending::ConnectAnswer) {
        at += WireToFirst(response.bytes);
        outputs.push_back({at, OutputKind::ConnectAnswer, response.bytes});
    } else if (response.what == Sending::PageReply && response.split && response.bytes.size() > 1) {
        // A reply under two bytes cannot be split and takes the whole-reply branch. With a 20 ms
        // delay and no wire time, "O" is due at 20 ms and "K" at 170 ms.
        at += Wire(1);
        outputs.push_back({at, OutputKind::PageReply, response.bytes.substr(0, 1)});
        at += SPLIT_PAUSE;
        outputs.push_back({at, OutputKind::ReplyTail, response.bytes.substr(1)});
    } else if (response.what == Sending::PageReply) {
        at += WireToFirst(response.bytes);
        outputs.push_back({at, OutputKind::PageReply, response.bytes});
    }
    // Both page reply branches push an output, so back() is valid here. This must precede the
    // LineClose below, which would otherwise receive the marks.
    if (response.what == Sending::PageReply) {
        outputs.back().endsReply = true;
        outputs.back().commit = response.commit;
    }
    if (response.vanish)
        outputs.push_back({at, OutputKind::LineClose, {}});
    return outputs;
}

}  // namespace torvisim
