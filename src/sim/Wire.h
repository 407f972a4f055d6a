// The wire of the TORVI boot loader line: its timing at 2400 baud, the units
// on it, CRC-16/ARC and the decoder that cuts the host's bytes into units.
#ifndef TORVI_SIM_WIRE_H
#define TORVI_SIM_WIRE_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace torvisim {

// Time keeping of the emulator: one monotonic clock and the wire time of the
// 2400-baud 8N1 serial line.

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

constexpr unsigned BAUD_RATE = 2400;
constexpr unsigned BITS_PER_BYTE = 10;  // start bit, 8 data bits, stop bit

// One character on the line, rounded up: 10 bits at 2400 baud.
constexpr unsigned CHARACTER_TIME_US =
    (BITS_PER_BYTE * 1000000 + BAUD_RATE - 1) / BAUD_RATE;  // 4167

// How long `bytes` bytes take on the line at 2400 baud (a 67-byte frame takes
// about 279 ms, a 2-byte reply about 8 ms).
inline std::chrono::microseconds WireTime(std::size_t bytes)
{
    return std::chrono::microseconds(bytes * BITS_PER_BYTE * 1000000ULL / BAUD_RATE);
}

// CRC-16/ARC: polynomial 0x8005 (reflected 0xA001), initial value 0, input and
// output reflected, no final xor. The check value of "123456789" is 0xBB3D.

// Computed bit by bit, without a lookup table.
std::uint16_t Crc16Arc(const std::uint8_t* data, std::size_t size);

// The units that travel on the TORVI boot loader line and the checks on a
// 67-byte frame.

constexpr std::size_t PAGE_SIZE = 64;
constexpr std::size_t PAGE_COUNT = 144;
constexpr std::size_t IMAGE_SIZE = PAGE_SIZE * PAGE_COUNT;  // 9216
constexpr std::size_t FRAME_SIZE = 67;  // index byte, 64 data bytes, CRC low, CRC high
constexpr std::size_t CRC_OFFSET = 65;  // the CRC covers bytes 0..64
constexpr std::uint8_t END_FRAME_FILL = 0xFF;

constexpr char CONNECT_REQUEST[] = "Flash";  // host -> device, once per poll
constexpr std::size_t CONNECT_REQUEST_SIZE = sizeof(CONNECT_REQUEST) - 1;
constexpr char DEVICE_ANSWER[] = "TORVI";  // device -> host, "I am here"

constexpr char REPLY_ACCEPTED[] = "OK";
constexpr char REPLY_BAD_CRC[] = "CK";
constexpr char REPLY_ERROR[] = "ER";
constexpr char REPLY_JUNK[] = "XY";  // two bytes that are no reply at all
constexpr char REPLY_NOISE[] = "X";  // a junk byte in front of a reply

// `frame` points at FRAME_SIZE bytes.
bool IsEndFrame(const std::uint8_t* frame);
bool HasValidCrc(const std::uint8_t* frame);
inline unsigned FrameIndex(const std::uint8_t* frame)
{
    return frame[0];
}

// Bounded buffer of received bytes, each with the time it arrived.

class RxBuffer {
public:
    static constexpr std::size_t CAPACITY = 1024;

    // Appends as many bytes as fit; returns how many were taken.
    std::size_t Append(const std::uint8_t* data, std::size_t size, TimePoint arrival);
    void Consume(std::size_t count);

    std::size_t Size() const { return m_Size; }
    std::size_t Free() const { return CAPACITY - m_Size; }
    bool Empty() const { return m_Size == 0; }
    const std::uint8_t* Data() const { return m_Bytes.data(); }
    std::uint8_t operator[](std::size_t i) const { return m_Bytes[i]; }
    TimePoint FirstArrival() const { return m_Arrivals[0]; }  // requires !Empty()

private:
    std::array<std::uint8_t, CAPACITY> m_Bytes {};
    std::array<TimePoint, CAPACITY> m_Arrivals {};
    std::size_t m_Size = 0;
};

// Cuts the byte stream from the host into units: connect requests, frames and
// junk (bytes that fit no unit).
//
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
//  In every phase a unit still incomplete STALE_AFTER after its first byte
//  arrived is given up: a "Flash" at its start in Transfer is a connect
//  request (the host started over), everything else is junk. A host writes a
//  whole frame at once and waits 1-2 s for the reply before sending again, so
//  a resent frame lands on an empty buffer.
//  An end frame sends the line back to Listening.

enum class UnitKind { ConnectRequest, Frame, Junk };

struct Unit {
    UnitKind kind = UnitKind::Junk;
    std::vector<std::uint8_t> bytes;  // as received; a frame holds FRAME_SIZE bytes
    TimePoint firstArrival {};
};

enum class LinePhase { Listening, Answered, Transfer };

class Decoder {
public:
    static constexpr std::chrono::milliseconds STALE_AFTER {600};

    // Takes as many bytes as fit (see Free()); returns how many were taken.
    std::size_t Feed(const std::uint8_t* data, std::size_t size, TimePoint arrival);
    // The next complete unit, or nothing while the buffered bytes may still
    // become one. Whenever Free() is 0, a unit is always returned.
    std::optional<Unit> Next(TimePoint now);
    // When the waiting incomplete unit is given up, if there is one.
    std::optional<TimePoint> Deadline() const;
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
    std::optional<Unit> NextListening(TimePoint now);
    std::optional<Unit> NextAnswered(TimePoint now);
    std::optional<Unit> NextTransfer(TimePoint now);
    std::optional<Unit> FrameOrWait(TimePoint now);
    Unit Take(UnitKind kind, std::size_t size);
    Unit TakeFrame();
    Unit TakeRestart();

    RxBuffer m_Buffer;
    LinePhase m_Phase = LinePhase::Listening;
};

}  // namespace torvisim

#endif  // TORVI_SIM_WIRE_H
