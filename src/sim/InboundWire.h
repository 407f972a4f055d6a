// The host's bytes on their way to the device.
//
// Without wire time a byte arrives as soon as the emulator has read it. With
// wire time (Options::wireTime) each byte takes one character time on the
// 2400-baud line, the bytes one after the other from when they were written
// (read from the pseudo-terminal, which takes them at once, as a USB
// adapter's buffer does). A byte arrives garbled when the host's side of the
// line was seen set otherwise than 2400 8N1 while the byte was on its way,
// and still is when it arrives: the host changed the line under it, as one
// that puts 9600 baud back as soon as tcdrain() returns does, while its
// adapter still sends the last frame. Bytes still on their way when the host
// closes its end are delivered all the same, judged by the settings it left.
//
// The emulator learns of the host's bytes only when it reads them, and of
// the host's settings only when it looks (at every read and at every byte's
// arrival), each a little after the fact. So that its own lateness never
// garbles a byte, a change first seen while a byte was on its way garbles it
// only when seen more than GRACE before the byte arrived; settings already
// seen wrong when the byte was read garble it in any case. GRACE covers an
// emulator that reads the host's bytes late on a busy machine (the bytes'
// wire time counts from the read); a host that puts its settings back as
// soon as tcdrain() returns still loses the last 229 ms of its end frame.
#ifndef TORVI_SIM_INBOUND_WIRE_H
#define TORVI_SIM_INBOUND_WIRE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "sim/Clock.h"

namespace torvisim {

// One byte as the device receives it.
struct Arrival {
    std::uint8_t byte = 0;
    TimePoint at {};
    bool garbled = false;
};

class InboundWire {
public:
    static constexpr std::size_t CAPACITY = 1024;
    static constexpr std::chrono::milliseconds GRACE {50};
    // A garbled byte arrives with these bits flipped. Any fixed change will
    // do but flipping all eight bits, which turns an end frame into a valid
    // frame of page 0 holding zeros: with this one no frame garbled from any
    // byte on, or up to any byte, passes for a valid frame or an end frame.
    static constexpr std::uint8_t GARBLE = 0x5A;

    explicit InboundWire(bool wireTime);

    std::size_t Free() const { return CAPACITY - m_Bytes.size(); }
    // The host's bytes, read from the line at `at`; as many as Free() allows.
    void Written(const std::uint8_t* data, std::size_t size, TimePoint at);
    // Whether bytes are on their way that the host's settings may garble.
    bool Carrying() const { return m_CharacterTime.count() > 0 && !m_Bytes.empty(); }
    // The host's side of the line, looked at at `at`: set as the device's
    // (2400 8N1) or not.
    void Look(bool matchesDevice, TimePoint at);
    // When the next byte arrives; nothing if none is on its way.
    std::optional<TimePoint> NextArrival() const;
    // The next byte that has arrived by `now`, if any.
    std::optional<Arrival> Arrive(TimePoint now);

private:
    struct OnItsWay {
        std::uint8_t byte;
        TimePoint written;
        TimePoint arrival;
    };

    Clock::duration m_CharacterTime;
    std::deque<OnItsWay> m_Bytes;  // in order, at most CAPACITY
    TimePoint m_LineFreeAt {};
    // Since when the host's side has been seen set otherwise, if it is.
    std::optional<TimePoint> m_ChangedSince;
};

}  // namespace torvisim

#endif  // TORVI_SIM_INBOUND_WIRE_H
