// Whole flashing runs of the console program against the emulator behaving
// as real lines and devices do: replies in pieces, late replies, a device
// busy writing its flash. Whatever the timing, a run reports success only
// when the device took every page.
#include <gtest/gtest.h>

#include <future>
#include <random>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "HexDecode.h"
#include "HostLock.h"
#include "Process.h"
#include "ProgramOutput.h"
#include "SettingsText.h"
#include "TempDir.h"

namespace {

const std::string PROGRAM = TORVIFLASH_PATH;
const unsigned PAGES = 4;

struct Flash {
    ProcessResult run;
    std::string image;     // what the emulator received, empty when it got no end frame
    std::string expected;  // srec_cat's decode of the file, as a whole transfer leaves it
};

// Flashes `pages` pages through the emulator started with `options`, with
// the default reply wait of one second and `tries` tries per page.
Flash FlashThrough(std::vector<std::string> options, int tries = 10, unsigned pages = PAGES)
{
    TempDir dir;
    std::string hex = dir.Write("pages.hex", PagesHex(pages));
    options.insert(options.end(), {"--image", dir.File("received.bin")});
    Emulator device(options);
    EXPECT_FALSE(device.Device().empty());
    dir.Write("TorviFl.ini", SettingsText(hex, device.Device(), 5, 1, tries));
    Flash flash;
    flash.run = RunProcess({PROGRAM}, dir.Path());
    if (flash.run.status == 0)
        device.EndsAfterTheTransfer();
    flash.image = dir.Read("received.bin");
    flash.expected = SrecCatDeviceImage(hex, pages + 1);
    return flash;
}

// The tries the run's page lines show: a dot each.
unsigned TriesShown(const std::string& out)
{
    unsigned tries = 0;
    size_t line = 0;
    while ((line = out.find("Sending Page ", line)) != std::string::npos) {
        size_t end = out.find('\n', line);
        size_t marks = out.find(" --> ", line) + 5;
        for (size_t i = marks; i < end && i < out.size(); ++i)
            tries += out[i] == '.';
        line = end;
    }
    return tries;
}

// Every page of the HEX file arrived in the emulator's image.
::testing::AssertionResult ReceivedEveryPage(const std::string& image)
{
    if (image.size() != 9216)
        return ::testing::AssertionFailure() << "no image was written";
    for (unsigned address = 0; address < PAGES * 64; ++address)
        if ((unsigned char)image[address] != PagesHexByte(address))
            return ::testing::AssertionFailure() << "page " << address / 64 << " is missing";
    return ::testing::AssertionSuccess();
}

// Success only with every page in the device; a failure tells that the
// device answered later than the reply wait allows.
::testing::AssertionResult HonestOutcome(const Flash& flash)
{
    std::string out = AfterBanner(flash.run.out);
    bool claimed = out.find("TORVI ready to start !!") != std::string::npos;
    if (flash.run.status == 0) {
        if (!claimed)
            return ::testing::AssertionFailure() << "exit 0 without its texts:\n" << out;
        if (flash.expected.empty() || flash.image != flash.expected)
            return ::testing::AssertionFailure() << "exit 0, but the device does not hold what "
                                                    "srec_cat decodes:\n"
                                                 << out;
        return ::testing::AssertionSuccess();
    }
    if (claimed)
        return ::testing::AssertionFailure()
               << "exit " << flash.run.status << " after \"TORVI ready to start !!\":\n"
               << out;
    return ::testing::AssertionSuccess();
}

struct LateCase {
    const char* name;
    std::vector<std::string> options;
    // Whether the flash must succeed: replies within the reply wait, or
    // late ones that the late window of a page still catches.
    bool mustFlash;
};

void PrintTo(const LateCase& c, std::ostream* out)
{
    *out << c.name;
}

class LateReplies : public ::testing::TestWithParam<LateCase> {};

// A device slower than the reply wait: a reply must never be taken for a
// page it may not answer, so that no page is charged with another's reply
// and skipped.
TEST_P(LateReplies, NeverReportSuccessWithAPageMissing)
{
    Flash flash = FlashThrough(GetParam().options);

    EXPECT_TRUE(HonestOutcome(flash));
    std::string out = AfterBanner(flash.run.out);
    if (GetParam().mustFlash) {
        EXPECT_EQ(flash.run.status, 0) << out;
    } else if (flash.run.status != 0) {
        EXPECT_NE(flash.run.err.find("Raise the reply wait"), std::string::npos) << flash.run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Devices, LateReplies,
    ::testing::Values(LateCase {"Late2500CkOnTwoPages",
                                {"--late", "2500", "--fault", "1:1:ck", "--fault", "3:1:ck"},
                                true},
                      LateCase {"Late1500", {"--late", "1500", "--fault", "2:1:er"}, true},
                      LateCase {
                          "Late3000NoReply", {"--late", "3000", "--fault", "1:1:silent"}, true},
                      LateCase {"Late2000NeighboursRejected",
                                {"--late", "2000", "--fault", "1:1:silent", "--fault", "2:1:ck",
                                 "--fault", "2:2:er"},
                                true},
                      // A device busy writing its flash drops the frames that
                      // come meanwhile, or answers them in turn.
                      LateCase {"BusyDropping2500",
                                {"--late", "2500", "--busy", "drop", "--fault", "1:1:silent"},
                                false},
                      LateCase {"BusyDropping3000Rejected",
                                {"--late", "3000", "--busy", "drop", "--fault", "2:1:ck", "--fault",
                                 "3:1:silent"},
                                false},
                      LateCase {"BusyQueueing2000",
                                {"--late", "2000", "--busy", "queue", "--fault", "1:1:silent"},
                                true}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.name); });

// Devices that answer each frame in turn, or drop the frames that come
// while they write, with replies from half a second to seven seconds late
// and page 1 rejected once: whatever the waits see, no run claims a page
// the device did not take. The runs go on at once, each against its own
// emulator.
TEST(LateReplies, NoFalseSuccessForAnyDelayOrBusyDevice)
{
    struct Run {
        std::string name;
        std::vector<std::string> options;
        std::future<Flash> flash;
    };
    std::vector<Run> runs;
    for (const char* busy : {"queue", "drop"})
        for (const char* late : {"500", "1500", "2500", "4000", "6000", "7000"}) {
            std::vector<std::string> options {"--late", late, "--busy", busy, "--fault", "1:1:ck"};
            runs.push_back({std::string(busy) + " " + late + " ms", options, {}});
        }
    for (Run& run : runs)
        run.flash = std::async(std::launch::async, FlashThrough, run.options, 4, PAGES);
    for (Run& run : runs) {
        Flash flash = run.flash.get();
        EXPECT_TRUE(HonestOutcome(flash)) << run.name;
        if (run.name == "queue 500 ms" || run.name == "drop 500 ms") {
            EXPECT_EQ(flash.run.status, 0) << run.name << "\n" << AfterBanner(flash.run.out);
        }
    }
}

// A noisy line, many runs with a fixed seed: frames lost without a reply,
// replies garbled or rejected, devices that answer late within the reply
// wait or beyond it, that queue or drop what comes while they are busy. No
// run claims a page the device does not hold; wherever every reply came
// within the reply wait, a run spends one try per page and one per fault.
TEST(NoisyLine, SoakOfRandomFaults)
{
    ASSERT_TRUE(HaveSrecCat());
    const unsigned pages = 6;  // 7 page frames
    struct Run {
        std::string name;
        std::vector<std::string> options;
        int tries;
        bool withinTheWait;
        unsigned faults;
        Flash flash;
    };
    std::mt19937 random(33);
    auto pick = [&](unsigned n) { return unsigned(random() % n); };
    const char* kinds[] = {"silent", "junk", "ck", "er"};
    std::vector<Run> runs;
    for (unsigned n = 0; n < 32; ++n) {
        Run run;
        run.withinTheWait = pick(3) != 0;
        if (run.withinTheWait) {
            const char* late[] = {"0", "0", "150", "400"};
            run.options = {"--late", late[pick(4)]};
            run.tries = 10;
        } else {
            const char* late[] = {"1500", "2500", "1500", "4000"};
            const char* busy[] = {"queue", "drop", nullptr};  // or each frame on its own
            run.options = {"--late", late[pick(4)]};
            if (const char* kind = busy[pick(3)])
                run.options.insert(run.options.end(), {"--busy", kind});
            run.tries = 3;
        }
        // Up to three faults, each on the next try of its page.
        unsigned faults = pick(4);
        std::vector<unsigned> attempts(pages + 1, 0);
        for (unsigned f = 0; f < faults; ++f) {
            unsigned page = pick(pages + 1);
            std::string rule = std::to_string(page) + ":" + std::to_string(++attempts[page]) + ":" +
                               kinds[pick(4)];
            run.options.insert(run.options.end(), {"--fault", rule});
        }
        run.faults = faults;
        for (const std::string& option : run.options)
            run.name += option + " ";
        runs.push_back(run);
    }
    // All at once: each run mostly waits, on its own emulator.
    std::vector<std::future<Flash>> flashes;
    for (const Run& run : runs)
        flashes.push_back(
            std::async(std::launch::async, FlashThrough, run.options, run.tries, pages));
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i].flash = flashes[i].get();
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        std::string out = AfterBanner(run.flash.run.out);
        EXPECT_TRUE(HonestOutcome(run.flash));
        if (run.withinTheWait) {
            EXPECT_EQ(run.flash.run.status, 0) << out;
            EXPECT_EQ(TriesShown(out), pages + 1 + run.faults) << out;
        }
        if (run.flash.run.status != 0 &&
            run.flash.run.err.find("answered later than the reply wait") != std::string::npos) {
            EXPECT_FALSE(run.withinTheWait) << "no reply came late:\n" << run.flash.run.err;
        }
    }
}

