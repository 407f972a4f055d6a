#include "ChipLine.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr std::uint64_t BAUD_RATE = 2400;
constexpr std::uint64_t CHARACTER_BITS = 10;
constexpr std::size_t FRAME_SIZE = 67;
constexpr std::size_t CONNECT_SIZE = 5;
// The bytes of a frame-long burst that the line faults hit.
constexpr std::size_t FLIP_OFFSET = 20;
constexpr std::size_t LOSE_OFFSET = 40;
constexpr std::uint8_t FLIPPED_BIT = 0x10;
// The crystal's start-up after power-on with the boot loader's fuses
// (CKSEL 1111, SUT 11): 16K clock cycles and 65 ms, the chip in reset.
constexpr std::uint64_t START_UP_CYCLES = 16 * 1024;
constexpr double START_UP_MS = 65;
// How often the harness looks at the line when nothing happens.
constexpr int LOOK_MS = 1;

bool Is(const std::vector<std::uint8_t>& bytes, const char* text)
{
    return std::string(bytes.begin(), bytes.end()) == text;
}

}  // namespace

ChipLine::ChipLine(ChipLineOptions options)
    : m_Options(options),
      m_Port(options.port),
      m_Character(std::uint64_t(Atmega8::FREQUENCY) * CHARACTER_BITS / BAUD_RATE),
      m_Noise(options.noiseSeed)
{
    const double resetMs = START_UP_MS + options.holdResetMs;
    m_PowerOn = START_UP_CYCLES + std::uint64_t(resetMs * Atmega8::FREQUENCY / 1000);
}

ChipLine::~ChipLine()
{
    if (m_Slave >= 0)
        close(m_Slave);
    if (m_Master >= 0)
        close(m_Master);
}

// The slave is held open, so that the master does not see the line hang up
// when the host closes it, and raw at 9600 baud: nothing is echoed, and a
// host that does not set 2400 baud garbles its bytes.
bool ChipLine::Open(const std::string& bootElf, std::string& error)
{
    if (!m_Chip.LoadBootLoader(bootElf, error))
        return false;
    m_Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_Master < 0 || grantpt(m_Master) != 0 || unlockpt(m_Master) != 0) {
        error = "cannot make a pseudo-terminal";
        return false;
    }
    const char* name = ptsname(m_Master);
    m_Device = name ? name : "";
    m_Slave = open(m_Device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios settings {};
    if (m_Slave < 0 || tcgetattr(m_Slave, &settings) != 0) {
        error = "cannot open " + m_Device;
        return false;
    }
    cfmakeraw(&settings);
    cfsetispeed(&settings, B9600);
    cfsetospeed(&settings, B9600);
    if (tcsetattr(m_Slave, TCSANOW, &settings) != 0) {
        error = "cannot set " + m_Device + " raw";
        return false;
    }
    return true;
}

double ChipLine::Milliseconds(std::uint64_t time) const
{
    return double(time) * 1000 / Atmega8::FREQUENCY;
}

std::uint64_t ChipLine::WallTarget() const
{
    const std::chrono::duration<double> since = WallClock::now() - m_Epoch;
    return std::uint64_t(since.count() * Atmega8::FREQUENCY);
}

WallClock::time_point ChipLine::WallOf(std::uint64_t time) const
{
    return m_Epoch + std::chrono::duration_cast<WallClock::duration>(
                         std::chrono::duration<double>(double(time) / Atmega8::FREQUENCY));
}

bool ChipLine::HostBadDuring(std::uint64_t start, std::uint64_t end) const
{
    return m_Settings.BadDuring(WallOf(start), WallOf(end));
}

void ChipLine::Run(const volatile std::sig_atomic_t& stop)
{
    m_Epoch = WallClock::now();
    while (!stop) {
        const std::uint64_t now = WallTarget();
        m_Settings.Sample(m_Slave, WallClock::now());
        ReadHost(now);
        DeliverHostBytes(now);
        if (now > m_PowerOn)
            m_Chip.RunUntil(now - m_PowerOn);
        TakeChipBytes();
        PassChipBytes(now);
        HandOverToHost(now);
        if (Finished(now))
            break;
        m_Settings.ForgetBefore(WallOf(std::min(m_LastHostEnd, now)) - std::chrono::seconds(1));
        struct pollfd p = {m_Master, POLLIN, 0};
        poll(&p, 1, LOOK_MS);
    }
    CloseHostBurst();
    CloseChipBurst();
}

void ChipLine::ReadHost(std::uint64_t now)
{
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t n = read(m_Master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            TakeHostByte(buffer[i]);
    }
    m_LastLook = std::max(now, WallTarget());
}

