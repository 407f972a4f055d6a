#include "Atmega8.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <avr_flash.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_cycle_timers.h>
#include <sim_elf.h>
#include <sim_interrupts.h>
#include <sim_io.h>
#include <sim_time.h>

namespace {

// Data-space addresses and bits of the ATmega8's registers.
constexpr std::uint16_t UBRRL = 0x29, UCSRB = 0x2A, UCSRA = 0x2B, UBRRH_UCSRC = 0x40;
constexpr std::uint16_t SPMCR = 0x57, GICR = 0x5B;
constexpr std::uint8_t U2X = 1 << 1, DOR = 1 << 3, UDRE = 1 << 5;       // UCSRA
constexpr std::uint8_t UCSZ2 = 1 << 2, TXEN = 1 << 3, RXEN = 1 << 4;    // UCSRB
constexpr std::uint8_t URSEL = 1 << 7, UMSEL = 1 << 6;                  // UCSRC
constexpr std::uint8_t IVCE = 1 << 0, IVSEL = 1 << 1;                   // GICR
constexpr std::uint8_t SPMEN = 1 << 0, PGERS = 1 << 1, PGWRT = 1 << 2;  // SPMCR
constexpr std::uint8_t RWWSRE = 1 << 4, RWWSB = 1 << 6;
// High fuse.
constexpr std::uint8_t BOOTRST = 1 << 0;

constexpr double BAUD_RATE = 2400;
constexpr double BAUD_TOLERANCE = 0.04;
// The datasheet's page erase and page write time, tWD_FLASH: 3.7 to 4.5 ms.
constexpr std::uint32_t PAGE_WRITE_US = 4500;
// Two characters in the receive buffer; a third waits in the shift register.
constexpr unsigned RECEIVE_BUFFER = 2;
// How often a byte in the shift register looks for room in the buffer.
constexpr std::uint64_t SETTLE_CYCLES = 64;

// simavr's messages, kept for the chip they are about (elf loading logs
// without one).
std::mutex g_MessagesLock;
std::vector<std::pair<const avr_t*, std::string>> g_Messages;

void KeepMessage(avr_t* avr, const int level, const char* format, va_list arguments)
{
    if (level > LOG_WARNING)
        return;
    char text[512];
    vsnprintf(text, sizeof text, format, arguments);
    std::lock_guard<std::mutex> lock(g_MessagesLock);
    g_Messages.emplace_back(avr, text);
}

void NoSleep(avr_t*, avr_cycle_count_t)
{}

avr_io_t* FindModule(avr_t* avr, const char* kind)
{
    for (avr_io_t* io = avr->io_port; io; io = io->next) {
        if (std::strcmp(io->kind, kind) == 0)
            return io;
    }
    return nullptr;
}

void FreeFirmware(elf_firmware_t& firmware)
{
    std::free(firmware.flash);
    std::free(firmware.eeprom);
    std::free(firmware.fuse);
    std::free(firmware.lockbits);
    for (std::uint32_t i = 0; i < firmware.symbolcount; ++i)
        std::free(firmware.symbol[i]);
    std::free(firmware.symbol);
    firmware = elf_firmware_t {};
}

bool ReadElf(const std::string& path, elf_firmware_t& firmware, std::string& error)
{
    firmware = elf_firmware_t {};
    if (elf_read_firmware(path.c_str(), &firmware) != 0 || !firmware.flash) {
        FreeFirmware(firmware);
        error = "cannot read the ELF file " + path;
        return false;
    }
    return true;
}

// The start of the boot section that the high fuse's BOOTSZ bits give:
// 1024, 512, 256 or 128 words below the end of the flash.
std::uint32_t BootSectionStart(std::uint8_t highFuse)
{
    const unsigned bootSize = (highFuse >> 1) & 3;
    const std::uint32_t words[] = {1024, 512, 256, 128};
    return Atmega8::FLASH_SIZE - 2 * words[bootSize];
}

}  // namespace

struct Atmega8::SpmWatch {
    avr_io_t io {};  // first: simavr hands its address to SpmSeen
    Atmega8* chip = nullptr;
};