// However the line hands the replies over, every try is answered: a whole
// flash has no failed try. The connect answer comes the same way.
struct DeliveryCase {
    const char* name;
    std::vector<std::string> options;
};

void PrintTo(const DeliveryCase& c, std::ostream* out)
{
    *out << c.name;
}

class Delivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(Delivery, WholeFlashHasNoFailedTry)
{
    Flash flash = FlashThrough(GetParam().options);

    std::string out = AfterBanner(flash.run.out);
    for (unsigned page = 0; page <= PAGES; ++page) {
        char line[64];
        snprintf(line, sizeof line, "Sending Page %03u of %03u --> . flashed !\n", page, PAGES);
        EXPECT_NE(out.find(line), std::string::npos) << out;
    }
    EXPECT_EQ(flash.run.status, 0) << out;
    EXPECT_TRUE(ReceivedEveryPage(flash.image));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, Delivery,
    ::testing::Values(DeliveryCase {"ByteByByte", {"--bytewise"}},
                      DeliveryCase {"ByteByByteOnTheWire", {"--bytewise", "--wire-time"}},
                      // Longer than a read's wait: the two letters of a reply
                      // come in different reads, and "TORVI" over several
                      // connect polls.
                      DeliveryCase {"SlowBytes", {"--byte-gap", "150"}},
                      DeliveryCase {"UsbAdapterChunks", {"--chunks", "16"}},
                      DeliveryCase {"ChunksOfSingleBytes", {"--bytewise", "--chunks", "16"}},
                      DeliveryCase {"OneByteInFrontOfEveryReply",
                                    {"--fault", "0:1:noisy", "--fault", "1:1:noisy", "--fault",
                                     "2:1:noisy", "--fault", "3:1:noisy", "--fault", "4:1:noisy"}},
                      DeliveryCase {"ReplySplitAfterItsFirstLetter", {"--fault", "1:1:split"}}),
    [](const ::testing::TestParamInfo<DeliveryCase>& info) {
        return std::string(info.param.name);
    });

// A pseudo-terminal master named by mistake: nothing on it bounds a read
// but the port's own wait, and the run ends when its connect time is over.
TEST(RealLine, DeviceWhoseReadsNothingBoundsEndsWithinItsConnectTime)
{
    TempDir dir;
    std::string hex = dir.Write("pages.hex", PagesHex(PAGES));
    dir.Write("TorviFl.ini", SettingsText(hex, "/dev/ptmx", 2, 1, 10));

    ProcessResult run;
    for (int attempt = 0; attempt < HOST_LOCK_TRIES; ++attempt) {
        ASSERT_TRUE(AwaitDeviceUnlocked("/dev/ptmx"));
        run = RunProcess({PROGRAM}, dir.Path());
        if (run.err.find("held by another program") == std::string::npos)
            break;
    }

    std::string out = AfterBanner(run.out);
    EXPECT_NE(out.find("Connect to TORVI --> ."), std::string::npos) << out;
    EXPECT_NE(out.find("Timeout !\nPress RETURN to Exit\n"), std::string::npos) << out;
    EXPECT_EQ(run.status, 1);
    EXPECT_GE(run.seconds, 1.0) << "the connect phase lasts at least its time less one second";
}

}  // namespace
