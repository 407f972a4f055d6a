/*
 * Queues the host's bytes with a computed arrival time and hands them out once it has come.
 * Arrive() judges garbling by what Look() last recorded, so a look has to come before the arrival
 * it should affect.
 */
#include "sim/InboundWire.h"

#include <algorithm>

namespace torvisim {

InboundWire::InboundWire(bool wireTime)
    : m_CharacterTime(wireTime ? Clock::duration(CHARACTER_TIME) : Clock::duration::zero())
{}

void InboundWire::Written(const std::uint8_t* data, std::size_t size, TimePoint at)
{
    const std::size_t taken = std::min(size, Free());
    for (std::size_t i = 0; i < taken; ++i) {
        // A byte starts once the one before it has left the line.
        m_LineFreeAt = std::max(at, m_LineFreeAt) + m_CharacterTime;
        // On an idle line, two bytes written together arrive after one and two character times.
        m_Bytes.push_back({data[i], at, m_LineFreeAt});
    }
}

void InboundWire::Look(bool matchesDevice, TimePoint at)
{
    if (matchesDevice) {
        m_ChangedSince.reset();
    } else if (!m_ChangedSince) {
        // Keeps the first sighting; moving it on later looks would shorten the time held against
        // GRACE.
        m_ChangedSince = at;
    }
}

std::optional<TimePoint> InboundWire::NextArrival() const
{
    if (m_Bytes.empty())
        return std::nullopt;
    return m_Bytes.front().arrival;
}

std::optional<Arrival> InboundWire::Arrive(TimePoint now)
{
    if (m_Bytes.empty() || m_Bytes.front().arrival > now)
        return std::nullopt;
    const OnItsWay next = m_Bytes.front();
    m_Bytes.pop_front();
    Arrival arrival {next.byte, next.arrival, false};
    if (m_ChangedSince &&
        (*m_ChangedSince <= next.written || *m_ChangedSince + GRACE < next.arrival)) {
        arrival.byte ^= GARBLE;
        arrival.garbled = true;
    }
    return arrival;
}

}  // namespace torvisim
