/*
 * Stores received bytes with their arrival times and cuts units off the front. Feed() just
 * buffers; Next() picks a handler by m_Phase, which either returns nothing to wait for more or
 * removes bytes through Take(). Taking a frame or a restart sets m_Phase too, so one call can
 * change how the bytes behind that unit are read, and a caller has to act on a unit before asking
 * for the next.
 */
#include "sim/Decoder.h"

#include <algorithm>

#include "sim/Frame.h"

namespace torvisim {

std::size_t Decoder::Feed(const std::uint8_t* data, std::size_t size, TimePoint arrival)
{
    return m_Buffer.Append(data, size, arrival);
}

void Decoder::MarkAnswered()
{
    // In Transfer an answer changes nothing; an end frame or a restart leads out of that phase.
    if (m_Phase == LinePhase::Listening)
        m_Phase = LinePhase::Answered;
}

std::optional<TimePoint> Decoder::Deadline(TimePoint now) const
{
    if (m_Buffer.Empty())
        return std::nullopt;
    std::optional<TimePoint> next;
    // A limit equal to `now` counts as passed, matching the >= in Stale() and Paused(); with both
    // passed the result is empty even while bytes wait.
    for (TimePoint t : {m_Buffer.FirstArrival() + STALE_AFTER, m_Buffer.LastArrival() + PAUSE}) {
        if (t > now && (!next || t < *next))
            next = t;
    }
    return next;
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
    const std::size_t available = m_Buffer.Size() - offset;
    // Near the end of the buffer fewer bytes are compared: "Fla" is Partial, "Flx" is None.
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

bool Decoder::Paused(TimePoint now) const
{
    return !m_Buffer.Empty() && now >= m_Buffer.LastArrival() + PAUSE;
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
    // With "abFl" buffered, two bytes go as junk and "Fl" stays as a possible request.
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
        // The rest of a frame that begins with "Flash" may still be coming.
        if (m_Buffer.Size() < FRAME_SIZE && !Paused(now))
            return std::nullopt;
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
    // The CRC is not tested: 67 bytes count as a frame even when damaged, and unless they are an
    // end frame, TakeFrame() starts the transfer.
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
        // Tested once stale, so that a frame of page 70 coming in byte by byte is not cut after
        // "Flash".
        if (ConnectMatchAt(0) == Match::Full)
            return TakeRestart();
        return Take(UnitKind::Junk, m_Buffer.Size());
    }
    if (ValidFrameAt(0))
        return TakeFrame();
    if (ConnectMatchAt(0) == Match::Full)
        return TakeRestart();
    return ShiftedFrameOrBadFrame(now);
}

// 67 buffered bytes that are no frame: junk before a valid frame further on,
// or, once no shifted frame can come any more, a frame with a bad CRC.
std::optional<Unit> Decoder::ShiftedFrameOrBadFrame(TimePoint now)
{
    // With 70 bytes buffered this is min(66, 3) = 3; offset 66 needs 133 bytes. The caller's size
    // check keeps the subtraction from wrapping.
    const std::size_t lastOffset = std::min(FRAME_SIZE - 1, m_Buffer.Size() - FRAME_SIZE);
    for (std::size_t offset = 1; offset <= lastOffset; ++offset) {
        if (ValidFrameAt(offset))
            return Take(UnitKind::Junk, offset);
    }
    if (lastOffset < FRAME_SIZE - 1 && !Paused(now))
        return std::nullopt;
    return TakeFrame();
}

Unit Decoder::Take(UnitKind kind, std::size_t size)
{
    Unit unit;
    unit.kind = kind;
    // The times are read before Consume() drops the bytes; `size` must be at least 1, or size - 1
    // wraps.
    unit.firstArrival = m_Buffer.FirstArrival();
    unit.lastArrival = m_Buffer.ArrivalOf(size - 1);
    unit.bytes.assign(m_Buffer.Data(), m_Buffer.Data() + size);
    m_Buffer.Consume(size);
    return unit;
}

Unit Decoder::TakeFrame()
{
    Unit unit = Take(UnitKind::Frame, FRAME_SIZE);
    m_Phase = IsEndFrame(unit.bytes.data()) ? LinePhase::Listening : LinePhase::Transfer;
    return unit;
}

Unit Decoder::TakeRestart()
{
    m_Phase = LinePhase::Listening;
    return Take(UnitKind::ConnectRequest, CONNECT_REQUEST_SIZE);
}

}  // namespace torvisim
