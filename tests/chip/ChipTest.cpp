// The real torviflash flashes the sample application into the ATmega8 on
// simavr (torvi-chip), whose boot loader is the firmware's own. What the
// chip holds is compared with srec_cat's decode of the HEX file; what
// crossed the line is what torvi-chip counted in simulated time.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "HexDecode.h"
#include "HexWriter.h"
#include "HostPort.h"
#include "Process.h"
#include "TempDir.h"

namespace {

using Report = std::map<std::string, double>;

Report ReadReport(const std::string& text)
{
    Report report;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        report[line.substr(0, equals)] = std::atof(line.c_str() + equals + 1);
    }
    return report;
}

// srec_cat's decode of the HEX file, from address 0.
std::string HexBytes(const std::string& hex)
{
    std::string bytes = SrecCatImage(hex);
    EXPECT_FALSE(bytes.empty()) << "srec_cat could not decode " << hex;
    return bytes;
}

// The chip behind its pseudo-terminal, as a process.
class Chip {
public:
    Chip(const TempDir& dir, std::vector<std::string> options) : m_Dir(dir)
    {
        std::vector<std::string> argv = {
            TORVI_CHIP_PATH,        "--boot",  TORVI_BOOT_ELF,       "--report",
            dir.File("report.txt"), "--image", dir.File("flash.bin")};
        argv.insert(argv.end(), options.begin(), options.end());
        if (m_Child.Start(argv, dir.Path()))
            m_Device = m_Child.ReadOutputLine();
    }
    ~Chip() { m_Child.Signal(SIGTERM); }
    const std::string& Device() const { return m_Device; }

    // Waits up to `seconds` for the chip to end by itself (the application
    // has run for its time), then stops it; true when it ended by itself.
    bool End(double seconds)
    {
        const bool ended = m_Child.WaitForExit(seconds);
        if (!ended)
            m_Child.Signal(SIGTERM);
        const ProcessResult result = m_Child.Wait();
        EXPECT_EQ(result.status, 0) << result.err;
        m_Report = ReadReport(m_Dir.Read("report.txt"));
        return ended;
    }
    double operator[](const std::string& key) const
    {
        const auto found = m_Report.find(key);
        return found == m_Report.end() ? -1 : found->second;
    }

private:
    const TempDir& m_Dir;
    ChildProcess m_Child;
    std::string m_Device;
    Report m_Report;
};

// Long enough for a machine that runs every test at once; the chip's own
// time limit ends a run that goes wrong before that.
constexpr double CHIP_END_SECONDS = 120;

struct FlashCase {
    const char* name;
    std::vector<std::string> options;
    unsigned badReplies;  // "CK" replies the line faults cause
};