Atmega8::Atmega8()
{
    static std::once_flag loggerSet;
    std::call_once(loggerSet, [] { avr_global_logger_set(KeepMessage); });
    m_Avr = avr_make_mcu_by_name("atmega8");
    avr_init(m_Avr);
    m_Avr->frequency = FREQUENCY;
    m_Avr->log = LOG_WARNING;
    // Time is paced by the caller; a sleeping chip only skips cycles.
    m_Avr->sleep = NoSleep;
    Correct();
}

Atmega8::~Atmega8()
{
    avr_terminate(m_Avr);
    std::free(m_Avr);
}

void Atmega8::Correct()
{
    CorrectUart();

    // simavr's interrupts always jump to the vectors from address 0; with
    // IVSEL set the datasheet puts them at the start of the boot section.
    WatchWrite(GICR, GicrWritten);
    avr_irq_register_notify(avr_get_interrupt_irq(m_Avr, AVR_INT_ANY) + AVR_INT_IRQ_RUNNING,
                            InterruptRunning, this);

    // simavr erases and writes a page in no time and clears SPMEN at once;
    // the datasheet takes 4.5 ms with SPMEN and RWWSB set. An I/O module
    // registered last is asked first about each SPM instruction.
    m_SpmWatch = std::make_unique<SpmWatch>();
    m_SpmWatch->io.kind = "torvi-spm-timing";
    m_SpmWatch->io.ioctl = SpmSeen;
    m_SpmWatch->chip = this;
    avr_register_io(m_Avr, &m_SpmWatch->io);

    avr_irq_register_notify(avr_io_getirq(m_Avr, AVR_IOCTL_IOPORT_GETIRQ('B'), LED_PIN), LedChanged,
                            this);
}

