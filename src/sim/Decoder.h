// Cuts the byte stream from the host into units: connect requests, frames
// and junk (bytes that fit no unit).
#ifndef TORVI_SIM_DECODER_H
#define TORVI_SIM_DECODER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Clock.h"
#include "sim/RxBuffer.h"

namespace torvisim {

// Phases of the line:
//  - Listening: the device has not answered yet. Only "Flash" means anything;
//    every byte that cannot start a "Flash" is junk and dropped at once.
//  - Answered: the device answered, no frame came yet. A buffer starting with
//    "Flash" is a connect request (the host may send one or two more before
//    its first frame), unless 67 bytes are buffered and form a frame with a
//    valid CRC (page 70 begins with 'F'). Anything else starts a frame.
//  - Transfer: at least one frame came. Units are 67-byte frames. Resync:
//      * 67 buffered bytes that are an end frame or carry a valid CRC: a frame.
//      * otherwise, starting with "Flash": the host started over; a connect
//        request, and the line is back to Listening.
//      * otherwise, if a valid frame starts 1..66 bytes further on in what is
//        buffered: the bytes before it are junk (a stray or lost byte).
//      * otherwise: a frame with a bad CRC.
//  Bytes may come one at a time (the wire time of the line): where the bytes
//  buffered so far could still become another unit ("Flash" that a frame
//  may follow, 67 bad bytes that a shifted frame may follow), the decision
//  waits until the line pauses, PAUSE after the last byte, or until enough
//  bytes came to decide. A host writes a frame in one piece, so its bytes
//  follow each other without a pause.
//  In every phase a unit still incomplete STALE_AFTER after its first byte
//  arrived is given up: a "Flash" at its start in Transfer is a connect
//  request (the host started over), everything else is junk. A host writes a
//  whole frame at once and waits 1-2 s for the reply before sending again, so
//  a resent frame lands on an empty buffer.
//  An end frame sends the line back to Listening (StayInTransfer undoes it
//  for one that the device did not take).

enum class UnitKind { ConnectRequest, Frame, Junk };

struct Unit {
    UnitKind kind = UnitKind::Junk;
    std::vector<std::uint8_t> bytes;  // as received; a frame holds FRAME_SIZE bytes
    TimePoint firstArrival {};
    TimePoint lastArrival {};  // when the unit was complete at the device
};

enum class LinePhase { Listening, Answered, Transfer };

class Decoder {
public:
    static constexpr std::chrono::milliseconds STALE_AFTER {600};
    // Two characters of the line without a byte.
    static constexpr auto PAUSE = 2 * CHARACTER_TIME;

    // Takes as many bytes as fit (see Free()); returns how many were taken.
    std::size_t Feed(const std::uint8_t* data, std::size_t size, TimePoint arrival);
    // The next complete unit, or nothing while the buffered bytes may still
    // become one. Whenever Free() is 0, a unit is always returned.
    std::optional<Unit> Next(TimePoint now);
    // After `now`, when the waiting bytes are judged without more of them
    // (a pause of the line, or the waiting unit given up); nothing if no
    // byte waits.
    std::optional<TimePoint> Deadline(TimePoint now) const;
    // The device answered a connect request.
    void MarkAnswered();
    // The frame just taken was never seen by the busy device: an end frame
    // among them does not end the transfer.
    void StayInTransfer() { m_Phase = LinePhase::Transfer; }

    LinePhase Phase() const { return m_Phase; }
    std::size_t Free() const { return m_Buffer.Free(); }
    std::size_t Buffered() const { return m_Buffer.Size(); }

private:
    enum class Match { None, Partial, Full };
    Match ConnectMatchAt(std::size_t offset) const;
    bool ValidFrameAt(std::size_t offset) const;
    bool Stale(TimePoint now) const;
    bool Paused(TimePoint now) const;
    std::optional<Unit> NextListening(TimePoint now);
    std::optional<Unit> NextAnswered(TimePoint now);
    std::optional<Unit> NextTransfer(TimePoint now);
    std::optional<Unit> FrameOrWait(TimePoint now);
    std::optional<Unit> ShiftedFrameOrBadFrame(TimePoint now);
    Unit Take(UnitKind kind, std::size_t size);
    Unit TakeFrame();
    Unit TakeRestart();

    RxBuffer m_Buffer;
    LinePhase m_Phase = LinePhase::Listening;
};

}  // namespace torvisim

#endif  // TORVI_SIM_DECODER_H
