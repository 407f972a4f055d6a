// Bytes that fit no unit during a transfer.
#include <gtest/gtest.h>

#include "SimLine.h"

namespace {

using std::chrono::milliseconds;
using torvisim::Report;

// Connected, page 0 taken: the line is in the middle of a transfer.
void StartTransfer(SimLine& rig)
{
    // A failed ASSERT_ leaves just this helper, which must return void for it; the calling test
    // goes on with its next line.
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    ASSERT_EQ(rig.Send(Frame(0)), "OK");
}

struct StrayCase {
    const char* name;
    Bytes before;
};

TEST(SimResync, StrayBytesBeforeAFrameAreSkipped)
{
    // The longest run is 66 bytes, one short of a 67-byte frame. With 67 such bytes the emulator
    // would have a full frame to judge and would answer "CK", as AGarbledFrameIsABadFrame shows.
    const StrayCase cases[] = {
        {"one byte", {0x00}},
        {"an echo of the last reply", ToBytes("OK")},
        {"66 bytes", Bytes(66, 0x33)},
    };
    for (const StrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
        StartTransfer(rig);
        ASSERT_TRUE(rig.host.Write(Join({c.before, Frame(1)})));
        EXPECT_EQ(rig.host.Read(2), "OK");
        const Report report = rig.CurrentReport();
        EXPECT_TRUE(report.received[1]);
        // The count has to match exactly: of 66 + 67 = 133 bytes written, 66 are dropped and the
        // other 67 are the frame.
        EXPECT_EQ(report.discardedBytes, c.before.size());
        EXPECT_EQ(report.badCrcFrames, 0u);
    }
}

TEST(SimResync, AnUnfinishedFrameIsGivenUp)
{
    SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
    StartTransfer(rig);
    const Bytes frame = Frame(1);
    ASSERT_TRUE(rig.host.Write(Bytes(frame.begin(), frame.begin() + 40)));
    EXPECT_EQ(rig.host.ReadDuring(milliseconds(300)), "") << "no reply to part of a frame";
    // The emulator drops the fragment on its own thread, so the count is waited for. The resend
    // must come after that, or it would join the 40 bytes.
    EXPECT_TRUE(rig.WaitFor([](const Report& r) { return r.discardedBytes == 40; }));
    EXPECT_EQ(rig.Send(frame), "OK");
    // Page 0 from StartTransfer() and the resend make 2; the dropped fragment is not a frame.
    EXPECT_EQ(rig.CurrentReport().frames, 2u);
}

TEST(SimResync, ThirteenBytesShortThenTheWholeResend)
{
    // The resend lands on the 54 bytes already there: the emulator finds the
    // whole frame behind them at once.
    SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
    StartTransfer(rig);
    const Bytes frame = Frame(2);
    ASSERT_TRUE(rig.host.Write(Join({Bytes(frame.begin(), frame.begin() + 54), frame})));
    EXPECT_EQ(rig.host.Read(2), "OK");
    // The host writes 54 + 67 = 121 bytes in one go, and just the first 54 are lost.
    EXPECT_EQ(rig.CurrentReport().discardedBytes, 54u);
}

TEST(SimResync, AGarbledFrameIsABadFrame)
{
    SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
    StartTransfer(rig);
    // 67 bytes are exactly one frame's length, so they are checked as a frame and refused, not
    // skipped as stray bytes.
    EXPECT_EQ(rig.Send(Bytes(67, 0x5A)), "CK");
    EXPECT_EQ(rig.Send(Frame(1)), "OK");
    const Report report = rig.CurrentReport();
    EXPECT_EQ(report.badCrcFrames, 1u);
    EXPECT_EQ(report.discardedBytes, 0u);
}

}  // namespace
