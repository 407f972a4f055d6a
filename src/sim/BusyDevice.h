// A device that works on one frame at a time (Busy::Queue, Busy::Drop): from
// the frame's arrival until its reply went out, or, for a frame it does not
// answer, until the reply would have been due. What comes meanwhile waits its
// turn (Queue) or is never seen (Drop). With Busy::Overlap every frame is
// answered on its own and the device is never busy.
#ifndef TORVI_SIM_BUSY_DEVICE_H
#define TORVI_SIM_BUSY_DEVICE_H

#include <cstddef>
#include <deque>
#include <optional>

#include "sim/BootLoader.h"
#include "sim/Clock.h"
#include "sim/Decoder.h"
#include "sim/Options.h"

namespace torvisim {

class BusyDevice {
public:
    // Frames a device busy with Busy::Queue keeps waiting at most.
    static constexpr std::size_t WAITING_FRAMES = 64;

    explicit BusyDevice(Busy busy) : m_Busy(busy) {}

    // Whether the frames go through the device one at a time.
    bool InTurn() const { return m_Busy != Busy::Overlap; }
    // Whether the device never sees `unit`: a frame while it is busy and
    // drops, or while its queue is full.
    bool Misses(const Unit& unit) const;
    // Whether it works on a frame now.
    bool Working() const { return m_State != State::Free; }
    // Free, and no frame waits for its turn.
    bool Idle() const { return !Working() && m_Waiting.empty(); }

    // The response to a frame that came while the device works.
    void Wait(const Response& response) { m_Waiting.push_back(response); }
    // Starts the work on a frame: until its reply went out, or, without a
    // reply, until `replyDue`.
    void Begin(bool answered, TimePoint replyDue);
    // When the work on a frame without a reply ends.
    std::optional<TimePoint> EndsAt() const;
    // The reply went out, or the work without one ended.
    void Finish() { m_State = State::Free; }
    // The response whose turn has come: the first one waiting, once the
    // device is free.
    std::optional<Response> NextInTurn();

private:
    enum class State { Free, UntilReplyOut, UntilReplyDue };

    Busy m_Busy;
    State m_State = State::Free;
    TimePoint m_ReplyDue {};
    std::deque<Response> m_Waiting;  // Busy::Queue: frames in turn, bounded
};

}  // namespace torvisim

#endif  // TORVI_SIM_BUSY_DEVICE_H