// The host wrote the byte after the harness's previous look (which came
// after the previous sample of its settings): it goes on the wire no
// earlier than that, and behind the bytes before it.
void ChipLine::TakeHostByte(std::uint8_t value)
{
    HostByte byte {value, std::max(m_HostWireFree, m_LastLook), 0, false};
    byte.end = byte.start + m_Character;
    m_HostWireFree = byte.end;
    if (!m_HostBurst.bytes.empty() && byte.start > m_HostBurst.end + m_Character / CHARACTER_BITS)
        CloseHostBurst();
    const std::size_t offset = m_HostBurst.bytes.size();
    m_HostBurst.bytes.push_back(value);
    m_HostBurst.end = byte.end;
    if (m_HostBurst.bytes.size() == FRAME_SIZE) {
        m_TransferBegun = true;
        m_EndFramesWritten += EndFrameSoFar();
    }
    bool damaged = false;
    if (offset == FLIP_OFFSET && ++m_FlipBursts == m_Options.flipBitInBurst) {
        byte.value ^= FLIPPED_BIT;
        damaged = true;
    }
    if (offset == LOSE_OFFSET && ++m_LoseBursts == m_Options.loseByteInBurst) {
        byte.lost = true;
        damaged = true;
    }
    if (offset == LOSE_OFFSET && EndFrameSoFar() &&
        ++m_LoseEndFrames == m_Options.loseByteInEndFrame) {
        byte.lost = true;
        damaged = true;
    }
    m_Counts.faults += damaged;
    damaged = AddNoise(byte) || damaged;
    m_HostBurstDamaged = m_HostBurstDamaged || damaged;
    ++m_Counts.hostBytes;
    m_HostBytes.push_back(byte);
}

