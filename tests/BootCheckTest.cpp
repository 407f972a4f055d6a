// The boot check in the flasher against the emulator in one process, in
// simulated time: the application greets at once, amid other bytes, only
// after the end frame sent again, with another text, or never; and a
// cancel request during its wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "HexDecode.h"
#include "HexWriter.h"
#include "SimulatedFlash.h"
#include "TempDir.h"

namespace {

const unsigned PAGES = 3;
// The expected reason below spells this out as "within 2 s", so the two must change together.
const unsigned WAIT_SECONDS = 2;

// Sets only the path of pages.hex; each test writes the file itself before it flashes.
SimulatedSettings Settings(const TempDir& dir)
{
    SimulatedSettings settings;
    settings.hexFile = dir.File("pages.hex");
    // The text looked for is a part of the greeting, not the whole: "TORVI app" is found in "TORVI
    // app 1.0".
    snprintf(settings.boot.expect, sizeof settings.boot.expect, "%s", "TORVI app");
    settings.boot.waitSeconds = WAIT_SECONDS;
    return settings;
}

// The calls from the boot check's first text on.
std::vector<std::string> BootCalls(const SimulatedFlash& flash)
{
    // Without a boot check `from` is the end, and the result is an empty list that matches no
    // expected one.
    auto from = std::find(flash.calls.begin(), flash.calls.end(), "Message:Boot check --> ");
    std::vector<std::string> calls;
    // ViewUpdate entries are left out, so the expected lists need not know how often the view was
    // refreshed.
    for (auto at = from; at != flash.calls.end(); ++at)
        if (*at != "ViewUpdate")
            calls.push_back(*at);
    return calls;
}

TEST(BootCheck, HearsTheApplicationOrFailsTheRun)
{
    // Longer than the text looked for: the rows expect bootText to hold all that was written, the
    // line end included.
    const std::string greeting = "TORVI app 1.0\r\n";
    // `lost` is the number of end frames the emulator refuses. "Warning:e " shows in the rows
    // where the first wait passed without the text, whether the second wait then succeeds or not.
    const struct {
        const char* name;
        std::vector<std::string> emulator;
        RunOutcome outcome;
        BootHeard boot;
        std::string bootText;
        std::vector<std::string> calls;
        unsigned lost;
    } cases[] = {
        {"greets at once",
         {"--greet", greeting},
         RunOutcome::Flashed,
         BootHeard::Heard,
         greeting,
         {"Message:Boot check --> ", "Success:started !",
          "Message:", "Success:TORVI ready to start !!", "Status:TORVI ready to start !"},
         0},
        {"greets amid other bytes",
         {"--greet", std::string("\x01\xFFjunk TORVI app 1.0 more")},
         RunOutcome::Flashed,
         BootHeard::Heard,
         "\x01\xFFjunk TORVI app 1.0 more",
         {"Message:Boot check --> ", "Success:started !",
          "Message:", "Success:TORVI ready to start !!", "Status:TORVI ready to start !"},
         0},
        {"its first end frame lost",
         {"--greet", greeting, "--fault", "end:1:silent"},
         RunOutcome::Flashed,
         BootHeard::Heard,
         greeting,
         {"Message:Boot check --> ", "Warning:e ", "Success:started !",
          "Message:", "Success:TORVI ready to start !!", "Status:TORVI ready to start !"},
         1},
        {"greets another text",
         {"--greet", "TORVI boot 2.0"},
         RunOutcome::NoBoot,
         BootHeard::NotHeard,
         "TORVI boot 2.0",
         {"Message:Boot check --> ", "Warning:e ", "Error:Not heard !",
          "Status:TORVI not started !"},
         0},
        {"never greets",
         {},
         RunOutcome::NoBoot,
         BootHeard::NotHeard,
         "",
         {"Message:Boot check --> ", "Warning:e ", "Error:Not heard !",
          "Status:TORVI not started !"},
         0},
    };
    TempDir dir;
    dir.Write("pages.hex", PagesHex(PAGES));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a flash of its own, over the one HEX file they share.
        SimulatedFlash flash = FlashInSimulatedTime(c.emulator, Settings(dir));
        EXPECT_TRUE(flash.outcome == c.outcome);
        EXPECT_TRUE(flash.boot == c.boot);
        EXPECT_EQ(flash.bootText, c.bootText);
        EXPECT_EQ(BootCalls(flash), c.calls);
        EXPECT_EQ(flash.device.refusedEndFrames, c.lost);
        // The lost frame and the one taken make 2 in the row with the fault. The rows that fail
        // expect 1, although their reason tells of an end frame sent again.
        EXPECT_EQ(flash.device.endFrames, 1u + c.lost);
        if (HaveSrecCat()) {
            // Checked in the failing rows too: a missing greeting must not change what was
            // flashed. It runs only where srec_cat is found.
            EXPECT_TRUE(DeviceImage(flash) == SrecCatDeviceImage(dir.File("pages.hex"), PAGES + 1));
        }
        if (c.outcome == RunOutcome::Flashed) {
            EXPECT_TRUE(flash.reasons.empty());
        } else {
            // An ASSERT, since reasons[0] below needs an entry; when it fails, the test returns
            // and the remaining rows do not run.
            ASSERT_EQ(flash.reasons.size(), 1u);
            EXPECT_EQ(flash.reasons[0],
                      "the application did not write \"TORVI app\" within 2 s of the end frame at "
                      "2400 baud, nor within 2 s of the end frame sent again: it did not start, "
                      "or it writes another text or at another speed");
            // Both waits were waited out in full.
            EXPECT_GE(flash.seconds, 2.0 * WAIT_SECONDS);
        }
    }
}