void PrintTo(const FlashCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChipFlash : public ::testing::TestWithParam<FlashCase> {};

// Flashed as the HEX file says, the application started after the end
// frame and blinks, nothing garbled, and every try but those the faults
// spoiled was answered "OK".
TEST_P(ChipFlash, FlashesTheSampleApplicationAndItRuns)
{
    const FlashCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--max-seconds", "60"});
    Chip chip(dir, options);
    ASSERT_FALSE(chip.Device().empty());

    const ProcessResult flash =
        RunProcess({TORVIFLASH_PATH, chip.Device(), TORVI_BLINK_HEX}, dir.Path(), "\n");
    EXPECT_EQ(flash.status, 0) << flash.out << flash.err;
    EXPECT_TRUE(chip.End(CHIP_END_SECONDS)) << "the application did not run for its time";
    const std::string report = dir.Read("report.txt");

    const std::string expected = HexBytes(TORVI_BLINK_HEX);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(dir.Read("flash.bin").substr(0, expected.size()), expected) << report;

    EXPECT_EQ(chip["end_frames"], 1) << report;
    EXPECT_GT(chip["application_start_ms"], chip["end_frame_ms"]) << report;
    EXPECT_GE(chip["led_changes"], 5) << report;  // 100 ms apart, 1 s of the application
    EXPECT_EQ(chip["crashed"], 0) << report;
    EXPECT_EQ(chip["complaints"], 0) << report;

    EXPECT_EQ(chip["garbled_from_host"], 0) << report;
    EXPECT_EQ(chip["garbled_to_host"], 0) << report;
    EXPECT_EQ(chip["garbled_at_chip"], 0) << report;
    EXPECT_EQ(chip["overruns"], 0) << report;

    // No failed try: every frame got its reply, "OK" but for the faults'.
    EXPECT_EQ(chip["faults"], c.badReplies) << report;
    EXPECT_EQ(chip["replies_ck"], c.badReplies) << report;
    EXPECT_EQ(chip["replies_er"], 0) << report;
    EXPECT_EQ(chip["other_replies"], 0) << report;
    EXPECT_EQ(chip["replies_ok"] + c.badReplies, chip["page_frames"]) << report;
    EXPECT_EQ(chip["other_bursts"], 0) << report;
}

INSTANTIATE_TEST_SUITE_P(
    PortModels, ChipFlash,
    ::testing::Values(FlashCase {"Fifo", {"--port", "fifo"}, 0},
                      FlashCase {"Bytewise", {"--port", "bytewise"}, 0},
                      FlashCase {"UsbAdapter", {"--port", "usb"}, 0},
                      // One bit flipped in the first frame, one byte lost of
                      // the second: page 0 takes three tries.
                      FlashCase {"FifoWithLineFaults",
                                 {"--port", "fifo", "--flip-bit", "1", "--lose-byte", "2"},
                                 2}),
    [](const ::testing::TestParamInfo<FlashCase>& info) { return std::string(info.param.name); });

// The sample as the linker wrote it (ELF) and as S-records, flashed as they
// are: the chip holds what srec_cat decodes of the build's HEX file, and
// the application runs.
TEST(ChipFormats, TheSampleAsElfAndAsSRecordsRuns)
{
    TempDir dir;
    const ProcessResult made = RunProcess({"/usr/bin/avr-objcopy", "-O", "srec", "-j", ".text",
                                           "-j", ".data", TORVI_BLINK_ELF, dir.File("blink.srec")},
                                          dir.Path());
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string expected = HexBytes(TORVI_BLINK_HEX);
    ASSERT_FALSE(expected.empty());
    for (const std::string& file : {std::string(TORVI_BLINK_ELF), dir.File("blink.srec")}) {
        SCOPED_TRACE(file);
        TempDir run;
        Chip chip(run, {"--port", "fifo", "--max-seconds", "60"});
        ASSERT_FALSE(chip.Device().empty());
        const ProcessResult flash =
            RunProcess({TORVIFLASH_PATH, chip.Device(), file}, run.Path(), "\n");
        EXPECT_EQ(flash.status, 0) << flash.out << flash.err;
        EXPECT_TRUE(chip.End(CHIP_END_SECONDS)) << "the application did not run for its time";
        const std::string report = run.Read("report.txt");
        EXPECT_EQ(run.Read("flash.bin").substr(0, expected.size()), expected) << report;
        EXPECT_GT(chip["application_start_ms"], chip["end_frame_ms"]) << report;
        EXPECT_GE(chip["led_changes"], 5) << report;
        EXPECT_EQ(chip["crashed"], 0) << report;
    }
}

// A noisy line in the middle of a run, behind a USB adapter: one byte lost
// of page 10's first frame (the boot loader answers nothing to it) and one
// bit flipped in page 19's ("CK"). Each costs its own try and nothing on
// the pages after it, and the application runs.
TEST(ChipNoisyLine, ALostByteAndAFlippedBitCostOneTryEach)
{
    TempDir dir;
    // The sample application and 26 pages of data behind it, which it never
    // runs: 29 page frames in all.
    std::ifstream sample(TORVI_BLINK_HEX, std::ios::binary);
    std::string hex((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    size_t end = hex.find(":00000001FF");
    ASSERT_NE(end, std::string::npos);
    std::vector<unsigned char> data = Firmware(26 * 64);
    std::string records;
    for (unsigned at = 0; at < data.size(); at += 16)
        records += HexRecord(0x100 + at, 0x00, data.data() + at, 16);
    const std::string padded = dir.Write("padded.hex", hex.insert(end, records));
    Chip chip(dir,
              {"--port", "usb", "--lose-byte", "11", "--flip-bit", "21", "--max-seconds", "90"});
    ASSERT_FALSE(chip.Device().empty());

    const ProcessResult flash =
        RunProcess({TORVIFLASH_PATH, chip.Device(), padded}, dir.Path(), "\n");
    EXPECT_EQ(flash.status, 0) << flash.out << flash.err;
    EXPECT_TRUE(chip.End(CHIP_END_SECONDS)) << "the application did not run for its time";
    const std::string report = dir.Read("report.txt");

    const std::string expected = HexBytes(padded);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(dir.Read("flash.bin").substr(0, expected.size()), expected) << report;
    EXPECT_GE(chip["led_changes"], 5) << report;

    unsigned pages = 0;
    for (size_t at = 0; (at = flash.out.find("Sending Page ", at)) != std::string::npos; ++at)
        ++pages;
    EXPECT_EQ(chip["page_frames"], pages + 2) << flash.out << report;
    EXPECT_EQ(chip["replies_ok"], pages) << report;
}

// The flasher starts before the device: the chip is held in reset for a
// second, the connect requests meanwhile are lost, and the first one after
// the reset is answered.
TEST(ChipReset, RequestsWhileInResetAreLostAndTheNextIsAnswered)
{
    TempDir dir;
    Chip chip(dir, {"--port", "fifo", "--hold-reset", "1000", "--max-seconds", "60"});
    ASSERT_FALSE(chip.Device().empty());
    const ProcessResult flash =
        RunProcess({TORVIFLASH_PATH, chip.Device(), TORVI_BLINK_HEX}, dir.Path(), "\n");
    EXPECT_EQ(flash.status, 0) << flash.out << flash.err;
    EXPECT_TRUE(chip.End(CHIP_END_SECONDS));
    const std::string report = dir.Read("report.txt");
    EXPECT_GE(chip["lost_in_reset"], 5) << report;
    EXPECT_EQ(chip["answers"], 1) << report;
    EXPECT_EQ(chip["garbled_from_host"], 0) << report;
    EXPECT_EQ(chip["replies_ok"], chip["page_frames"]) << report;
    const std::string expected = HexBytes(TORVI_BLINK_HEX);
    EXPECT_EQ(dir.Read("flash.bin").substr(0, expected.size()), expected);
}

// The line model itself: a host side left at 9600 baud garbles every byte,
// and the boot loader does not answer; at 2400 8N1 it does. The host asks
// as the flasher does, every 100 ms, ten times at most.
TEST(ChipLineModel, HostSideNotAt2400GarblesItsBytes)
{
    for (const bool setLine : {false, true}) {
        SCOPED_TRACE(setLine ? "2400 8N1" : "left at 9600");
        TempDir dir;
        Chip chip(dir, {"--max-seconds", "30"});
        ASSERT_FALSE(chip.Device().empty());
        HostPort host;
        ASSERT_TRUE(setLine ? host.Open(chip.Device()) : host.OpenAsIs(chip.Device()));
        std::string answer;
        for (int request = 0; request < 10 && answer.find("TORVI") == std::string::npos;
             ++request) {
            ASSERT_TRUE(host.Write(std::string("Flash")));
            answer += host.ReadOnce(10, std::chrono::milliseconds(100));
        }
        host.Close();
        chip.End(0);
        const std::string report = dir.Read("report.txt");
        EXPECT_EQ(chip["answers"], setLine ? 1 : 0) << report;
        if (setLine) {
            EXPECT_NE(answer.find("TORVI"), std::string::npos) << report;
            EXPECT_EQ(chip["garbled_from_host"], 0) << report;
        } else {
            EXPECT_EQ(answer, "") << report;
            EXPECT_GE(chip["garbled_from_host"], 5) << report;
            EXPECT_EQ(chip["garbled_from_host"] + chip["lost_in_reset"], chip["host_bytes"])
                << report;
        }
    }
}

}  // namespace
