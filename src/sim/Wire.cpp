/*
 * Cuts the host's byte stream into units and checks frames by their CRC. Feed() stores bytes with
 * their arrival time; Next() judges the front of that buffer by the current phase and either takes
 * a unit off or returns nothing until more bytes or the time limit decide. Taking a frame or a
 * restart moves the phase, and so does MarkAnswered(). A caller that answers a connect request
 * must call it before asking for the next unit, or a frame that follows is cut up as junk.
 */
#include "sim/Wire.h"

#include <algorithm>

namespace torvisim {

namespace {
constexpr std::uint16_t REFLECTED_POLYNOMIAL = 0xA001;
}

std::uint16_t Crc16Arc(const std::uint8_t* data, std::size_t size)
{
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // Read before the shift, which drops this bit. For a single byte 0x01 the first round
            // gives 0xA001 and the second 0x5000 ^ 0xA001 = 0xF001.
            const bool lowBitSet = (crc & 1u) != 0;
            crc = static_cast<std::uint16_t>(crc >> 1);
            if (lowBitSet)
                crc ^= REFLECTED_POLYNOMIAL;
        }
    }
    return crc;
}

// All 67 bytes must match, index and CRC included. Such a frame is not judged by its CRC, so
// ValidFrameAt() asks for it separately.
bool IsEndFrame(const std::uint8_t* frame)
{
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
        if (frame[i] != END_FRAME_FILL)
            return false;
    }
    return true;
}

bool HasValidCrc(const std::uint8_t* frame)
{
    // The low byte comes first: 0x3D followed by 0xBB is 0xBB3D.
    const std::uint16_t sent =
        static_cast<std::uint16_t>(frame[CRC_OFFSET] | (frame[CRC_OFFSET + 1] << 8));
    return Crc16Arc(frame, CRC_OFFSET) == sent;
}

std::size_t RxBuffer::Append(const std::uint8_t* data, std::size_t size, TimePoint arrival)
{
    const std::size_t taken = std::min(size, Free());
    std::copy(data, data + taken, m_Bytes.begin() + m_Size);
    std::fill(m_Arrivals.begin() + m_Size, m_Arrivals.begin() + m_Size + taken, arrival);
    m_Size += taken;
    return taken;
}

void RxBuffer::Consume(std::size_t count)
{
    count = std::min(count, m_Size);
    std::copy(m_Bytes.begin() + count, m_Bytes.begin() + m_Size, m_Bytes.begin());
    std::copy(m_Arrivals.begin() + count, m_Arrivals.begin() + m_Size, m_Arrivals.begin());
    m_Size -= count;
}

std::size_t Decoder::Feed(const std::uint8_t* data, std::size_t size, TimePoint arrival)
{
    return m_Buffer.Append(data, size, arrival);
}

void Decoder::MarkAnswered()
{
    // In the other phases this does nothing, so an answer cannot pull the line out of a transfer.
    if (m_Phase == LinePhase::Listening)
        m_Phase = LinePhase::Answered;
}

std::optional<TimePoint> Decoder::Deadline() const
{
    if (m_Buffer.Empty())
        return std::nullopt;
    return m_Buffer.FirstArrival() + STALE_AFTER;
}

std::optional<Unit> Decoder::Next(TimePoint now)
{
    if (m_Buffer.Empty())
        return std::nullopt;
    switch (m_Phase) {
    case LinePhase::Listening:
        return NextListening(now);
    case LinePhase::Answered:
        return NextAnswered(now);
    case LinePhase::Transfer:
        return NextTransfer(now);
    }
    return std::nullopt;
}

Decoder::Match Decoder::ConnectMatchAt(std::size_t offset) const
{
    // `offset` must not exceed Size(), or the subtraction wraps. A buffer that ends in "Fla" gives
    // Partial at the 'F', since the rest may still come.
    const std::size_t available = m_Buffer.Size() - offset;
    const std::size_t compared = std::min(available, CONNECT_REQUEST_SIZE);
    for (std::size_t i = 0; i < compared; ++i) {
        if (m_Buffer[offset + i] != static_cast<std::uint8_t>(CONNECT_REQUEST[i]))
            return Match::None;
    }
    return compared == CONNECT_REQUEST_SIZE ? Match::Full : Match::Partial;
}

