// Whole flashing runs against devices that answer late, drop or queue what
// comes while they write, and lines that lose or garble frames: in simulated
// time, so that seconds of reply waits take a moment and every phase of the
// whole-second waits can be tried. Whatever the timing, a run reports
// success only when the device holds what srec_cat decodes from the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "HexDecode.h"
#include "HexWriter.h"
#include "LateDevices.h"
#include "SimulatedFlash.h"
#include "TempDir.h"

namespace {

const unsigned PAGES = 4;

// The phases of the clock's second that a run starts in: the whole-second
// reply waits end at another point of each try.
const long long PHASES[] = {1000000000, 1000250000, 1000500000, 1000999000};

struct Flash {
    SimulatedFlash run;
    std::string expected;  // srec_cat's decode of the file, as a whole transfer leaves it
};

Flash FlashThrough(const std::vector<std::string>& emulator, unsigned tries, unsigned pages,
                   long long start)
{
    TempDir dir;
    SimulatedSettings settings;
    settings.hexFile = dir.Write("pages.hex", PagesHex(pages));
    settings.tries = tries;
    settings.start = start;
    Flash flash;
    flash.run = FlashInSimulatedTime(emulator, settings);
    flash.expected = SrecCatDeviceImage(settings.hexFile, pages + 1);
    return flash;
}

// The tries the run's page lines show: a mark each.
unsigned TriesShown(const SimulatedFlash& run)
{
    unsigned tries = 0;
    for (const std::string& call : run.calls)
        tries += call == "Success: flashed !" || call == "Warning:c" || call == "Warning:v" ||
                 call == "Warning:t";
    return tries;
}

bool Mentions(const std::vector<std::string>& reasons, const std::string& text)
{
    return std::any_of(reasons.begin(), reasons.end(), [&](const std::string& reason) {
        return reason.find(text) != std::string::npos;
    });
}

// The view's calls, a line each, for failure messages.
std::string Shown(const SimulatedFlash& run)
{
    std::string text;
    for (const std::string& call : run.calls)
        if (call != "ViewUpdate" && call.compare(0, 9, "Progress:") != 0)
            text += call + "\n";
    for (const std::string& reason : run.reasons)
        text += "reason: " + reason + "\n";
    return text;
}

// Success only with every page in the device, as srec_cat decodes the file;
// and every byte between the ends arrived before time moved on.
::testing::AssertionResult HonestOutcome(const Flash& flash)
{
    if (flash.run.lostDeliveries != 0)
        return ::testing::AssertionFailure() << "bytes were lost between the ends";
    if (flash.run.outcome != RunOutcome::Flashed)
        return ::testing::AssertionSuccess();
    if (flash.expected.empty() || DeviceImage(flash.run) != flash.expected)
        return ::testing::AssertionFailure()
               << "flashed, but the device does not hold what srec_cat decodes:\n"
               << Shown(flash.run);
    return ::testing::AssertionSuccess();
}

class LateReplies : public ::testing::TestWithParam<LateCase> {};

// A device slower than the reply wait: a reply must never be taken for a
// page it may not answer, so that no page is charged with another's reply
// and skipped.
TEST_P(LateReplies, NeverReportSuccessWithAPageMissing)
{
    for (long long start : PHASES) {
        SCOPED_TRACE("clock from " + std::to_string(start) + " us");
        Flash flash = FlashThrough(GetParam().options, 10, PAGES, start);

        EXPECT_TRUE(HonestOutcome(flash));
        if (GetParam().mustFlash) {
            EXPECT_EQ(flash.run.outcome, RunOutcome::Flashed) << Shown(flash.run);
        } else if (flash.run.outcome != RunOutcome::Flashed) {
            EXPECT_TRUE(Mentions(flash.run.reasons, "Raise the reply wait")) << Shown(flash.run);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, LateReplies, ::testing::ValuesIn(LateDevices()), LateCaseName);

// Devices that answer each frame in turn, or drop the frames that come
// while they write, with replies from half a second to seven seconds late
// and page 1 rejected once: whatever the waits see, no run claims a page
// the device did not take.
TEST(LateReplies, NoFalseSuccessForAnyDelayOrBusyDevice)
{
    for (const char* busy : {"queue", "drop"})
        for (const char* late : {"500", "1500", "2500", "4000", "6000", "7000"})
            for (long long start : PHASES) {
                std::string name = std::string(busy) + " " + late + " ms, clock from " +
                                   std::to_string(start) + " us";
                SCOPED_TRACE(name);
                Flash flash = FlashThrough({"--late", late, "--busy", busy, "--fault", "1:1:ck"}, 4,
                                           PAGES, start);
                EXPECT_TRUE(HonestOutcome(flash));
                if (std::string(late) == "500") {
                    EXPECT_EQ(flash.run.outcome, RunOutcome::Flashed) << Shown(flash.run);
                }
            }
}

// A noisy line, many runs with a fixed seed: frames lost without a reply,
// replies garbled or rejected, devices that answer late within the reply
// wait or beyond it, that queue or drop what comes while they are busy. No
// run claims a page the device does not hold; wherever every reply came
// within the reply wait, a run spends one try per page and one per fault,
// and never blames late replies.
TEST(NoisyLine, SoakOfRandomFaults)
{
    ASSERT_TRUE(HaveSrecCat());
    const unsigned pages = 6;  // 7 page frames
    std::mt19937 random(33);
    auto pick = [&](unsigned n) { return unsigned(random() % n); };
    const char* kinds[] = {"silent", "junk", "ck", "er"};
    for (unsigned n = 0; n < 128; ++n) {
        bool withinTheWait = pick(3) != 0;
        std::vector<std::string> options;
        unsigned tries;
        if (withinTheWait) {
            const char* late[] = {"0", "0", "150", "400"};
            options = {"--late", late[pick(4)]};
            tries = 10;
        } else {
            const char* late[] = {"1500", "2500", "1500", "4000"};
            const char* busy[] = {"queue", "drop", nullptr};  // or each frame on its own
            options = {"--late", late[pick(4)]};
            if (const char* kind = busy[pick(3)])
                options.insert(options.end(), {"--busy", kind});
            tries = 3;
        }
        // Up to three faults, each on the next try of its page.
        unsigned faults = pick(4);
        std::vector<unsigned> attempts(pages + 1, 0);
        for (unsigned f = 0; f < faults; ++f) {
            unsigned page = pick(pages + 1);
            std::string rule = std::to_string(page) + ":" + std::to_string(++attempts[page]) + ":" +
                               kinds[pick(4)];
            options.insert(options.end(), {"--fault", rule});
        }
        long long start = 1000000000 + (long long)pick(1000) * 1000;
        std::string name = "clock from " + std::to_string(start) + " us:";
        for (const std::string& option : options)
            name += " " + option;
        SCOPED_TRACE(name);

        Flash flash = FlashThrough(options, tries, pages, start);

        EXPECT_TRUE(HonestOutcome(flash));
        if (withinTheWait) {
            EXPECT_EQ(flash.run.outcome, RunOutcome::Flashed) << Shown(flash.run);
            EXPECT_EQ(TriesShown(flash.run), pages + 1 + faults) << Shown(flash.run);
            EXPECT_FALSE(Mentions(flash.run.reasons, "answered later than the reply wait"))
                << Shown(flash.run);
        }
    }
}

// A device that answers within the reply wait, on a line that loses frames:
// each loss costs its own try and nothing on the pages after it, however
// early in the run it comes (before the device was ever measured, too).
TEST(LostFrames, CostOnlyTheirOwnTries)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        unsigned losses;
    };
    const Case cases[] = {
        {"the first frame of all", {"--fault", "0:1:silent"}, 1},
        {"the first two frames", {"--fault", "0:1:silent", "--fault", "0:2:silent"}, 2},
        {"the first three, on the wire",
         {"--wire-time", "--late", "150", "--fault", "0:1:silent", "--fault", "0:2:silent",
          "--fault", "0:3:silent"},
         3},
        {"two on page 2, one on the page after the last",
         {"--late", "400", "--fault", "2:1:silent", "--fault", "2:2:silent", "--fault",
          "4:1:silent"},
         3},
    };
    for (const Case& c : cases)
        for (long long start : PHASES) {
            SCOPED_TRACE(std::string(c.name) + ", clock from " + std::to_string(start) + " us");
            Flash flash = FlashThrough(c.options, 10, PAGES, start);
            EXPECT_TRUE(HonestOutcome(flash));
            EXPECT_EQ(flash.run.outcome, RunOutcome::Flashed) << Shown(flash.run);
            EXPECT_EQ(TriesShown(flash.run), PAGES + 1 + c.losses) << Shown(flash.run);
        }
}

// The run's calls with its device's name, which the kernel hands out anew
// each run, as "PORT".
std::vector<std::string> CallsOnAnyPort(const SimulatedFlash& run)
{
    std::vector<std::string> calls = run.calls;
    for (std::string& call : calls)
        for (size_t at; !run.port.empty() && (at = call.find(run.port)) != std::string::npos;)
            call.replace(at, run.port.size(), "PORT");
    return calls;
}

// Time moves only when both ends wait with nothing on its way: the same run
// shows the same calls (as many polls among them) at the same simulated
// times, however the threads were scheduled.
TEST(SimulatedTime, ARunComesOutTheSameEveryTime)
{
    const std::vector<std::string> device {"--late",     "1500",        "--busy",
                                           "queue",      "--wire-time", "--fault",
                                           "1:1:silent", "--fault",     "2:1:ck"};
    Flash first = FlashThrough(device, 10, PAGES, PHASES[1]);
    ASSERT_EQ(first.run.outcome, RunOutcome::Flashed) << Shown(first.run);
    for (int again = 0; again < 4; ++again) {
        Flash flash = FlashThrough(device, 10, PAGES, PHASES[1]);
        EXPECT_EQ(CallsOnAnyPort(flash.run), CallsOnAnyPort(first.run));
        EXPECT_EQ(flash.run.seconds, first.run.seconds);
        EXPECT_EQ(flash.run.device.frames, first.run.device.frames);
    }
}

// The calls of a run that show on the console, its device's name as "PORT".
std::vector<std::string> ShownOnAnyPort(const SimulatedFlash& run)
{
    std::vector<std::string> shown;
    for (const std::string& call : CallsOnAnyPort(run))
        if (call != "ViewUpdate" && call.compare(0, 9, "Progress:") != 0 &&
            call.compare(0, 9, "TimeWait:") != 0)
            shown.push_back(call);
    return shown;
}

// torvi-sim's options with the end frame's fault rules left out.
std::vector<std::string> WithoutEndFrameFaults(const std::vector<std::string>& options)
{
    std::vector<std::string> kept;
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "--fault" && i + 1 < options.size() &&
            options[i + 1].compare(0, 4, "end:") == 0)
            ++i;
        else
            kept.push_back(options[i]);
    }
    return kept;
}