// The burst so far as the host wrote it could be an end frame: no page
// frame starts with page 0xFF.
bool ChipLine::EndFrameSoFar() const
{
    const std::vector<std::uint8_t>& bytes = m_HostBurst.bytes;
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// True when a bit was flipped.
bool ChipLine::AddNoise(HostByte& byte)
{
    if (m_Options.bitErrorRate <= 0)
        return false;
    std::uniform_real_distribution<double> chance(0, 1);
    bool hit = false;
    for (unsigned bit = 0; bit < CHARACTER_BITS; ++bit) {
        if (chance(m_Noise) >= m_Options.bitErrorRate)
            continue;
        hit = true;
        if (bit == 0 || bit == CHARACTER_BITS - 1)
            byte.framingError = true;
        else
            byte.value ^= std::uint8_t(1u << (bit - 1));
    }
    m_Counts.faults += hit;
    return hit;
}

// Bytes whose stop bit has ended by `upTo`; the settings samples of their
// whole wire time are in by then.
void ChipLine::DeliverHostBytes(std::uint64_t upTo)
{
    while (!m_HostBytes.empty() && m_HostBytes.front().end <= upTo) {
        const HostByte byte = m_HostBytes.front();
        m_HostBytes.pop_front();
        if (byte.lost)
            continue;
        m_LastHostEnd = byte.end;
        if (byte.end <= m_PowerOn) {
            ++m_Counts.lostInReset;
            continue;
        }
        const bool garbled = byte.framingError || HostBadDuring(byte.start, byte.end);
        m_Counts.garbledFromHost += garbled;
        m_Chip.Receive(byte.value, byte.end - m_PowerOn, garbled);
    }
}

void ChipLine::TakeChipBytes()
{
    for (SentByte byte : m_Chip.TakeSent()) {
        byte.start = LineTime(byte.start);
        byte.end = LineTime(byte.end);
        m_ChipBytes.push_back(byte);
    }
}

// The application's bytes (its greeting) are no replies of the boot
// loader: they are counted on their own.
bool ChipLine::SentByApplication(const SentByte& byte) const
{
    const std::optional<std::uint64_t> started = m_Chip.ApplicationStart();
    return started && byte.start >= LineTime(*started);
}

// A byte of the boot loader's answer to the end frame whose answer is lost:
// the host has written nothing since that end frame.
bool ChipLine::AnswerLost(const SentByte& byte) const
{
    return m_Options.loseAnswerToEndFrame != 0 && !SentByApplication(byte) &&
           m_EndFramesWritten == m_Options.loseAnswerToEndFrame &&
           m_HostBurst.bytes.size() == FRAME_SIZE && EndFrameSoFar();
}

void ChipLine::PassChipBytes(std::uint64_t upTo)
{
    while (!m_ChipBytes.empty() && m_ChipBytes.front().end <= upTo) {
        SentByte byte = m_ChipBytes.front();
        m_ChipBytes.pop_front();
        const bool application = SentByApplication(byte);
        // simavr's UART takes the next byte only once the one before has
        // left (no transmit buffer), so the firmware's bytes come a few
        // cycles apart: a burst allows a gap of up to one bit.
        if (!m_ChipBurst.bytes.empty() &&
            (application || byte.start > m_ChipBurst.end + m_Character / CHARACTER_BITS))
            CloseChipBurst();
        if (!application && m_ChipBurst.bytes.empty() && m_TransferBegun)
            m_Counts.deviceReplyMs +=
                Milliseconds(byte.start - std::min(byte.start, m_LastHostEnd));
        if (!application) {
            m_ChipBurst.bytes.push_back(byte.value);
            m_ChipBurst.end = byte.end;
        }
        if (byte.garbled || HostBadDuring(byte.start, byte.end)) {
            ++(application ? m_Counts.applicationGarbled : m_Counts.garbledToHost);
            byte.value = std::uint8_t(~byte.value);
        }
        if (AnswerLost(byte)) {
            ++m_Counts.lostToHost;
            continue;
        }
        m_Port.Arrived(byte);
    }
}

void ChipLine::HandOverToHost(std::uint64_t upTo)
{
    for (const Handover& handover : m_Port.Due(upTo)) {
        std::vector<std::uint8_t> bytes;
        bool replies = false;
        for (const SentByte& byte : handover.bytes) {
            bytes.push_back(byte.value);
            if (!SentByApplication(byte)) {
                replies = true;
                continue;
            }
            std::string& said = m_Counts.applicationSaid;
            if (!m_Counts.applicationSaidMs)
                m_Counts.applicationSaidMs = Milliseconds(handover.at);
            if (said.size() < APPLICATION_SAID_MAX)
                said.push_back(char(byte.value));
        }
        if (m_TransferBegun && replies)
            m_Counts.replyHoldMs += Milliseconds(handover.at - handover.bytes.back().end);
        // A full pseudo-terminal drops what does not fit, as a port whose
        // host does not read.
        if (write(m_Master, bytes.data(), bytes.size()) < 0) {}
    }
}

void ChipLine::CloseHostBurst()
{
    const std::vector<std::uint8_t>& bytes = m_HostBurst.bytes;
    if (bytes.empty())
        return;
    if (bytes.size() == CONNECT_SIZE && Is(bytes, "Flash")) {
        ++m_Counts.connectRequests;
    } else if (bytes.size() == FRAME_SIZE &&
               std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; })) {
        ++m_Counts.endFrames;
        m_Counts.endFrameMs = Milliseconds(m_HostBurst.end);
        m_Counts.damagedEndFrames += m_HostBurstDamaged;
        m_Counts.lastEndFrameDamaged = m_HostBurstDamaged;
    } else if (bytes.size() == FRAME_SIZE) {
        ++m_Counts.pageFrames;
    } else {
        ++m_Counts.otherBursts;
    }
    m_HostBurst = Burst {};
    m_HostBurstDamaged = false;
}

void ChipLine::CloseChipBurst()
{
    const std::vector<std::uint8_t>& bytes = m_ChipBurst.bytes;
    if (bytes.empty())
        return;
    if (Is(bytes, "TORVI"))
        ++m_Counts.answers;
    else if (Is(bytes, "OK"))
        ++m_Counts.repliesOk;
    else if (Is(bytes, "CK"))
        ++m_Counts.repliesCk;
    else if (Is(bytes, "ER"))
        ++m_Counts.repliesEr;
    else
        ++m_Counts.otherReplies;
    m_ChipBurst = Burst {};
}

std::optional<double> ChipLine::ApplicationStartMs() const
{
    if (!m_Chip.ApplicationStart())
        return std::nullopt;
    return Milliseconds(LineTime(*m_Chip.ApplicationStart()));
}

unsigned ChipLine::LedChangesOfApplication() const
{
    if (!m_Chip.ApplicationStart())
        return 0;
    const auto& changes = m_Chip.LedChanges();
    return unsigned(std::count_if(changes.begin(), changes.end(), [this](std::uint64_t cycle) {
        return cycle >= *m_Chip.ApplicationStart();
    }));
}

bool ChipLine::Finished(std::uint64_t now) const
{
    if (m_Chip.Crashed() || Milliseconds(now) >= m_Options.maxSeconds * 1000)
        return true;
    const std::optional<double> started = ApplicationStartMs();
    return started && Milliseconds(now) >= *started + m_Options.runAfterStartMs;
}
