/*
 * Decides in simulated cycles when bytes leave the port. Arrived collects them in m_Held, a
 * handover moves them all to m_Ready under one time, and Due empties m_Ready for its caller. A
 * timeout runs from the last held byte and is noticed by whichever comes first, a later byte or a
 * call of Due.
 */
#include "PortModel.h"

#include <utility>

namespace {
constexpr std::uint64_t CHARACTER_BITS = 10;
constexpr std::uint64_t BAUD_RATE = 2400;
}  // namespace

const char* PortName(HostPortKind kind)
{
    switch (kind) {
    case HostPortKind::Fifo:
        return "fifo";
    case HostPortKind::Bytewise:
        return "bytewise";
    case HostPortKind::UsbAdapter:
        return "usb";
    }
    return "?";
}

bool PortFromName(const std::string& name, HostPortKind& kind)
{
    for (HostPortKind candidate :
         {HostPortKind::Fifo, HostPortKind::Bytewise, HostPortKind::UsbAdapter}) {
        if (name == PortName(candidate)) {
            kind = candidate;
            return true;
        }
    }
    return false;
}

PortModel::PortModel(HostPortKind kind)
    : m_Kind(kind),
      m_Character(Atmega8::FREQUENCY * CHARACTER_BITS / BAUD_RATE),
      m_UsbTick(std::uint64_t(Atmega8::FREQUENCY) * USB_TICK_US / 1000000)
{}

void PortModel::HandOver(std::uint64_t at, std::vector<Handover>& out)
{
    if (m_Held.empty())
        return;
    out.push_back({at, std::exchange(m_Held, {})});
}

void PortModel::Arrived(const SentByte& byte)
{
    // The old bytes go out at their timeout, without the new one: ends 5 characters apart are
    // split, 4 apart are not.
    if (m_Kind == HostPortKind::Fifo && !m_Held.empty() &&
        byte.end > m_Held.back().end + FIFO_IDLE_CHARACTERS * m_Character)
        HandOver(m_Held.back().end + FIFO_IDLE_CHARACTERS * m_Character, m_Ready);
    // With a tick of T, a byte ending at 2.5T leaves at 3T, but one ending at exactly 3T waits
    // until 4T.
    if (m_Kind == HostPortKind::UsbAdapter && !m_Held.empty() &&
        byte.end / m_UsbTick > m_Held.back().end / m_UsbTick)
        HandOver((m_Held.back().end / m_UsbTick + 1) * m_UsbTick, m_Ready);
    m_Held.push_back(byte);
    if (m_Kind == HostPortKind::Bytewise ||
        (m_Kind == HostPortKind::Fifo && m_Held.size() >= FIFO_TRIGGER))
        HandOver(byte.end, m_Ready);
}

std::vector<Handover> PortModel::Due(std::uint64_t now)
{
    if (!m_Held.empty()) {
        const std::uint64_t last = m_Held.back().end;
        // Not due unless a port kind sets an earlier time.
        std::uint64_t at = now + 1;
        if (m_Kind == HostPortKind::Fifo)
            at = last + FIFO_IDLE_CHARACTERS * m_Character;
        else if (m_Kind == HostPortKind::UsbAdapter)
            at = (last / m_UsbTick + 1) * m_UsbTick;
        if (at <= now)
            HandOver(at, m_Ready);
    }
    return std::exchange(m_Ready, {});
}