void Atmega8::CorrectUart()
{
    m_Uart = reinterpret_cast<avr_uart_t*>(FindModule(m_Avr, "uart"));
    // No console output and no sleeping while the firmware polls.
    std::uint32_t flags = 0;
    avr_ioctl(m_Avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(m_Avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            UartOutput, this);
    // simavr turns the transmitter on at reset, for its console, and puts
    // UCSRC's reset value where UBRRH is; the datasheet's UCSRB is 0 and
    // UBRRH 0.
    m_Avr->data[UCSRB] = 0;
    m_Avr->data[UBRRH_UCSRC] = 0;
    // On the ATmega8, UBRRH and UCSRC share an address and a write with
    // URSEL set is meant for UCSRC; simavr takes every write there for both
    // (so setting 8N1 makes UBRRH 6). Its byte time counts a parity bit
    // that 8N1 does not have: 11 bits, not 10. The harness keeps the two
    // registers apart and sets the byte time after every write that
    // changes it.
    WatchWrite(UBRRH_UCSRC, UbrrhOrUcsrcWritten);
    WatchWrite(UBRRL, UartRegisterWritten);
    WatchWrite(UCSRA, UartRegisterWritten);
    WatchWrite(UCSRB, UcsrbWritten);
    UpdateUartTiming();
}

// simavr calls every watcher of an address in turn; a watcher stores the
// value itself only where no module of simavr watches the address.
void Atmega8::WatchWrite(std::uint16_t address,
                         void (*watch)(avr_t*, std::uint16_t, std::uint8_t, void*))
{
    avr_register_io_write(m_Avr, address, watch, this);
}

void Atmega8::UbrrhOrUcsrcWritten(avr_t* avr, std::uint16_t address, std::uint8_t value, void* self)
{
    auto& chip = *static_cast<Atmega8*>(self);
    if (value & URSEL) {
        chip.m_Ucsrc = value;
    } else {
        chip.m_Ubrrh = value & 0x0F;
        avr->data[address] = chip.m_Ubrrh;
    }
    chip.UpdateUartTiming();
}

void Atmega8::UartRegisterWritten(avr_t*, std::uint16_t, std::uint8_t, void* self)
{
    static_cast<Atmega8*>(self)->UpdateUartTiming();
}

// simavr clears UDRE when the transmitter is turned off and leaves it clear
// when it is turned on again, so that a program that polls UDRE after the
// boot loader closed the UART would wait for ever; the datasheet's UDRE
// shows an empty transmit buffer whether the transmitter is on or not.
void Atmega8::UcsrbWritten(avr_t* avr, std::uint16_t address, std::uint8_t value, void* self)
{
    auto& chip = *static_cast<Atmega8*>(self);
    const bool on = (value & TXEN) != 0;
    if (on && !chip.m_TransmitterOn)
        avr->data[UCSRA] |= UDRE;
    chip.m_TransmitterOn = on;
    UartRegisterWritten(avr, address, value, self);
}

void Atmega8::UpdateUartTiming()
{
    if (m_Uart)
        m_Uart->cycles_per_byte = CharacterCycles();
}

std::uint64_t Atmega8::CharacterCycles() const
{
    const unsigned ubrr = m_Avr->data[UBRRL] | unsigned(m_Ubrrh) << 8;
    const std::uint64_t cyclesPerBit = (ubrr + 1) * ((m_Avr->data[UCSRA] & U2X) ? 8 : 16);
    const unsigned dataBits =
        5 + ((m_Ucsrc >> 1) & 3) + ((m_Avr->data[UCSRB] & UCSZ2) ? 4 : 0);  // 9 at most
    const unsigned parityBits = ((m_Ucsrc >> 4) & 3) ? 1 : 0;
    const unsigned stopBits = (m_Ucsrc & (1 << 3)) ? 2 : 1;
    return cyclesPerBit * (1 + std::min(dataBits, 9u) + parityBits + stopBits);
}

bool Atmega8::UartAt2400Baud8N1() const
{
    const unsigned ubrr = m_Avr->data[UBRRL] | unsigned(m_Ubrrh) << 8;
    const double divisor = (m_Avr->data[UCSRA] & U2X) ? 8 : 16;
    const double baud = FREQUENCY / (divisor * (ubrr + 1));
    const bool eightDataBits = ((m_Ucsrc >> 1) & 3) == 3 && !(m_Avr->data[UCSRB] & UCSZ2);
    const bool noParity = ((m_Ucsrc >> 4) & 3) == 0;
    const bool asynchronous = !(m_Ucsrc & UMSEL);
    return std::fabs(baud / BAUD_RATE - 1) <= BAUD_TOLERANCE && eightDataBits && noParity &&
           asynchronous;
}

// IVSEL changes only in the four cycles after a write of IVCE.
void Atmega8::GicrWritten(avr_t* avr, std::uint16_t address, std::uint8_t value, void* self)
{
    auto& chip = *static_cast<Atmega8*>(self);
    if (value & IVCE) {
        chip.m_IvceSet = true;
        chip.m_IvceCycle = avr->cycle;
    } else if (chip.m_IvceSet && avr->cycle - chip.m_IvceCycle <= 4) {
        chip.m_VectorsInBootSection = (value & IVSEL) != 0;
        chip.m_IvceSet = false;
    }
    avr->data[address] = (value & ~(IVCE | IVSEL)) | (chip.m_VectorsInBootSection ? IVSEL : 0);
}

// Raised as an interrupt's handler is entered, with simavr's PC on its
// vector from address 0 (and at RETI, with another PC).
void Atmega8::InterruptRunning(avr_irq_t*, std::uint32_t vector, void* self)
{
    auto& chip = *static_cast<Atmega8*>(self);
    avr_t* avr = chip.m_Avr;
    if (chip.m_VectorsInBootSection && vector != 0 && avr->pc == vector * avr->vector_size)
        avr->pc += chip.m_BootStart;
}

bool Atmega8::LoadBootLoader(const std::string& elfPath, std::string& error)
{
    elf_firmware_t firmware;
    if (!ReadElf(elfPath, firmware, error))
        return false;
    avr_load_firmware(m_Avr, &firmware);
    m_Avr->frequency = FREQUENCY;
    m_Avr->codeend = m_Avr->flashend;
    const bool hasFuses = firmware.fuse && firmware.fusesize >= 2;
    FreeFirmware(firmware);
    if (!hasFuses) {
        error = elfPath + " holds no fuse bytes";
        return false;
    }
    // simavr starts at address 0 whatever the fuses say. A programmed
    // BOOTRST moves the reset vector to the start of the boot section.
    m_BootStart = BootSectionStart(m_Avr->fuse[1]);
    m_Avr->reset_pc = (m_Avr->fuse[1] & BOOTRST) ? 0 : m_BootStart;
    m_Avr->pc = m_Avr->reset_pc;
    return true;
}

bool Atmega8::LoadApplication(const std::string& elfPath, std::string& error)
{
    elf_firmware_t firmware;
    if (!ReadElf(elfPath, firmware, error))
        return false;
    const bool fits = firmware.flashbase + firmware.flashsize <= m_BootStart;
    if (fits)
        std::memcpy(m_Avr->flash + firmware.flashbase, firmware.flash, firmware.flashsize);
    FreeFirmware(firmware);
    if (!fits)
        error = elfPath + " does not fit below the boot section";
    return fits;
}

std::uint64_t Atmega8::Cycle() const
{
    return m_Avr->cycle;
}

bool Atmega8::Crashed() const
{
    return m_Avr->state == cpu_Crashed || m_Avr->state == cpu_Done;
}

avr_cycle_count_t Atmega8::Pace(avr_t*, avr_cycle_count_t, void*)
{
    return 0;
}

// A timer at `cycle` keeps a sleeping chip from skipping past it.
void Atmega8::RunUntil(std::uint64_t cycle)
{
    if (cycle <= m_Avr->cycle)
        return;
    avr_cycle_timer_cancel(m_Avr, Pace, this);
    avr_cycle_timer_register(m_Avr, cycle - m_Avr->cycle, Pace, this);
    while (m_Avr->cycle < cycle && !Crashed()) {
        m_Avr->run(m_Avr);
        if (!m_ApplicationStart && m_Avr->pc < m_BootStart)
            m_ApplicationStart = m_Avr->cycle;
    }
}

void Atmega8::Receive(std::uint8_t value, std::uint64_t end, bool garbled)
{
    end = std::max(end, m_Avr->cycle + 1);
    m_Incoming.push_back({value, end, garbled});
    if (!m_DeliveryArmed) {
        m_DeliveryArmed = true;
        avr_cycle_timer_register(m_Avr, end - m_Avr->cycle, DeliverDue, this);
    }
}

avr_cycle_count_t Atmega8::DeliverDue(avr_t*, avr_cycle_count_t when, void* self)
{
    auto& chip = *static_cast<Atmega8*>(self);
    while (!chip.m_Incoming.empty() && chip.m_Incoming.front().end <= when) {
        chip.Arrive(chip.m_Incoming.front());
        chip.m_Incoming.pop_front();
    }
    chip.m_DeliveryArmed = !chip.m_Incoming.empty();
    return chip.m_DeliveryArmed ? chip.m_Incoming.front().end : 0;
}

// The byte's stop bit has ended. A byte at the wrong rate comes out with
// wrong bits and misses its stop bit: a framing error.
void Atmega8::Arrive(const Incoming& byte)
{
    std::uint16_t value = byte.value;
    if (byte.garbled || !UartAt2400Baud8N1()) {
        value = std::uint8_t(~byte.value) | UART_INPUT_FE;
        ++m_Received.garbled;
    }
    if (!(m_Avr->data[UCSRB] & RXEN)) {
        ++m_Received.receiverOff;
        return;
    }
    MoveShiftRegisterIntoBuffer();
    if (!m_ShiftRegister && UnreadBytes() < RECEIVE_BUFFER) {
        PutIntoReceiveBuffer(value);
        return;
    }
    // The buffer is full: the byte waits in the shift register. One that
    // waits there already is overwritten, a data overrun.
    if (m_ShiftRegister) {
        ++m_Received.overruns;
        m_Avr->data[UCSRA] |= DOR;
    }
    m_ShiftRegister = value;
    if (!m_SettleArmed) {
        m_SettleArmed = true;
        avr_cycle_timer_register(m_Avr, SETTLE_CYCLES, SettleShiftRegister, this);
    }
}

avr_cycle_count_t Atmega8::SettleShiftRegister(avr_t*, avr_cycle_count_t when, void* self)
{
    auto& chip = *static_cast<Atmega8*>(self);
    chip.MoveShiftRegisterIntoBuffer();
    chip.m_SettleArmed = chip.m_ShiftRegister.has_value();
    return chip.m_SettleArmed ? when + SETTLE_CYCLES : 0;
}

void Atmega8::MoveShiftRegisterIntoBuffer()
{
    if (m_ShiftRegister && UnreadBytes() < RECEIVE_BUFFER) {
        PutIntoReceiveBuffer(*m_ShiftRegister);
        m_ShiftRegister.reset();
    }
}

// simavr's receiver raises RXC only a byte time after a byte is handed to
// it, as if the byte only began then; the harness hands each byte over at
// the end of its stop bit, so it makes that delay a single cycle.
void Atmega8::PutIntoReceiveBuffer(std::uint16_t value)
{
    const avr_cycle_count_t byteTime = m_Uart->cycles_per_byte;
    m_Uart->cycles_per_byte = 1;
    avr_raise_irq(avr_io_getirq(m_Avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT), value);
    m_Uart->cycles_per_byte = byteTime;
    ++m_Received.delivered;
}

unsigned Atmega8::UnreadBytes() const
{
    const unsigned size = uart_fifo_fifo_size;
    return (m_Uart->input.write + size - m_Uart->input.read) & (size - 1);
}

void Atmega8::UartOutput(avr_irq_t*, std::uint32_t value, void* self)
{
    static_cast<Atmega8*>(self)->Transmitted(std::uint8_t(value));
}

// The byte goes into the shift register as soon as the byte before it has
// left.
void Atmega8::Transmitted(std::uint8_t value)
{
    SentByte byte;
    byte.value = value;
    byte.start = std::max(m_Avr->cycle, m_TransmitterFreeAt);
    byte.end = byte.start + CharacterCycles();
    byte.garbled = !UartAt2400Baud8N1();
    m_TransmitterFreeAt = byte.end;
    m_Sent.push_back(byte);
}

std::vector<SentByte> Atmega8::TakeSent()
{
    return std::exchange(m_Sent, {});
}

int Atmega8::SpmSeen(avr_io_t* io, std::uint32_t control, void*)
{
    if (control == AVR_IOCTL_FLASH_SPM)
        reinterpret_cast<SpmWatch*>(io)->chip->OnSpm();
    return -1;  // simavr's flash module carries the instruction out
}

// Called as the SPM instruction runs; the timers act once it has.
void Atmega8::OnSpm()
{
    const std::uint8_t command = m_Avr->data[SPMCR];
    if (!(command & SPMEN))
        return;
    if (command & (PGERS | PGWRT))
        avr_cycle_timer_register(m_Avr, 1, SpmStarted, this);
    else if (command & RWWSRE)
        avr_cycle_timer_register(m_Avr, 1, SpmRwwEnabled, this);
}

avr_cycle_count_t Atmega8::SpmStarted(avr_t* avr, avr_cycle_count_t, void* self)
{
    avr->data[SPMCR] |= SPMEN | RWWSB;
    avr_cycle_timer_register(avr, avr_usec_to_cycles(avr, PAGE_WRITE_US), SpmDone, self);
    return 0;
}

avr_cycle_count_t Atmega8::SpmDone(avr_t* avr, avr_cycle_count_t, void*)
{
    avr->data[SPMCR] &= ~(SPMEN | PGERS | PGWRT);
    return 0;
}

avr_cycle_count_t Atmega8::SpmRwwEnabled(avr_t* avr, avr_cycle_count_t, void*)
{
    avr->data[SPMCR] &= ~RWWSB;
    return 0;
}

void Atmega8::LedChanged(avr_irq_t*, std::uint32_t, void* self)
{
    auto& chip = *static_cast<Atmega8*>(self);
    chip.m_LedChanges.push_back(chip.m_Avr->cycle);
}

std::vector<std::uint8_t> Atmega8::Flash() const
{
    return std::vector<std::uint8_t>(m_Avr->flash, m_Avr->flash + FLASH_SIZE);
}

std::vector<std::string> Atmega8::Complaints() const
{
    std::vector<std::string> complaints;
    std::lock_guard<std::mutex> lock(g_MessagesLock);
    for (const auto& message : g_Messages) {
        if (message.first == m_Avr)
            complaints.push_back(message.second);
    }
    return complaints;
}
