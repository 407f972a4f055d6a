// The real torviflash and torvi-station flash the sample application into
// the ATmega8 on simavr (torvi-chip), whose boot loader is the firmware's
// own. What the chip holds is compared with srec_cat's decode of the HEX
// file; what crossed the line is what torvi-chip counted in simulated time.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HexDecode.h"
#include "HexWriter.h"
#include "HostPort.h"
#include "Process.h"
#include "StationRun.h"
#include "TempDir.h"

namespace {

// The report's values as torvi-chip wrote them: numbers, and the text the
// application said, escaped.
using Report = std::map<std::string, std::string>;

Report ReadReport(const std::string& text)
{
    Report report;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos)
            continue;
        report[line.substr(0, equals)] = line.substr(equals + 1);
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

// The ATmega8's flash: the application area, then the boot loader's
// section.
constexpr unsigned BOOT_SECTION = 0x1C00;
constexpr unsigned APPLICATION_AREA = BOOT_SECTION;

// The boot section as it must stay: srec_cat's decode of the boot loader's
// HEX file (avr-objcopy's), erased flash where the boot loader has no code.
std::string BootLoaderSection()
{
    TempDir dir;
    const ProcessResult run = RunProcess(
        {"/usr/bin/srec_cat", TORVI_BOOT_HEX, "-intel", "-crop", "0x1C00", "0x2000", "-fill",
         "0xFF", "0x1C00", "0x2000", "-offset", "-0x1C00", "-o", dir.File("boot.bin"), "-binary"},
        "/");
    EXPECT_EQ(run.status, 0) << run.err;
    return dir.Read("boot.bin");
}

// The same bytes for the same seed, every run.
std::vector<unsigned char> RandomBytes(unsigned size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> value(0, 255);
    std::vector<unsigned char> bytes(size);
    for (unsigned char& byte : bytes)
        byte = static_cast<unsigned char>(value(generator));
    return bytes;
}

// A program that loops on its first instruction (rjmp .) and says
// nothing: it runs, and it never greets.
std::string SilentProgram(const TempDir& dir)
{
    return dir.Write("silent.hex", IntelHex({0xFF, 0xCF}));
}

// The sample application and `pages` pages of data from 0x100 behind it,
// which it never runs: a longer transfer that still ends in a program.
// Empty when the sample's HEX file has no end record.
std::string SampleWithData(const TempDir& dir, unsigned pages)
{
    std::ifstream sample(TORVI_BLINK_HEX, std::ios::binary);
    std::string hex((std::istreambuf_iterator<char>(sample)), std::istreambuf_iterator<char>());
    const size_t end = hex.find(":00000001FF");
    if (end == std::string::npos)
        return std::string();
    std::vector<unsigned char> data = Firmware(pages * 64);
    std::string records;
    for (unsigned at = 0; at < data.size(); at += 16)
        records += HexRecord(0x100 + at, 0x00, data.data() + at, 16);
    return dir.Write("padded.hex", hex.insert(end, records));
}

// What the sample application says when it starts, and that text as the
// chip's report writes it.
const std::string GREETING = "BLINK 1.0 ready\r\n";
const std::string GREETING_IN_REPORT = "BLINK 1.0 ready\\r\\n";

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
        return found == m_Report.end() ? -1 : std::atof(found->second.c_str());
    }
    std::string Text(const std::string& key) const
    {
        const auto found = m_Report.find(key);
        return found == m_Report.end() ? std::string() : found->second;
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
    // 29 page frames in all.
    const std::string padded = SampleWithData(dir, 26);
    ASSERT_FALSE(padded.empty());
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

// The sample application greets once the boot loader has started it after
// the end frame. The test holds the host's port open at 2400 8N1, which
// torviflash finds and so puts back when it closes the line: the greeting
// crosses at the boot loader's settings and waits in the port for the host
// to read it. The chip runs on until the test has read it.
TEST(ChipGreeting, TheSampleGreetsOnTheHostsPortAfterTheEndFrame)
{
    TempDir dir;
    Chip chip(dir, {"--port", "usb", "--run-after", "60000", "--max-seconds", "120"});
    ASSERT_FALSE(chip.Device().empty());
    HostPort host;
    ASSERT_TRUE(host.Open(chip.Device()));

    const ProcessResult flash =
        RunProcess({TORVIFLASH_PATH, chip.Device(), TORVI_BLINK_HEX}, dir.Path(), "\n");
    EXPECT_EQ(flash.status, 0) << flash.out << flash.err;
    const std::string heard = host.Read(GREETING.size());
    host.Close();
    chip.End(0);
    const std::string report = dir.Read("report.txt");

    // All of it reached the host's port, after the end frame, ungarbled.
    EXPECT_EQ(chip.Text("application_said"), GREETING_IN_REPORT) << report;
    EXPECT_EQ(chip["application_garbled"], 0) << report;
    EXPECT_GT(chip["application_said_ms"], chip["end_frame_ms"]) << report;
    EXPECT_GT(chip["application_start_ms"], chip["end_frame_ms"]) << report;
    // What the host reads after torviflash is the end of the greeting:
    // torviflash listens after its end frame and may have read the rest.
    EXPECT_EQ(GREETING.substr(GREETING.size() - std::min(heard.size(), GREETING.size())), heard)
        << report;
}

// torvi-station with the boot check for the sample's greeting, on the
// chip's line: its output and its record of the chip.
struct CheckedRun {
    ProcessResult station;
    JsonObject result;
};

const std::string BOOT_EXPECT = "BLINK 1.0 ready";
const std::string BOOT_WAIT = "3";

CheckedRun FlashWithBootCheck(const TempDir& dir, const Chip& chip, const std::string& hex)
{
    CheckedRun run;
    run.station = RunProcess({TORVI_STATION_PATH, "--json", "--boot-expect", BOOT_EXPECT,
                              "--boot-wait", BOOT_WAIT, hex, chip.Device()},
                             dir.Path());
    run.result = ResultOf(JsonLines(run.station.out), chip.Device());
    return run;
}

// The greeting as far as it had come when the station had heard it: the
// expected text, and at most the rest of the greeting.
bool HeardTheGreeting(const std::string& bootText)
{
    return bootText.size() >= BOOT_EXPECT.size() && bootText.size() <= GREETING.size() &&
           GREETING.compare(0, bootText.size(), bootText) == 0;
}

// What the chip's report says the application said begins with the
// expected text. Its last bytes may still be in the host's port when the
// chip is stopped, or garbled when the station puts the line's settings
// back as they cross.
bool SaidTheExpectedText(const std::string& said)
{
    return said.compare(0, BOOT_EXPECT.size(), BOOT_EXPECT) == 0;
}

struct BootCase {
    const char* name;
    std::vector<std::string> options;
    bool greets;                // the sample, or a program that never says a word
    unsigned endFrames;         // what the chip saw, those sent again among them
    unsigned damagedEndFrames;  // what the line fault hit
    unsigned answeredCk;        // the boot loader's "CK", to a frame cut short
    unsigned lostToHost;        // bytes of the chip's that the line lost
};

void PrintTo(const BootCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChipBootCheck : public ::testing::TestWithParam<BootCase> {};

// The station flashes the chip and listens for the greeting after the end
// frame. A board is flashed once it was heard, and fails "no-boot" when its
// application stays silent through the end frame sent again. The chip keeps
// running until the station is done, so that the line stays while the
// station listens twice.
TEST_P(ChipBootCheck, FlashedOnceTheApplicationIsHeard)
{
    const BootCase& c = GetParam();
    TempDir dir;
    const std::string hex = c.greets ? std::string(TORVI_BLINK_HEX) : SilentProgram(dir);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--run-after", "60000", "--max-seconds", "60"});
    Chip chip(dir, options);
    ASSERT_FALSE(chip.Device().empty());

    const CheckedRun run = FlashWithBootCheck(dir, chip, hex);
    chip.End(0);
    const std::string report = dir.Read("report.txt");
    const JsonObject& result = run.result;
    EXPECT_EQ(run.station.status, c.greets ? 0 : 1) << run.station.out << run.station.err;
    EXPECT_EQ(result["outcome"], c.greets ? "flashed" : "failed") << run.station.out;
    EXPECT_EQ(result["code"], c.greets ? "flashed" : "no-boot");
    EXPECT_EQ(result["boot"], c.greets ? "heard" : "not-heard");
    if (c.greets) {
        EXPECT_TRUE(HeardTheGreeting(result["boot_text"])) << result["boot_text"];
        EXPECT_EQ(result["reason"], "");
    } else {
        EXPECT_EQ(result["boot_text"], "");
        EXPECT_EQ(chip.Text("application_said"), "") << report;
        EXPECT_NE(result["reason"].find("the application did not write \"" + BOOT_EXPECT +
                                        "\" within " + BOOT_WAIT + " s"),
                  std::string::npos)
            << result["reason"];
    }

    const std::string expected = HexBytes(hex);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(dir.Read("flash.bin").substr(0, expected.size()), expected) << report;
    EXPECT_EQ(chip["end_frames"], c.endFrames) << report;
    EXPECT_EQ(chip["damaged_end_frames"], c.damagedEndFrames) << report;
    EXPECT_EQ(chip["last_end_frame_damaged"], 0) << report;
    EXPECT_EQ(chip["replies_ck"], c.answeredCk) << report;
    EXPECT_EQ(chip["lost_to_host"], c.lostToHost) << report;
    // Either program runs; only the sample speaks, after the end frame that
    // started it.
    EXPECT_GT(chip["application_start_ms"], 0) << report;
    EXPECT_EQ(chip["crashed"], 0) << report;
    if (c.greets) {
        EXPECT_TRUE(SaidTheExpectedText(chip.Text("application_said"))) << report;
        EXPECT_GT(chip["application_start_ms"], chip["end_frame_ms"]) << report;
        EXPECT_GE(chip["led_changes"], 1) << report;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Greetings, ChipBootCheck,
    ::testing::Values(BootCase {"GreetsAtOnce", {"--port", "fifo"}, true, 1, 0, 0, 0},
                      // The boot loader answers the frame cut short "CK", and the station
                      // sends the end frame again at once.
                      BootCase {"FirstEndFrameCutShort",
                                {"--port", "fifo", "--lose-end-frame-byte", "1"},
                                true,
                                2,
                                1,
                                1,
                                0},
                      // Its "CK" lost as well: the station hears nothing, and only the
                      // boot check sends the end frame again.
                      BootCase {"FirstEndFrameCutShortUnanswered",
                                {"--port", "fifo", "--lose-end-frame-byte", "1",
                                 "--lose-end-frame-answer", "1"},
                                true,
                                2,
                                1,
                                1,
                                2},
                      BootCase {"NeverGreets", {"--port", "fifo"}, false, 2, 0, 0, 0}),
    [](const ::testing::TestParamInfo<BootCase>& info) { return std::string(info.param.name); });

// A firmware of 7168 random bytes fills the application area, pages 0 to
// 111. The flasher sends the page after them too, the boot section's
// first, which holds nothing: the boot loader takes it without a write. The
// chip then holds the file, its boot loader is whole, and it has left the
// boot loader for the application (random code, which may well crash the
// model: only the flash is compared).
TEST(ChipApplicationArea, AFirmwareThatFillsItFlashesWhole)
{
    TempDir dir;
    const std::string hex = dir.Write("full.hex", IntelHex(RandomBytes(APPLICATION_AREA, 41)));
    Chip chip(dir, {"--port", "fifo", "--run-after", "100", "--max-seconds", "240"});
    ASSERT_FALSE(chip.Device().empty());

    const ProcessResult flash = RunProcess({TORVIFLASH_PATH, chip.Device(), hex}, dir.Path(), "\n");
    EXPECT_EQ(flash.status, 0) << flash.out << flash.err;
    EXPECT_NE(flash.out.find("Sending Page 112 of 112 --> . flashed !"), std::string::npos)
        << flash.out;
    chip.End(CHIP_END_SECONDS);
    const std::string report = dir.Read("report.txt");

    const std::string image = dir.Read("flash.bin");
    const std::string expected = HexBytes(hex);
    ASSERT_EQ(expected.size(), APPLICATION_AREA);
    EXPECT_TRUE(image.compare(0, APPLICATION_AREA, expected) == 0) << report;
    EXPECT_TRUE(image.substr(BOOT_SECTION) == BootLoaderSection()) << report;
    EXPECT_EQ(chip["page_frames"], 113) << report;
    EXPECT_EQ(chip["replies_ok"], 113) << report;
    EXPECT_EQ(chip["replies_er"], 0) << report;
    EXPECT_EQ(chip["end_frames"], 1) << report;
    EXPECT_GT(chip["application_start_ms"], chip["end_frame_ms"]) << report;
}

struct BootSectionCase {
    const char* name;
    std::vector<unsigned char> bytes;  // the file's bytes from 0x1C00
    int status;                        // torviflash's
};

void PrintTo(const BootSectionCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChipBootSection : public ::testing::TestWithParam<BootSectionCase> {};

// A file with the last two pages of the application area and the first
// bytes of the boot section, as many as torviflash loads there (three):
// page 112 holds them and zeros. The boot loader takes that page without a
// write when it holds nothing and refuses it ("ER") in every try when it
// holds anything, so the run fails. The boot section holds the boot loader
// either way, and the application area what the file says.
TEST_P(ChipBootSection, Page112IsTakenOnlyWhenItHoldsNothing)
{
    const BootSectionCase& c = GetParam();
    TempDir dir;
    const std::vector<unsigned char> last = RandomBytes(128, 110);
    std::string records;
    for (unsigned at = 0; at < last.size(); at += 16)
        records += HexRecord(BOOT_SECTION - 128 + at, 0x00, last.data() + at, 16);
    records += HexRecord(BOOT_SECTION, 0x00, c.bytes);
    // The end record's address counts for the first page too: not page 0.
    records += HexRecord(BOOT_SECTION - 128, 0x01, nullptr, 0);
    const std::string hex = dir.Write("boot.hex", records);
    Chip chip(dir, {"--port", "fifo", "--max-seconds", "120"});
    ASSERT_FALSE(chip.Device().empty());

    const ProcessResult flash = RunProcess({TORVIFLASH_PATH, chip.Device(), hex}, dir.Path(), "\n");
    EXPECT_EQ(flash.status, c.status) << flash.out << flash.err;
    // Nothing at address 0 to start: the boot loader waits on.
    chip.End(0);
    const std::string report = dir.Read("report.txt");

    const std::string image = dir.Read("flash.bin");
    EXPECT_TRUE(image.substr(BOOT_SECTION - 128, 128) ==
                HexBytes(hex).substr(BOOT_SECTION - 128, 128))
        << report;
    EXPECT_TRUE(image.substr(BOOT_SECTION) == BootLoaderSection()) << report;
    const bool refused = c.status != 0;
    // Pages 110 and 111, then 112; when it is taken, 113, the page after.
    EXPECT_EQ(chip["replies_ok"], refused ? 2 : 4) << report;
    EXPECT_EQ(chip["replies_er"], refused ? 10 : 0) << report;  // every try of page 112
    EXPECT_EQ(chip["end_frames"], refused ? 0 : 1) << report;
}

INSTANTIATE_TEST_SUITE_P(FilesReachingIt, ChipBootSection,
                         ::testing::Values(BootSectionCase {"Zeros", {0x00, 0x00, 0x00}, 0},
                                           BootSectionCase {"Data", {0x12, 0x34, 0x56}, 1},
                                           // Erased flash's value beside the zeros of the image.
                                           BootSectionCase {"Erased", {0xFF, 0xFF, 0xFF}, 1}),
                         [](const ::testing::TestParamInfo<BootSectionCase>& info) {
                             return std::string(info.param.name);
                         });

// 64 bytes of `fill` but the byte at `at`, which is `other`.
Bytes FilledBut(std::uint8_t fill, std::size_t at, std::uint8_t other)
{
    Bytes page(64, fill);
    page[at] = other;
    return page;
}

// Frames from a host of its own, beyond the application area (the boot
// section, and page numbers beyond the flash): one that holds nothing, all
// zeros or all erased, is answered "OK", any other "ER". Each gets one reply
// and nothing after it, and nothing is written.
TEST(ChipBeyondTheApplicationArea, AFrameIsTakenOnlyWhenItHoldsNothing)
{
    struct Case {
        const char* name;
        unsigned page;
        Bytes data;
        const char* reply;
    };
    const std::vector<Case> cases = {
        {"erased", 112, Bytes(64, 0xFF), "OK"},
        {"zeros", 112, Bytes(64, 0x00), "OK"},
        {"data", 112, PageData(112), "ER"},
        {"erased but one zero", 112, FilledBut(0xFF, 63, 0x00), "ER"},
        {"zeros but one byte", 127, FilledBut(0x00, 0, 0x01), "ER"},
        {"erased, beyond the flash", 200, Bytes(64, 0xFF), "OK"},
        {"data, beyond the flash", 200, PageData(200), "ER"},
    };
    TempDir dir;
    Chip chip(dir, {"--port", "fifo", "--max-seconds", "60"});
    ASSERT_FALSE(chip.Device().empty());
    HostPort host;
    ASSERT_TRUE(host.Open(chip.Device()));
    std::string answer;
    for (int request = 0; request < 30 && answer.find("TORVI") == std::string::npos; ++request) {
        ASSERT_TRUE(host.Write(std::string("Flash")));
        answer += host.ReadOnce(10, std::chrono::milliseconds(100));
    }
    ASSERT_NE(answer.find("TORVI"), std::string::npos);
    // The line quiet, as after every unit of the link.
    EXPECT_EQ(host.ReadDuring(std::chrono::milliseconds(100)), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(host.Write(Frame(c.page, c.data)));
        EXPECT_EQ(host.Read(2), c.reply);
        EXPECT_EQ(host.ReadDuring(std::chrono::milliseconds(100)), "");
    }
    host.Close();
    chip.End(0);
    const std::string report = dir.Read("report.txt");
    EXPECT_EQ(chip["garbled_from_host"], 0) << report;
    const std::string image = dir.Read("flash.bin");
    EXPECT_EQ(image.substr(0, APPLICATION_AREA), std::string(APPLICATION_AREA, '\xFF'));
    EXPECT_TRUE(image.substr(BOOT_SECTION) == BootLoaderSection()) << report;
}

struct SoakCase {
    const char* name;
    const char* bitErrorRate;
    const char* seed;
};

void PrintTo(const SoakCase& c, std::ostream* out)
{
    *out << c.name;
}

class ChipSoak : public ::testing::TestWithParam<SoakCase> {};

// A noisy line, each bit of the host's bytes flipped with the case's chance:
// whenever torviflash exits 0, the application started after the end frame
// and the flash holds the file. A run that fails is honest and passes.
TEST_P(ChipSoak, ExitZeroMeansTheApplicationRuns)
{
    const SoakCase& c = GetParam();
    TempDir dir;
    const std::string hex = SampleWithData(dir, 8);  // 13 page frames
    ASSERT_FALSE(hex.empty());
    Chip chip(dir, {"--port", "fifo", "--bit-error-rate", c.bitErrorRate, "--seed", c.seed,
                    "--run-after", "300", "--max-seconds", "150"});
    ASSERT_FALSE(chip.Device().empty());

    const ProcessResult flash = RunProcess({TORVIFLASH_PATH, chip.Device(), hex}, dir.Path(), "\n");
    // An application that started ends the chip 300 ms later (simulated
    // time, which follows the wall clock); a chip still in its boot loader
    // is stopped.
    chip.End(flash.status == 0 ? 10 : 0);
    const std::string report = dir.Read("report.txt");
    if (flash.status != 0)
        return;
    EXPECT_GT(chip["application_start_ms"], chip["end_frame_ms"]) << flash.out << report;
    EXPECT_GE(chip["led_changes"], 1) << report;
    const std::string expected = HexBytes(hex);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(dir.Read("flash.bin").compare(0, expected.size(), expected) == 0) << report;
    EXPECT_EQ(chip["crashed"], 0) << report;
}

INSTANTIATE_TEST_SUITE_P(
    NoisyLines, ChipSoak,
    ::testing::Values(SoakCase {"Ber1e4Seed1", "1e-4", "1"}, SoakCase {"Ber1e4Seed2", "1e-4", "2"},
                      SoakCase {"Ber1e4Seed3", "1e-4", "3"}, SoakCase {"Ber3e4Seed1", "3e-4", "1"},
                      SoakCase {"Ber3e4Seed2", "3e-4", "2"}, SoakCase {"Ber3e4Seed3", "3e-4", "3"}),
    [](const ::testing::TestParamInfo<SoakCase>& info) { return std::string(info.param.name); });

class ChipBootSoak : public ::testing::TestWithParam<SoakCase> {};

// The noisy line with the station's boot check: a board called flashed was
// heard to greet, its application runs and the flash holds the file. The
// sample alone, so that a run is mostly its end frame; seeds whose noise
// hit the end frame (answered "CK", sent again) when they were chosen,
// though the draws follow the bytes sent and may fall elsewhere. The chip
// runs on while the station listens; a board that fails is honest and
// passes.
TEST_P(ChipBootSoak, FlashedMeansTheApplicationRuns)
{
    const SoakCase& c = GetParam();
    TempDir dir;
    Chip chip(dir, {"--port", "fifo", "--bit-error-rate", c.bitErrorRate, "--seed", c.seed,
                    "--run-after", "60000", "--max-seconds", "100"});
    ASSERT_FALSE(chip.Device().empty());

    const CheckedRun run = FlashWithBootCheck(dir, chip, TORVI_BLINK_HEX);
    chip.End(0);
    const std::string report = dir.Read("report.txt");
    const bool flashed = run.result["outcome"] == "flashed";
    EXPECT_EQ(run.station.status, flashed ? 0 : 1) << run.station.out << run.station.err;
    if (!flashed)
        return;
    EXPECT_EQ(run.result["boot"], "heard") << run.station.out;
    EXPECT_TRUE(HeardTheGreeting(run.result["boot_text"])) << run.result["boot_text"];
    // Only an end frame that the boot loader took starts the application.
    EXPECT_GT(chip["application_start_ms"], 0) << run.station.out << report;
    EXPECT_TRUE(SaidTheExpectedText(chip.Text("application_said"))) << report;
    EXPECT_GE(chip["led_changes"], 1) << report;
    EXPECT_EQ(chip["crashed"], 0) << report;
    const std::string expected = HexBytes(TORVI_BLINK_HEX);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(dir.Read("flash.bin").substr(0, expected.size()), expected) << report;
}

INSTANTIATE_TEST_SUITE_P(NoisyLines, ChipBootSoak,
                         ::testing::Values(SoakCase {"Ber1e4Seed3", "1e-4", "3"},
                                           SoakCase {"Ber1e4Seed42", "1e-4", "42"},
                                           SoakCase {"Ber1e4Seed46", "1e-4", "46"},
                                           SoakCase {"Ber3e4Seed21", "3e-4", "21"},
                                           SoakCase {"Ber3e4Seed39", "3e-4", "39"},
                                           SoakCase {"Ber3e4Seed50", "3e-4", "50"}),
                         [](const ::testing::TestParamInfo<SoakCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
