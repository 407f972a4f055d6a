// With the wire time, the host's bytes take 10 bits at 2400 baud each on
// their way to the device, and a change of the host's side of the line
// while they are on it garbles them: a host that puts its earlier settings
// back as soon as tcdrain() returns loses its end frame.
#include <gtest/gtest.h>

#include <thread>

#include "SimLine.h"

namespace {

using std::chrono::milliseconds;
using torvisim::Report;
using torvisim::RunResult;

// 67 bytes of 10 bits at 2400 baud, and two characters more, as the
// flasher's port waits before it puts the line's settings back.
constexpr std::chrono::microseconds FRAME_ON_THE_WIRE {(67 + 2) * 10 * 1000000 / 2400};

// What the host does between writing its end frame and closing the line.
struct CloseCase {
    const char* name;
    bool waitsForTheWire;  // waits the frame's time on the wire after tcdrain()
    unsigned baud;         // then sets the line to this (2400: leaves it as it is)
    bool twoStopBits;
    bool endFrameArrives;
};

TEST(SimLineSettings, AChangeWhileTheEndFrameIsOnItsWayGarblesIt)
{
    const CloseCase cases[] = {
        {"9600 baud at once after tcdrain", false, 9600, false, false},
        {"two stop bits at once after tcdrain", false, 2400, true, false},
        // The emulator reads the bytes a little after they were written and
        // grants the host InboundWire::GRACE for that.
        {"9600 baud once the frame could have crossed the line", true, 9600, false, true},
        {"the settings left as they are, closed at once", false, 2400, false, true},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        options.wireTime = true;
        SimLine rig(options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        ASSERT_EQ(rig.Send(Frame(0)), "OK");

        ASSERT_TRUE(rig.host.Write(EndFrame()));
        ASSERT_TRUE(rig.host.Drain());
        if (c.waitsForTheWire)
            std::this_thread::sleep_for(FRAME_ON_THE_WIRE);
        if (c.baud != 2400 || c.twoStopBits) {
            ASSERT_TRUE(rig.host.SetLine(c.baud, c.twoStopBits));
        }
        rig.host.Close();

        // The bytes on the wire arrive all the same: as an end frame, or as a
        // frame with a bad CRC.
        ASSERT_TRUE(rig.WaitFor([](const Report& r) { return r.frames == 2; }));
        const Report report = rig.CurrentReport();
        if (c.endFrameArrives) {
            EXPECT_EQ(report.garbledBytes, 0u);
            EXPECT_EQ(report.endFrames, 1u);
            EXPECT_EQ(report.wire.back(), EndFrame());
            EXPECT_EQ(rig.WaitForResult(GENEROUS), RunResult::EndOfTransfer);
        } else {
            EXPECT_GT(report.garbledBytes, 0u);
            EXPECT_LE(report.garbledBytes, FRAME_BYTES);
            EXPECT_EQ(report.endFrames, 0u) << "the device never leaves its boot loader";
            EXPECT_EQ(report.badCrcFrames, 1u);
            EXPECT_NE(report.wire.back(), EndFrame());
        }
        EXPECT_TRUE(report.received[0]);
    }
}

// A host that never set the line as the device's sends nothing it can read.
TEST(SimLineSettings, AHostAtAnotherSpeedIsNeverUnderstood)
{
    torvisim::Options options;
    options.wireTime = true;
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.SetLine(9600));
    ASSERT_TRUE(rig.host.Write(std::string("Flash")));
    ASSERT_TRUE(rig.WaitFor([](const Report& r) { return r.discardedBytes == 5; }));
    const Report report = rig.CurrentReport();
    EXPECT_EQ(report.garbledBytes, 5u);
    EXPECT_EQ(report.connectRequests, 0u);
    EXPECT_EQ(rig.host.ReadDuring(milliseconds(100)), "");
}

// Without the wire time no byte is ever on its way: the line's settings do
// not matter.
TEST(SimLineSettings, WithoutTheWireTimeNothingIsGarbled)
{
    SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.SetLine(9600));
    ASSERT_TRUE(rig.host.Connect());
    ASSERT_EQ(rig.Send(Frame(1)), "OK");
    ASSERT_TRUE(rig.host.Write(EndFrame()));
    EXPECT_EQ(rig.WaitForResult(GENEROUS), RunResult::EndOfTransfer);
    EXPECT_EQ(rig.CurrentReport().garbledBytes, 0u);
}

}  // namespace
