// The host's serial port, chip to host: when the bytes that have crossed
// the line reach the host's read().
//  - Fifo: a UART with a receive FIFO hands its bytes over once it holds 8,
//    or once the line has been idle for 4 character times.
//  - Bytewise: every byte as soon as its stop bit ends.
//  - UsbAdapter: all it holds, every 16 ms.
// Times are the chip's cycles.
#ifndef TORVI_CHIP_PORT_MODEL_H
#define TORVI_CHIP_PORT_MODEL_H

#include <cstdint>
#include <string>
#include <vector>

#include "Atmega8.h"

enum class HostPortKind { Fifo, Bytewise, UsbAdapter };

const char* PortName(HostPortKind kind);
bool PortFromName(const std::string& name, HostPortKind& kind);

// Bytes the port hands over together.
struct Handover {
    std::uint64_t at = 0;
    std::vector<SentByte> bytes;
};

class PortModel {
public:
    static constexpr unsigned FIFO_TRIGGER = 8;
    static constexpr unsigned FIFO_IDLE_CHARACTERS = 4;
    static constexpr unsigned USB_TICK_US = 16000;

    explicit PortModel(HostPortKind kind);

    // A byte whose stop bit has ended, in the order they end.
    void Arrived(const SentByte& byte);
    // What the port has handed over by `now`, in order.
    std::vector<Handover> Due(std::uint64_t now);

private:
    void HandOver(std::uint64_t at, std::vector<Handover>& out);

    HostPortKind m_Kind;
    std::uint64_t m_Character;  // one character at 2400 baud, in cycles
    std::uint64_t m_UsbTick;
    std::vector<SentByte> m_Held;
    std::vector<Handover> m_Ready;
};

#endif
