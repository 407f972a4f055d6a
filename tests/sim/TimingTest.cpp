// Late answers and the wire time of the 2400-baud line. Only lower bounds:
// a slow machine makes replies later, never earlier.
#include <gtest/gtest.h>

#include "SimLine.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

struct TimingCase {
    unsigned delayMs;
    bool wireTime;
    milliseconds atLeast;  // from writing the frame to reading the reply
};

TEST(SimTiming, PageReplyWaitsForDelayAndWireTime)
{
    // 67 bytes take 279.2 ms at 2400 baud, a 2-byte reply 8.3 ms.
    const TimingCase cases[] = {
        {300, false, milliseconds(300)},
        {0, true, milliseconds(287)},
        {200, true, milliseconds(487)},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delayMs << " ms, wire time " << c.wireTime);
        torvisim::Options options;
        options.replyDelayMs = c.delayMs;
        options.wireTime = c.wireTime;
        SimLine rig(options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        const Clock::time_point sent = Clock::now();
        EXPECT_EQ(rig.Send(Frame(0)), "OK");
        EXPECT_GE(Clock::now() - sent, c.atLeast);
    }
}

TEST(SimTiming, ConnectAnswerTakesWireTimeButNoDelay)
{
    torvisim::Options options;
    options.wireTime = true;
    options.replyDelayMs = 10000;  // page replies only
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(rig.host.Connect());
    EXPECT_GE(Clock::now() - sent, milliseconds(41));  // "Flash" in, "TORVI" out
}

// Bytes written together follow each other on the line: the second of two
// frames written at once is complete at the device once both could have
// crossed it.
TEST(SimTiming, FramesWrittenTogetherCrossTheLineOneAfterTheOther)
{
    torvisim::Options options;
    options.wireTime = true;
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(rig.host.Write(Join({Frame(1), Frame(2)})));
    const std::vector<Piece> pieces = rig.host.ReadPieces(4);
    ASSERT_EQ(Joined(pieces), "OKOK");
    // 67 bytes take 279.2 ms, 134 bytes 558.3 ms, a 2-byte reply 8.3 ms.
    EXPECT_GE(ArrivalOf(pieces, 0) - sent, milliseconds(287));
    EXPECT_GE(ArrivalOf(pieces, 2) - sent, milliseconds(566));
}

// A host that gives up waiting resends the frame; the emulator takes the
// resend while the late reply to the first try is still pending, so both
// replies come about one delay after the frames, close together.
TEST(SimTiming, FramesAreTakenWhileALateReplyIsPending)
{
    constexpr milliseconds DELAY {1500};
    torvisim::Options options;
    options.replyDelayMs = static_cast<unsigned>(DELAY.count());
    options.faults = {{3, 1, torvisim::Fault::ER}};
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(rig.host.Write(Frame(3)));
    ASSERT_TRUE(rig.WaitFor([](const torvisim::Report& r) { return r.frames == 1; }));
    ASSERT_TRUE(rig.host.Write(Frame(3)));
    const std::string first = rig.host.Read(2);
    const Clock::time_point firstAt = Clock::now();
    const std::string second = rig.host.Read(2);
    const Clock::time_point secondAt = Clock::now();
    EXPECT_EQ(first + second, "EROK") << "replies in the order of the tries";
    EXPECT_GE(firstAt - sent, DELAY);
    // Had the resend waited for the first reply, it would come a whole delay later.
    EXPECT_LT(secondAt - firstAt, DELAY - milliseconds(500));
}

}  // namespace