bool Decoder::ValidFrameAt(std::size_t offset) const
{
    if (m_Buffer.Size() < offset + FRAME_SIZE)
        return false;
    const std::uint8_t* frame = m_Buffer.Data() + offset;
    return IsEndFrame(frame) || HasValidCrc(frame);
}

bool Decoder::Stale(TimePoint now) const
{
    return !m_Buffer.Empty() && now >= m_Buffer.FirstArrival() + STALE_AFTER;
}

std::optional<Unit> Decoder::NextListening(TimePoint now)
{
    const Match match = ConnectMatchAt(0);
    if (match == Match::Full)
        return Take(UnitKind::ConnectRequest, CONNECT_REQUEST_SIZE);
    if (match == Match::Partial) {
        if (Stale(now))
            return Take(UnitKind::Junk, m_Buffer.Size());
        return std::nullopt;
    }
    std::size_t skip = 1;
    // Junk reaches up to the next place where a request could start: "abFla" gives "ab" and keeps
    // "Fla".
    while (skip < m_Buffer.Size() && ConnectMatchAt(skip) == Match::None)
        ++skip;
    return Take(UnitKind::Junk, skip);
}

std::optional<Unit> Decoder::NextAnswered(TimePoint now)
{
    const Match match = ConnectMatchAt(0);
    if (match == Match::Full) {
        if (ValidFrameAt(0))
            return TakeFrame();
        return Take(UnitKind::ConnectRequest, CONNECT_REQUEST_SIZE);
    }
    if (match == Match::Partial) {
        if (Stale(now))
            return Take(UnitKind::Junk, m_Buffer.Size());
        return std::nullopt;
    }
    return FrameOrWait(now);
}

std::optional<Unit> Decoder::FrameOrWait(TimePoint now)
{
    if (m_Buffer.Size() >= FRAME_SIZE)
        return TakeFrame();
    if (Stale(now))
        return Take(UnitKind::Junk, m_Buffer.Size());
    return std::nullopt;
}

std::optional<Unit> Decoder::NextTransfer(TimePoint now)
{
    if (m_Buffer.Size() < FRAME_SIZE) {
        if (!Stale(now))
            return std::nullopt;
        // Fewer than 67 bytes came in time, so a request in front is the host starting over; bytes
        // behind it stay buffered.
        if (ConnectMatchAt(0) == Match::Full)
            return TakeRestart();
        return Take(UnitKind::Junk, m_Buffer.Size());
    }
    if (ValidFrameAt(0))
        return TakeFrame();
    if (ConnectMatchAt(0) == Match::Full)
        return TakeRestart();
    // A frame has to fit whole behind the offset. With 100 bytes buffered the limit is min(66, 33)
    // = 33; with exactly 67 it is 0 and the loop does not run.
    const std::size_t lastOffset = std::min(FRAME_SIZE - 1, m_Buffer.Size() - FRAME_SIZE);
    for (std::size_t offset = 1; offset <= lastOffset; ++offset) {
        if (ValidFrameAt(offset))
            return Take(UnitKind::Junk, offset);
    }
    return TakeFrame();
}

Unit Decoder::Take(UnitKind kind, std::size_t size)
{
    Unit unit;
    unit.kind = kind;
    // Read before Consume(), which shifts the arrival times.
    unit.firstArrival = m_Buffer.FirstArrival();
    unit.bytes.assign(m_Buffer.Data(), m_Buffer.Data() + size);
    m_Buffer.Consume(size);
    return unit;
}

Unit Decoder::TakeFrame()
{
    Unit unit = Take(UnitKind::Frame, FRAME_SIZE);
    // A frame with a bad CRC leads to Transfer as well; only an end frame leads back to Listening.
    m_Phase = IsEndFrame(unit.bytes.data()) ? LinePhase::Listening : LinePhase::Transfer;
    return unit;
}

Unit Decoder::TakeRestart()
{
    m_Phase = LinePhase::Listening;
    return Take(UnitKind::ConnectRequest, CONNECT_REQUEST_SIZE);
}

}  // namespace torvisim
