// Whole transfers: the end frame, Run() returning, Stop(), the next transfer.
#include <gtest/gtest.h>

#include <future>

#include "SimLine.h"

namespace {

using std::chrono::milliseconds;
using torvisim::Report;
using torvisim::RunResult;

// Drives the simulator inside the test process and checks when Run() returns, with which result,
// and what the report then holds. Most tests go through SimLine: open the host, connect, send page
// frames, write the end frame, wait for the result, then take the report. With ONE_TRANSFER the
// end frame ends Run(); with EVERY_TRANSFER the simulator goes on to serve the next host. Two
// tests use a Simulator directly, to call Stop() or Run() in an order the rig does not offer.
TEST(SimTransfer, EndFrameEndsRunWithTheWholeImage)
{
    SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    Bytes expected;
    // Pages go out in rising order, so appending their data gives the whole image: 144 * 64 = 9216
    // bytes.
    for (unsigned page = 0; page < PAGES; ++page) {
        ASSERT_EQ(rig.Send(Frame(page)), "OK") << page;
        const Bytes data = PageData(page);
        expected.insert(expected.end(), data.begin(), data.end());
    }
    ASSERT_TRUE(rig.host.Write(EndFrame()));
    EXPECT_EQ(rig.WaitForResult(GENEROUS), RunResult::EndOfTransfer);
    EXPECT_EQ(rig.host.ReadDuring(milliseconds(200)), "") << "the end frame is not answered";
    const Report report = rig.CurrentReport();
    EXPECT_EQ(Bytes(report.image.begin(), report.image.end()), expected);
    EXPECT_EQ(report.PagesReceived(), PAGES);
    // 144 page frames and the end frame. Only the page frames are answered, hence 144 replies.
    EXPECT_EQ(report.frames, 145u);
    EXPECT_EQ(report.pageFrames, 144u);
    EXPECT_EQ(report.endFrames, 1u);
    EXPECT_EQ(report.badCrcFrames, 0u);
    EXPECT_EQ(report.repliesSent, 144u);
    EXPECT_EQ(report.connectRequests, 1u);
    ASSERT_EQ(report.wire.size(), 145u);
    // Index and page agree because the pages were sent in order, once each, and the connect text
    // is not recorded as a frame.
    EXPECT_EQ(report.wire[17], Frame(17));
    EXPECT_EQ(report.wire.back(), EndFrame());
}

// The application after the end frame: it greets once the end frame was
// taken; an end frame not taken (a byte of it lost) leaves the boot loader
// waiting for frames, with no greeting, until the end frame comes again.
TEST(SimTransfer, TheApplicationGreetsOnceAnEndFrameWasTaken)
{
    const struct {
        unsigned lost;
    } cases[] = {{0}, {1}, {2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lost);
        torvisim::Options options;
        options.greeting = "TORVI app 1.0\r\n";
        // One rule for each lost try, counted from 1: with lost = 2, tries 1 and 2 of the end
        // frame are ignored and the third is taken. With lost = 0 there is no rule.
        for (unsigned attempt = 1; attempt <= c.lost; ++attempt)
            options.faults.push_back(
                {torvisim::FaultRule::END_FRAME, attempt, torvisim::Fault::Silent});
        SimLine rig(options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        ASSERT_EQ(rig.Send(Frame(0)), "OK");
        for (unsigned lost = 0; lost < c.lost; ++lost) {
            ASSERT_TRUE(rig.host.Write(EndFrame()));
            EXPECT_EQ(rig.host.ReadDuring(milliseconds(300)), "") << "nothing starts";
        }
        ASSERT_TRUE(rig.host.Write(EndFrame()));
        EXPECT_EQ(rig.WaitForResult(GENEROUS), RunResult::EndOfTransfer);
        EXPECT_EQ(rig.host.ReadDuring(milliseconds(300)), "TORVI app 1.0\r\n");
        const Report report = rig.CurrentReport();
        // Refused end frames count as end frames too. With lost = 2 that makes 3 end frames, 2 of
        // them refused, and 4 frames with the page.
        EXPECT_EQ(report.endFrames, 1u + c.lost);
        EXPECT_EQ(report.refusedEndFrames, c.lost);
        EXPECT_EQ(report.greetings, 1u);
        EXPECT_EQ(report.frames, 2u + c.lost);
        EXPECT_EQ(report.PagesReceived(), 1u);
    }
}

TEST(SimTransfer, PagesNotSentStayErased)
{
    SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    // Out of order and with gaps, so a page has to be stored by its own number and not by its
    // place in the transfer.
    for (unsigned page : {3u, 1u, 100u})
        ASSERT_EQ(rig.Send(Frame(page)), "OK");
    ASSERT_TRUE(rig.host.Write(EndFrame()));
    ASSERT_EQ(rig.WaitForResult(GENEROUS), RunResult::EndOfTransfer);
    const Report report = rig.CurrentReport();
    EXPECT_EQ(report.PagesReceived(), 3u);
    for (unsigned page = 0; page < PAGES; ++page) {
        const bool sent = page == 1 || page == 3 || page == 100;
        EXPECT_EQ(report.received[page], sent) << page;
        // The page's 64 bytes of the image: page 100 is bytes 6400 to 6463. Comparing them for
        // every page also shows that no frame wrote into a neighbour.
        const Bytes stored(report.image.begin() + page * 64, report.image.begin() + page * 64 + 64);
        EXPECT_EQ(stored, sent ? PageData(page) : Bytes(64, 0xFF)) << page;
    }
}

TEST(SimTransfer, StopEndsRunFromAnotherThread)
{
    SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    // No result yet, so Run() is still waiting for the host; otherwise the result below would not
    // show that Stop() ended it.
    EXPECT_FALSE(rig.WaitForResult(milliseconds(50)).has_value());
    rig.Sim().Stop();
    EXPECT_EQ(rig.WaitForResult(GENEROUS), RunResult::Stopped);
    // Called on the test's own thread, after the first Run() has returned: the stop is not used up
    // by it.
    EXPECT_EQ(rig.Sim().Run(), RunResult::Stopped) << "Stop() is sticky";
}

TEST(SimTransfer, StopBeforeRunReturnsAtOnce)
{
    torvisim::Simulator sim {torvisim::Options {}};
    // Before Open() as well, which must not clear the request.
    sim.Stop();
    ASSERT_TRUE(sim.Open());
    // On a thread of its own, so that wait_for() can tell a Run() that returned from one that
    // still waits. The future is declared after `sim` and its destructor waits for the thread, so
    // the simulator outlives the call.
    std::future<RunResult> run = std::async(std::launch::async, [&sim] { return sim.Run(); });
    ASSERT_EQ(run.wait_for(GENEROUS), std::future_status::ready);
    EXPECT_EQ(run.get(), RunResult::Stopped);
}

// Run() reports the missing line through its result and leaves a text in Error().
TEST(SimTransfer, RunWithoutOpenFails)
{
    torvisim::Simulator sim {torvisim::Options {}};
    EXPECT_EQ(sim.Run(), RunResult::Failed);
    EXPECT_FALSE(sim.Error().empty());
}

// A second host run after the end frame: requests and tries count from 1
// again, and the image holds only what the new transfer sent.
TEST(SimTransfer, NextTransferStartsAfresh)
{
    torvisim::Options options;
    options.faults = {{0, 1, torvisim::Fault::CK}};
    SimLine rig(options, SimLine::EVERY_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    EXPECT_EQ(rig.Send(Frame(0)), "CK");
    EXPECT_EQ(rig.Send(Frame(0)), "OK");
    ASSERT_TRUE(rig.host.Write(EndFrame()));
    rig.host.Close();

    ASSERT_TRUE(rig.host.Open(rig.Path()));
    ASSERT_TRUE(rig.host.Connect());
    // The rule for try 1 applies again. Had the count gone on from the first transfer, this would
    // be try 3 and the reply "OK".
    EXPECT_EQ(rig.Send(Frame(0)), "CK");
    EXPECT_EQ(rig.Send(Frame(1, PageData(1, 7))), "OK");
    const Report report = rig.CurrentReport();
    // The report's counters are not reset: both connects and the first end frame are in it. The
    // received pages are: page 0, accepted in the first transfer, was only rejected in this one.
    EXPECT_EQ(report.connectRequests, 2u);
    EXPECT_EQ(report.endFrames, 1u);
    EXPECT_FALSE(report.received[0]);
    EXPECT_TRUE(report.received[1]);
    EXPECT_EQ(Bytes(report.image.begin() + 64, report.image.begin() + 128), PageData(1, 7));
}

// A host that starts over in the middle of a transfer sends "Flash" again;
// the emulator answers it and counts requests and tries afresh.
TEST(SimTransfer, HostStartingOverIsAnsweredAgain)
{
    torvisim::Options options;
    options.faults = {{0, 1, torvisim::Fault::CK}};
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    EXPECT_EQ(rig.Send(Frame(0)), "CK");
    EXPECT_EQ(rig.Send(Frame(0)), "OK");
    // Closed without an end frame, so the transfer is still open and Run() goes on, even with
    // ONE_TRANSFER.
    rig.host.Close();
    ASSERT_TRUE(rig.host.Open(rig.Path()));
    // Like the host: "Flash" once per 100 ms poll until "TORVI" comes.
    std::string answer;
    // The answer is collected over the polls, as "TORVI" may arrive in pieces. Fifty polls of 100
    // ms limit the wait to about 5 seconds.
    for (int poll = 0; poll < 50 && answer.find("TORVI") == std::string::npos; ++poll) {
        ASSERT_TRUE(rig.host.Write(std::string("Flash")));
        answer += rig.host.ReadOnce(10, milliseconds(100));
    }
    EXPECT_NE(answer.find("TORVI"), std::string::npos);
    // Several requests may have been written by now. Listening a little longer would bring in a
    // second "TORVI", and the exact comparison would fail.
    answer += rig.host.ReadDuring(milliseconds(150));
    EXPECT_EQ(answer, "TORVI") << "answered once";
    // Try 1 of page 0 again, although the page was accepted before the host started over.
    EXPECT_EQ(rig.Send(Frame(0)), "CK");
    EXPECT_EQ(rig.Send(Frame(0)), "OK");
}

}  // namespace
