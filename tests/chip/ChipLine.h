// The serial line between a host and the simulated ATmega8: a
// pseudo-terminal whose slave the host opens, the chip's UART on the
// other end, and simulated time paced to the wall clock.
//
// Every byte takes 10 bit times at 2400 baud on the wire, each direction on
// its own wire. A byte is garbled when the host's side of the line (the
// slave's settings) is not 2400 8N1 while the byte crosses, or when the
// chip's UART is not set within 4 % of 2400 baud 8N1. Bytes from the host
// that end while the chip is held in reset are lost. The chip's bytes
// reach the host through one of the port models (PortModel.h).
//
// Simulated time follows the wall clock: the chip never runs ahead of it,
// and a harness that falls behind (a busy machine) catches up. A byte from
// the host starts on the wire at the earliest moment it can have been
// written: the harness's previous look at the pseudo-terminal. What the
// harness counts is simulated; the wall clock only paces.
#ifndef TORVI_CHIP_CHIP_LINE_H
#define TORVI_CHIP_CHIP_LINE_H

#include <csignal>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Atmega8.h"
#include "HostSettings.h"
#include "PortModel.h"

struct ChipLineOptions {
    HostPortKind port = HostPortKind::Fifo;
    // How long the chip is held in reset after power-on, beyond its
    // start-up time.
    double holdResetMs = 0;
    // Line faults: a bit flipped in the Nth frame-long burst from the host
    // (counted from 1), or a byte of it lost; a byte of the Nth end frame
    // lost, or the boot loader's answer to it; 0 for none.
    unsigned flipBitInBurst = 0;
    unsigned loseByteInBurst = 0;
    unsigned loseByteInEndFrame = 0;
    unsigned loseAnswerToEndFrame = 0;
    // A noisy line: each bit of every host byte (start, data and stop bits)
    // is flipped with this chance, from a generator seeded with `noiseSeed`.
    // A flipped data bit changes the byte; a flipped start or stop bit
    // garbles it (a framing error).
    double bitErrorRate = 0;
    unsigned noiseSeed = 1;
    // How long the chip runs on once the application has started.
    double runAfterStartMs = 1000;
    // The whole run's limit in simulated time.
    double maxSeconds = 120;
};

// What crossed the line, as the line saw it.
struct ChipLineCounts {
    unsigned hostBytes = 0;
    unsigned connectRequests = 0;  // bursts "Flash"
    unsigned pageFrames = 0;       // 67-byte bursts but the end frame
    unsigned endFrames = 0;
    unsigned otherBursts = 0;
    unsigned answers = 0;  // bursts "TORVI"
    unsigned repliesOk = 0, repliesCk = 0, repliesEr = 0, otherReplies = 0;
    unsigned garbledFromHost = 0;  // the host's side was not 2400 8N1
    unsigned garbledToHost = 0;    // the host's side or the chip's UART was off
    unsigned lostInReset = 0;
    unsigned lostToHost = 0;  // bytes of the chip's that a line fault took
    unsigned faults = 0;
    double deviceReplyMs = 0;  // from a unit's last byte to the reply's first
    double replyHoldMs = 0;    // replies held back by the host's port
    std::optional<double> endFrameMs;
    // End frames that a line fault or the noise hit, and whether the last
    // one was among them (the boot loader did not take it).
    unsigned damagedEndFrames = 0;
    bool lastEndFrameDamaged = false;
    // What the application sent once it had started, as the host's port
    // handed it over (a garbled byte inverted), up to APPLICATION_SAID_MAX
    // bytes; and when its first byte was handed over.
    std::string applicationSaid;
    unsigned applicationGarbled = 0;
    std::optional<double> applicationSaidMs;
};

constexpr std::size_t APPLICATION_SAID_MAX = 256;

class ChipLine {
public:
    explicit ChipLine(ChipLineOptions options);
    ~ChipLine();
    ChipLine(const ChipLine&) = delete;
    ChipLine& operator=(const ChipLine&) = delete;

    // Makes the pseudo-terminal and loads the chip's boot loader.
    bool Open(const std::string& bootElf, std::string& error);
    const std::string& Device() const { return m_Device; }

    // Runs until the application has run for its time, the chip crashed,
    // the time limit, or `stop`.
    void Run(const volatile std::sig_atomic_t& stop);

    const Atmega8& Chip() const { return m_Chip; }
    const ChipLineCounts& Counts() const { return m_Counts; }
    double Milliseconds(std::uint64_t cycle) const;
    // The chip's cycle as the line's time.
    std::uint64_t LineTime(std::uint64_t chipCycle) const { return chipCycle + m_PowerOn; }
    std::optional<double> ApplicationStartMs() const;
    // LED changes after the application started.
    unsigned LedChangesOfApplication() const;

private:
    struct HostByte {
        std::uint8_t value;
        std::uint64_t start, end;
        bool lost;
        bool framingError = false;
    };
    struct Burst {
        std::vector<std::uint8_t> bytes;
        std::uint64_t end = 0;
    };

    std::uint64_t WallTarget() const;
    WallClock::time_point WallOf(std::uint64_t time) const;
    bool HostBadDuring(std::uint64_t start, std::uint64_t end) const;
    void ReadHost(std::uint64_t now);
    void TakeHostByte(std::uint8_t value);
    bool EndFrameSoFar() const;
    bool AnswerLost(const SentByte& byte) const;
    bool AddNoise(HostByte& byte);
    void DeliverHostBytes(std::uint64_t upTo);
    void TakeChipBytes();
    void PassChipBytes(std::uint64_t upTo);
    void HandOverToHost(std::uint64_t upTo);
    bool SentByApplication(const SentByte& byte) const;
    void CloseHostBurst();
    void CloseChipBurst();
    bool Finished(std::uint64_t now) const;

    ChipLineOptions m_Options;
    Atmega8 m_Chip;
    PortModel m_Port;
    HostSettings m_Settings;
    int m_Master = -1, m_Slave = -1;
    std::string m_Device;
    WallClock::time_point m_Epoch;
    std::uint64_t m_Character;
    std::uint64_t m_PowerOn = 0;  // the reset ends: the chip's cycle 0

    std::uint64_t m_LastLook = 0;  // the previous look at the host's bytes
    std::uint64_t m_HostWireFree = 0;
    std::deque<HostByte> m_HostBytes;
    Burst m_HostBurst;
    bool m_HostBurstDamaged = false;
    unsigned m_FlipBursts = 0, m_LoseBursts = 0, m_LoseEndFrames = 0;
    unsigned m_EndFramesWritten = 0;
    std::mt19937_64 m_Noise;
    std::uint64_t m_LastHostEnd = 0;

    std::deque<SentByte> m_ChipBytes;  // in line time
    Burst m_ChipBurst;
    bool m_TransferBegun = false;

    ChipLineCounts m_Counts;
};

#endif
