// The TORVI's ATmega8 on simavr, running the boot loader from its ELF file,
// with simavr corrected where it departs from the datasheet in what the
// link depends on (each correction is described where it is made, in
// Atmega8.cpp):
//  - the reset vector in the boot section (fuses BOOTRST and BOOTSZ) and
//    the interrupt vectors there (IVSEL);
//  - the UART: 10 bits a byte for 8N1, UCSRC and UBRRH at one address
//    (URSEL), the transmitter off after reset, UDRE set when it is turned
//    on again, a receive buffer of two bytes and the shift register, with
//    data overrun beyond that;
//  - SPM: a page erase or write takes 4.5 ms, with SPMEN and RWWSB set.
// The chip does not run while the caller does not call RunUntil: simulated
// time is the caller's to pace.
#ifndef TORVI_CHIP_ATMEGA8_H
#define TORVI_CHIP_ATMEGA8_H

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct avr_t;
struct avr_irq_t;
struct avr_io_t;

// A byte the chip's UART put on the line: cycles of its start bit and of
// the end of its last stop bit.
struct SentByte {
    std::uint8_t value = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool garbled = false;  // the UART was not set for 2400 baud 8N1
};

// What the chip counted of the bytes the host sent it.
struct ReceiveCounts {
    unsigned delivered = 0;    // put into the UART's receive buffer
    unsigned garbled = 0;      // at the wrong rate or format, on either side
    unsigned overruns = 0;     // lost in a data overrun
    unsigned receiverOff = 0;  // lost: the receiver was not enabled
};

class Atmega8 {
public:
    // The chip's clock: the boot loader's crystal.
    static constexpr std::uint32_t FREQUENCY = TORVI_CHIP_F_CPU;
    static constexpr std::size_t FLASH_SIZE = 8192;
    static constexpr unsigned LED_PIN = 0;  // PB0, the sample application's

    Atmega8();
    ~Atmega8();
    Atmega8(const Atmega8&) = delete;
    Atmega8& operator=(const Atmega8&) = delete;

    // Loads the boot loader's ELF file: its code, fuses and lock byte; the
    // chip then starts at the reset vector that the fuses select.
    bool LoadBootLoader(const std::string& elfPath, std::string& error);
    // Puts an application's code from its ELF file into the flash, as a
    // chip flashed before.
    bool LoadApplication(const std::string& elfPath, std::string& error);

    std::uint64_t Cycle() const;
    // Runs the chip (or lets it sleep) until `cycle`.
    void RunUntil(std::uint64_t cycle);

    // A byte from the host whose stop bit ends at `end` (not before the
    // current cycle); `garbled` when the host's side was not 2400 8N1.
    void Receive(std::uint8_t value, std::uint64_t end, bool garbled);
    // The bytes the UART started sending since the last call.
    std::vector<SentByte> TakeSent();
    // The UART is set to 2400 baud within 4 %, 8 data bits, no parity.
    bool UartAt2400Baud8N1() const;
    // Cycles of one character of the UART as set (start, data, parity and
    // stop bits).
    std::uint64_t CharacterCycles() const;

    const ReceiveCounts& Received() const { return m_Received; }
    std::vector<std::uint8_t> Flash() const;
    // The first cycle at which the chip ran application code.
    std::optional<std::uint64_t> ApplicationStart() const { return m_ApplicationStart; }
    // Cycles at which the LED pin changed.
    const std::vector<std::uint64_t>& LedChanges() const { return m_LedChanges; }
    // simavr's errors and warnings about the chip, e.g. a bad instruction.
    std::vector<std::string> Complaints() const;
    bool Crashed() const;

private:
    struct Incoming {
        std::uint8_t value;
        std::uint64_t end;
        bool garbled;
    };

    void Correct();
    void CorrectUart();
    void WatchWrite(std::uint16_t address,
                    void (*watch)(avr_t*, std::uint16_t, std::uint8_t, void*));
    void UpdateUartTiming();
    void Arrive(const Incoming& byte);
    void MoveShiftRegisterIntoBuffer();
    void PutIntoReceiveBuffer(std::uint16_t value);
    unsigned UnreadBytes() const;
    void Transmitted(std::uint8_t value);
    void OnSpm();

    static void UbrrhOrUcsrcWritten(avr_t* avr, std::uint16_t address, std::uint8_t value,
                                    void* self);
    static void UartRegisterWritten(avr_t* avr, std::uint16_t address, std::uint8_t value,
                                    void* self);
    static void UcsrbWritten(avr_t* avr, std::uint16_t address, std::uint8_t value, void* self);
    static void GicrWritten(avr_t* avr, std::uint16_t address, std::uint8_t value, void* self);
    static void InterruptRunning(avr_irq_t* irq, std::uint32_t vector, void* self);
    static void UartOutput(avr_irq_t* irq, std::uint32_t value, void* self);
    static void LedChanged(avr_irq_t* irq, std::uint32_t value, void* self);
    static int SpmSeen(avr_io_t* io, std::uint32_t control, void* parameter);
    static std::uint64_t DeliverDue(avr_t* avr, std::uint64_t when, void* self);
    static std::uint64_t SettleShiftRegister(avr_t* avr, std::uint64_t when, void* self);
    static std::uint64_t SpmStarted(avr_t* avr, std::uint64_t when, void* self);
    static std::uint64_t SpmDone(avr_t* avr, std::uint64_t when, void* self);
    static std::uint64_t SpmRwwEnabled(avr_t* avr, std::uint64_t when, void* self);
    static std::uint64_t Pace(avr_t* avr, std::uint64_t when, void* self);

    avr_t* m_Avr = nullptr;
    struct avr_uart_t* m_Uart = nullptr;
    // The I/O module that sees each SPM instruction first.
    struct SpmWatch;
    std::unique_ptr<SpmWatch> m_SpmWatch;
    std::uint32_t m_BootStart = 0;

    // UBRRH and UCSRC share one address; URSEL tells which a write means.
    std::uint8_t m_Ubrrh = 0;
    std::uint8_t m_Ucsrc = 0x86;  // the reset value: 8N1
    bool m_VectorsInBootSection = false;
    std::uint64_t m_IvceCycle = 0;
    bool m_IvceSet = false;

    std::deque<Incoming> m_Incoming;
    bool m_DeliveryArmed = false;
    std::optional<std::uint16_t> m_ShiftRegister;
    bool m_SettleArmed = false;
    ReceiveCounts m_Received;

    std::uint64_t m_TransmitterFreeAt = 0;
    bool m_TransmitterOn = false;
    std::vector<SentByte> m_Sent;

    std::optional<std::uint64_t> m_ApplicationStart;
    std::vector<std::uint64_t> m_LedChanges;
};

#endif
