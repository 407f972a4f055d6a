/*
 * Tracks the frame being worked on and the responses queued behind it; Begin, Finish and
 * NextInTurn move the work along.
 */
#include "sim/BusyDevice.h"

namespace torvisim {

bool BusyDevice::Misses(const Unit& unit) const
{
    if (unit.kind != UnitKind::Frame || !Working())
        return false;
    return m_Busy == Busy::Drop || m_Waiting.size() >= WAITING_FRAMES;
}

void BusyDevice::Begin(bool answered, TimePoint replyDue)
{
    m_State = answered ? State::UntilReplyOut : State::UntilReplyDue;
    m_ReplyDue = replyDue;
}

std::optional<TimePoint> BusyDevice::EndsAt() const
{
    if (m_State != State::UntilReplyDue)
        return std::nullopt;
    return m_ReplyDue;
}

std::optional<Response> BusyDevice::NextInTurn()
{
    if (Working() || m_Waiting.empty())
        return std::nullopt;
    // The state stays Free here, so Begin must follow before the next response is asked for.
    Response next = m_Waiting.front();
    m_Waiting.pop_front();
    return next;
}

}  // namespace torvisim