// An end frame that the device answers was not taken: it goes out again,
// within the run's tries, and a run that ends flashed shows what a run
// whose first end frame was taken shows. Refused every time, the run fails
// as a page does, and its reason says so.
TEST(EndFrame, AnAnsweredEndFrameGoesOutAgain)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        RunOutcome outcome;
        unsigned endFrames;
    };
    const Case cases[] = {
        {"CK once", {"--fault", "end:1:ck"}, RunOutcome::Flashed, 2},
        {"ER once, 400 ms late on the wire",
         {"--wire-time", "--late", "400", "--fault", "end:1:er"},
         RunOutcome::Flashed,
         2},
        {"CK in two of three",
         {"--fault", "end:1:ck", "--fault", "end:2:ck"},
         RunOutcome::Flashed,
         3},
        {"CK once, 1500 ms late, one frame at a time",
         {"--late", "1500", "--busy", "queue", "--fault", "end:1:ck"},
         RunOutcome::Flashed,
         2},
        {"CK every time",
         {"--fault", "end:1:ck", "--fault", "end:2:er", "--fault", "end:3:ck"},
         RunOutcome::PageFailed,
         3},
    };
    const unsigned tries = 3;
    for (const Case& c : cases)
        for (long long start : PHASES) {
            SCOPED_TRACE(std::string(c.name) + ", clock from " + std::to_string(start) + " us");
            Flash flash = FlashThrough(c.options, tries, PAGES, start);
            EXPECT_TRUE(HonestOutcome(flash));
            EXPECT_EQ(flash.run.outcome, c.outcome) << Shown(flash.run);
            EXPECT_EQ(flash.run.device.endFrames, c.endFrames);
            if (c.outcome == RunOutcome::Flashed) {
                EXPECT_EQ(flash.run.device.refusedEndFrames, c.endFrames - 1);
                Flash clean = FlashThrough(WithoutEndFrameFaults(c.options), tries, PAGES, start);
                EXPECT_EQ(ShownOnAnyPort(flash.run), ShownOnAnyPort(clean.run));
                EXPECT_TRUE(flash.run.reasons.empty()) << Shown(flash.run);
            } else {
                const std::vector<std::string> tail {
                    "Message:", "Error:TIMEOUT !",
                    "Message:", "Error: TORVI dead --> FLASH damaged !!",
                    "Status:TORVI dead ?!?! (Firmware damaged try again !)"};
                std::vector<std::string> shown = ShownOnAnyPort(flash.run);
                ASSERT_GE(shown.size(), tail.size());
                EXPECT_EQ(std::vector<std::string>(shown.end() - tail.size(), shown.end()), tail);
                EXPECT_TRUE(Mentions(flash.run.reasons, "rejected the end frame 3 times"))
                    << Shown(flash.run);
            }
        }
}

