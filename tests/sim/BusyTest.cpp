// A device busy while it writes a page: it answers the frames that came
// meanwhile in turn, or never sees them. Only lower bounds on times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimLine.h"
#include "sim/OutputFiles.h"

namespace {

using std::chrono::milliseconds;
using torvisim::Busy;
using torvisim::Fault;
using torvisim::Report;
using torvisim::RunResult;
using Clock = std::chrono::steady_clock;

Bytes ImagePage(const Report& report, unsigned page)
{
    return Bytes(report.image.begin() + page * 64, report.image.begin() + page * 64 + 64);
}

torvisim::Options BusyDevice(Busy busy, unsigned delayMs,
                             std::vector<torvisim::FaultRule> faults = {})
{
    torvisim::Options options;
    options.busy = busy;
    options.replyDelayMs = delayMs;
    options.faults = std::move(faults);
    return options;
}

TEST(SimBusy, QueueAnswersEveryFrameInTurnEachOneDelayAfterTheReplyBefore)
{
    constexpr milliseconds DELAY {300};
    SimLine rig(BusyDevice(Busy::Queue, DELAY.count(), {{2, 1, Fault::ER}}), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(rig.host.Write(Join({Frame(1), Frame(2), Frame(3)})));
    const std::vector<Piece> pieces = rig.host.ReadPieces(6);
    EXPECT_EQ(Joined(pieces), "OKEROK") << "in the order of the frames";
    for (std::size_t reply = 0; reply < 3; ++reply) {
        EXPECT_GE(ArrivalOf(pieces, 2 * reply) - sent, DELAY * static_cast<int>(reply + 1))
            << "reply " << reply;
    }
    const Report report = rig.CurrentReport();
    EXPECT_EQ(report.frames, 3u);
    EXPECT_EQ(report.queuedFrames, 2u);
    EXPECT_EQ(report.droppedFrames, 0u);
    EXPECT_TRUE(report.received[1]);
    EXPECT_FALSE(report.received[2]);
    EXPECT_TRUE(report.received[3]);
}

// The end frame waits its turn too: the transfer ends once the replies
// before it went out.
TEST(SimBusy, QueueEndsTheTransferAfterTheRepliesBeforeTheEndFrame)
{
    SimLine rig(BusyDevice(Busy::Queue, 200), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    ASSERT_TRUE(rig.host.Write(Join({Frame(4), Frame(5), EndFrame()})));
    EXPECT_EQ(rig.host.Read(4), "OKOK");
    EXPECT_EQ(rig.WaitForResult(GENEROUS), RunResult::EndOfTransfer);
    const Report report = rig.CurrentReport();
    EXPECT_EQ(report.endFrames, 1u);
    EXPECT_EQ(report.queuedFrames, 2u);
    EXPECT_TRUE(report.received[4] && report.received[5]);
}

// Frames 6 and 5 (other data) come in one write behind frame 5, while the
// device works on it: it never sees them.
TEST(SimBusy, DropIgnoresTheFramesThatComeWhileTheDeviceIsBusy)
{
    SimLine rig(BusyDevice(Busy::Drop, 1000, {{6, 1, Fault::ER}}), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    const Bytes otherData = PageData(5, 1);
    ASSERT_TRUE(rig.host.Write(Join({Frame(5), Frame(6), Frame(5, otherData)})));
    EXPECT_EQ(rig.host.Read(2), "OK");
    Report report = rig.CurrentReport();
    EXPECT_EQ(report.droppedFrames, 2u);
    EXPECT_EQ(report.frames, 3u);
    EXPECT_EQ(report.pageFrames, 1u);
    EXPECT_EQ(report.wire.size(), 3u) << "dropped frames still crossed the line";
    EXPECT_EQ(ImagePage(report, 5), PageData(5)) << "the dropped data is not taken";
    EXPECT_FALSE(report.received[6]);

    // Free again once its reply went out; the first frame of page 6 it sees
    // is try 1 of that page.
    EXPECT_EQ(rig.Send(Frame(6)), "ER");
    EXPECT_EQ(rig.Send(Frame(6)), "OK");
    report = rig.CurrentReport();
    EXPECT_EQ(report.repliesSent, 3u);
    EXPECT_EQ(report.droppedFrames, 2u);
    EXPECT_TRUE(report.received[6]);
}

// A dropped end frame does not end the transfer; one sent when the device is
// free does.
TEST(SimBusy, DropAlsoMissesAnEndFrame)
{
    SimLine rig(BusyDevice(Busy::Drop, 1000), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    ASSERT_TRUE(rig.host.Write(Join({Frame(0), EndFrame()})));
    EXPECT_EQ(rig.host.Read(2), "OK");
    EXPECT_EQ(rig.CurrentReport().endFrames, 0u);
    EXPECT_EQ(rig.CurrentReport().droppedFrames, 1u);
    EXPECT_EQ(rig.Send(Frame(1)), "OK") << "still in the transfer";
    ASSERT_TRUE(rig.host.Write(EndFrame()));
    EXPECT_EQ(rig.WaitForResult(GENEROUS), RunResult::EndOfTransfer);
    EXPECT_TRUE(rig.CurrentReport().received[0] && rig.CurrentReport().received[1]);
}

// Without a reply the device is busy until the reply would have been due:
// a queued frame is answered a delay after that.
TEST(SimBusy, AFrameWithoutReplyKeepsTheDeviceBusyForOneDelay)
{
    constexpr milliseconds DELAY {250};
    SimLine rig(BusyDevice(Busy::Queue, DELAY.count(), {{7, 1, Fault::Silent}}),
                SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(rig.host.Write(Join({Frame(7), Frame(7)})));
    EXPECT_EQ(rig.host.Read(2), "OK");
    EXPECT_GE(Clock::now() - sent, 2 * DELAY);
    EXPECT_EQ(rig.CurrentReport().repliesSent, 1u);
    EXPECT_TRUE(rig.CurrentReport().received[7]);
}

// What the host writes in one piece, and the replies it reads to it.
struct Exchange {
    std::vector<unsigned> pages;
    std::string replies;
};

struct AcceptedCase {
    const char* name;
    Busy busy;
    std::vector<Exchange> exchanges;
    const char* accepted;  // the pages the device holds at the end frame
};

// A device whose page write takes longer than the host waits, with page 1
// rejected on its first try. However the frames come, the device holds
// exactly the pages it answered "OK", as the report says; the data of the
// others stays erased.
TEST(SimBusy, HoldsExactlyThePagesItAnsweredOk)
{
    constexpr unsigned DELAY_MS = 500;
    const AcceptedCase cases[] = {
        {"queue: a resend waits behind the first try",
         Busy::Queue,
         {{{0, 0, 1}, "OKOKCK"}, {{1}, "OK"}},
         "0-1"},
        {"queue: the rejected page is not taken", Busy::Queue, {{{0, 1, 2}, "OKCKOK"}}, "0,2"},
        {"drop: what comes meanwhile is never seen",
         Busy::Drop,
         {{{0, 0, 1}, "OK"}, {{1}, "CK"}, {{1}, "OK"}},
         "0-1"},
        {"drop: the rejected page is not taken", Busy::Drop, {{{0, 1}, "OK"}, {{1}, "CK"}}, "0"},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimLine rig(BusyDevice(c.busy, DELAY_MS, {{1, 1, Fault::CK}}), SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        unsigned oks = 0;
        for (const Exchange& exchange : c.exchanges) {
            for (std::size_t at = 0; (at = exchange.replies.find("OK", at)) != std::string::npos;
                 at += 2)
                ++oks;
            std::vector<Bytes> frames;
            for (unsigned page : exchange.pages)
                frames.push_back(Frame(page));
            ASSERT_TRUE(rig.host.Write(Join(frames)));
            EXPECT_EQ(rig.host.Read(exchange.replies.size(), std::chrono::seconds(10)),
                      exchange.replies);
        }
        ASSERT_TRUE(rig.host.Write(EndFrame()));
        ASSERT_EQ(rig.WaitForResult(std::chrono::seconds(10)), RunResult::EndOfTransfer);
        const Report report = rig.CurrentReport();
        EXPECT_EQ(torvisim::PageRanges(report.received), c.accepted);
        for (unsigned page = 0; page < 3; ++page) {
            const bool held = report.received[page];
            EXPECT_EQ(ImagePage(report, page), held ? PageData(page) : Bytes(64, 0xFF)) << page;
        }
        EXPECT_EQ(report.acceptedFrames, oks) << "one page taken for every OK";
    }
}

}  // namespace
