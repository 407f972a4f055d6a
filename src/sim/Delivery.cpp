/*
 * Times the device's output towards the host. NextRelease() tells when the front may go, Due()
 * collects the bytes for that moment, and Sent() records how many the write took. Sent() has to
 * follow the write before NextRelease() is asked again, because m_Last and m_LineFull shift what
 * comes next.
 */
#include "sim/Delivery.h"

#include <algorithm>

namespace torvisim {

// A chunk period wins over a byte gap, but the gap still spaces the due times within the chunks.
Delivery::Delivery(const Options& options)
    : m_Mode(options.chunkPeriodMs > 0 ? Mode::Chunked
             : options.byteGapUs > 0   ? Mode::Bytewise
                                       : Mode::Whole),
      m_Gap(options.byteGapUs),
      m_Period(options.chunkPeriodMs)
{}

TimePoint Delivery::NextDue(TimePoint at) const
{
    if (!m_Last)
        return at;
    return std::max(at, *m_Last + m_Gap);
}

TimePoint Delivery::Release(TimePoint due) const
{
    if (m_Mode != Mode::Chunked || due <= m_Origin)
        return due;
    const Clock::duration period = m_Period;
    // Rounds up to a tick: with a 16 ms period, 20 ms after the origin becomes 32, while exactly
    // 32 stays.
    const TimePoint tick = m_Origin + (due - m_Origin) / period * period;
    return tick == due ? due : tick + m_Period;
}

std::optional<TimePoint> Delivery::NextRelease(const OutputQueue& outputs) const
{
    if (outputs.Empty())
        return std::nullopt;
    const Output& front = outputs.Front();
    if (front.kind == OutputKind::LineClose)
        return front.at;
    if (m_LineFull)
        return std::nullopt;
    return Release(NextDue(front.at));
}

Batch Delivery::Due(const OutputQueue& outputs, TimePoint now) const
{
    const Output& front = outputs.Front();
    switch (m_Mode) {
    case Mode::Whole:
        return {front.bytes, std::vector<TimePoint>(front.bytes.size(), front.at)};
    case Mode::Bytewise:
        return {front.bytes.substr(0, 1), {NextDue(front.at)}};
    case Mode::Chunked:
        return DueTogether(outputs, now);
    }
    return {};
}

// The same test as NextRelease() byte by byte: the front's next byte always
// goes.
Batch Delivery::DueTogether(const OutputQueue& outputs, TimePoint now) const
{
    // The copy's m_Last advances byte by byte; the real one waits until Sent() knows what was
    // written.
    Delivery cursor = *this;
    Batch batch;
    for (std::size_t i = 0; i < outputs.Size(); ++i) {
        const Output& output = outputs[i];
        if (output.kind == OutputKind::LineClose)
            break;  // nothing goes out behind it
        for (char byte : output.bytes) {
            const TimePoint due = cursor.NextDue(output.at);
            if (cursor.Release(due) > now)
                return batch;
            batch.bytes += byte;
            batch.dues.push_back(due);
            cursor.m_Last = due;
        }
    }
    return batch;
}

void Delivery::Sent(const Batch& batch, std::size_t written, TimePoint after)
{
    if (written < batch.bytes.size())
        m_LineFull = true;  // the rest once the line takes more
    if (written == 0)
        return;
    if (m_Mode == Mode::Bytewise)
        m_Last = after;  // the gap counts from the write
    // The due time, not the write time, so that waiting for a tick does not stretch the spacing.
    if (m_Mode == Mode::Chunked)
        m_Last = batch.dues[written - 1];
}

}  // namespace torvisim
