// Whole flashing runs of the console program against the emulator behaving
// as real lines and devices do: replies in pieces, late replies, a device
// busy writing its flash. Whatever the timing, a run reports success only
// when the device took every page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "HexDecode.h"
#include "HostLock.h"
#include "LateDevices.h"
#include "Process.h"
#include "ProgramOutput.h"
#include "SettingsText.h"
#include "SideBySide.h"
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

class RealTimeLateReplies : public ::testing::TestWithParam<LateCase> {};

// A device slower than the reply wait, through the console program on a
// pseudo-terminal in real time: a reply must never be taken for a page it
// may not answer, so that no page is charged with another's reply and
// skipped. (Many more such devices run in simulated time, LateReplyTest.cpp.)
TEST_P(RealTimeLateReplies, NeverReportSuccessWithAPageMissing)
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

INSTANTIATE_TEST_SUITE_P(OnAPseudoTerminal, RealTimeLateReplies,
                         ::testing::ValuesIn(LateDevices({"Late2500CkOnTwoPages",
                                                          "BusyDropping2500", "BusyQueueing2000"})),
                         LateCaseName);

// However the line hands the replies over, every try is answered: a whole
// flash has no failed try. The connect answer comes the same way. Each way
// of the line flashes into an emulator of its own, all of them at once.
TEST(Delivery, WholeFlashHasNoFailedTry)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"ByteByByte", {"--bytewise"}},
        {"ByteByByteOnTheWire", {"--bytewise", "--wire-time"}},
        // Longer than a read's wait: the two letters of a reply come in
        // different reads, and "TORVI" over several connect polls.
        {"SlowBytes", {"--byte-gap", "150"}},
        {"UsbAdapterChunks", {"--chunks", "16"}},
        {"ChunksOfSingleBytes", {"--bytewise", "--chunks", "16"}},
        {"OneByteInFrontOfEveryReply",
         {"--fault", "0:1:noisy", "--fault", "1:1:noisy", "--fault", "2:1:noisy", "--fault",
          "3:1:noisy", "--fault", "4:1:noisy"}},
        {"ReplySplitAfterItsFirstLetter", {"--fault", "1:1:split"}},
    };
    EachSideBySide(cases, [](const Case& c) {
        SCOPED_TRACE(c.name);
        Flash flash = FlashThrough(c.options);

        std::string out = AfterBanner(flash.run.out);
        for (unsigned page = 0; page <= PAGES; ++page) {
            char line[64];
            snprintf(line, sizeof line, "Sending Page %03u of %03u --> . flashed !\n", page, PAGES);
            EXPECT_NE(out.find(line), std::string::npos) << out;
        }
        EXPECT_EQ(flash.run.status, 0) << out;
        EXPECT_TRUE(ReceivedEveryPage(flash.image));
    });
}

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