// Heard at once, the check costs the greeting's time on the line, not its
// wait.
TEST(BootCheck, AGreetingHeardAtOnceEndsTheWait)
{
    TempDir dir;
    dir.Write("pages.hex", PagesHex(PAGES));
    SimulatedSettings settings = Settings(dir);
    // Far above the 1 s allowed below, so a check that sat out its wait could not pass.
    settings.boot.waitSeconds = 60;
    SimulatedFlash checked = FlashInSimulatedTime({"--greet", "TORVI app"}, settings);
    // A default CBootCheck turns the check off, as NotChecked below confirms; all else is the same
    // in both runs, so the difference in time is the check's own cost.
    settings.boot = CBootCheck();
    SimulatedFlash unchecked = FlashInSimulatedTime({"--greet", "TORVI app"}, settings);
    EXPECT_TRUE(checked.outcome == RunOutcome::Flashed);
    EXPECT_TRUE(unchecked.boot == BootHeard::NotChecked);
    // At 2400 baud and 10 bits a character, the 9 characters take about 0.04 s, which leaves ample
    // room under 1 s.
    EXPECT_LT(checked.seconds - unchecked.seconds, 1.0);
}

TEST(BootCheck, ACancelRequestEndsItsWait)
{
    TempDir dir;
    dir.Write("pages.hex", PagesHex(PAGES));
    SimulatedSettings settings = Settings(dir);
    settings.boot.waitSeconds = 60;
    // The request is made only once the boot check's text has been shown, so it falls into the
    // wait and not into the transfer of the pages. Later updates set the same flag again, which
    // changes nothing.
    settings.onViewUpdate = [](CRecordingView& flasher) {
        if (std::find(flasher.calls.begin(), flasher.calls.end(), "Message:Boot check --> ") !=
            flasher.calls.end())
            flasher.m_Cancel = true;
    };
    // No --greet is given, so nothing but the cancel can end the wait early.
    SimulatedFlash flash = FlashInSimulatedTime({}, settings);
    // Cancelled, not NoBoot, although the application was not heard: the request decides the
    // outcome.
    EXPECT_TRUE(flash.outcome == RunOutcome::Cancelled);
    EXPECT_TRUE(flash.boot == BootHeard::NotHeard);
    // There is no "Warning:e " here: after the cancel, no second try is announced.
    EXPECT_EQ(BootCalls(flash),
              (std::vector<std::string> {"Message:Boot check --> ", "Error:Cancel !",
                                         "Status:TORVI not started !"}));
    // Covers the whole run, transfer included, and is still half of a single 60 s wait.
    EXPECT_LT(flash.seconds, 30.0);
}

}  // namespace