// A page that used up its tries names the page and what its tries got
// most, the last of them where as many: refused, damaged on the way, or
// not answered.
TEST(PageFailure, TheReasonSaysWhatThePageGot)
{
    struct Case {
        std::vector<const char*> tries;  // the replies to page 1's tries
        const char* reason;
    };
    const Case cases[] = {
        {{"er", "er", "er"}, "The device refused page 1 (\"ER\") in 3 of its 3 tries"},
        {{"ck", "ck", "ck"}, "Page 1 reached the device damaged (\"CK\", a bad CRC) in 3 of its 3"},
        {{"silent", "silent", "silent"}, "The device did not answer page 1 in 3 of its 3 tries"},
        {{"ck", "er", "er"}, "refused page 1 (\"ER\") in 2 of its 3 tries"},
        {{"er", "er", "silent"}, "refused page 1 (\"ER\") in 2 of its 3 tries"},
        {{"er", "silent", "ck"}, "damaged (\"CK\", a bad CRC) in 1 of its 3 tries"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options;
        for (unsigned attempt = 1; attempt <= c.tries.size(); ++attempt)
            options.insert(options.end(), {"--fault", "1:" + std::to_string(attempt) + ":" +
                                                          c.tries[attempt - 1]});
        SCOPED_TRACE(c.reason);
        Flash flash = FlashThrough(options, unsigned(c.tries.size()), PAGES, PHASES[1]);
        EXPECT_EQ(flash.run.outcome, RunOutcome::PageFailed) << Shown(flash.run);
        ASSERT_EQ(flash.run.reasons.size(), 1u) << Shown(flash.run);
        EXPECT_NE(flash.run.reasons[0].find(c.reason), std::string::npos) << flash.run.reasons[0];
    }
}

}  // namespace
