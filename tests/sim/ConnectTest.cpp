// The connect handshake through the pty.
#include <gtest/gtest.h>

#include <termios.h>

#include "SimLine.h"

namespace {

using std::chrono::milliseconds;
using torvisim::Report;

constexpr milliseconds SILENCE {200};

// Sends one "Flash" and waits until the emulator took it.
void Request(SimLine& rig, unsigned number)
{
    ASSERT_TRUE(rig.host.Write(std::string("Flash")));
    // `number` is the total since the rig started, not a count for this call. Without the wait, a
    // silence check could begin before the emulator had read the request.
    ASSERT_TRUE(rig.WaitFor([number](const Report& r) { return r.connectRequests >= number; }));
}

TEST(SimConnect, AnswersOnlyTheConfiguredRequest)
{
    for (unsigned answerOn : {1u, 2u, 4u}) {
        SCOPED_TRACE(answerOn);
        torvisim::Options options;
        // The key is the number of the request, from 1, and the value is the text sent for it.
        // With answerOn 4, requests 1 to 3 meet silence, 4 gets TORVI and 5 silence again: 5
        // requests, 1 answer.
        options.connectReplies = {{answerOn, "TORVI"}};
        SimLine rig(options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        for (unsigned n = 1; n < answerOn; ++n) {
            Request(rig, n);
            EXPECT_EQ(rig.host.ReadDuring(SILENCE), "") << "request " << n;
        }
        Request(rig, answerOn);
        EXPECT_EQ(rig.host.Read(5), "TORVI");
        Request(rig, answerOn + 1);
        EXPECT_EQ(rig.host.ReadDuring(SILENCE), "");
        const Report report = rig.CurrentReport();
        EXPECT_EQ(report.connectRequests, answerOn + 1);
        EXPECT_EQ(report.connectAnswers, 1u);
    }
}

TEST(SimConnect, EachRequestGetsItsOwnAnswer)
{
    torvisim::Options options;
    options.connectReplies = {{1, "one"}, {3, "xxTORVIxx"}};
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    // Requests 2 and 4 have no entry. The answers stay unread until all four requests are taken,
    // so one read returns both in order: 3 + 9 = 12 bytes.
    for (unsigned n = 1; n <= 4; ++n)
        Request(rig, n);
    EXPECT_EQ(rig.host.Read(12), "onexxTORVIxx");
    EXPECT_EQ(rig.host.ReadDuring(SILENCE), "");
    EXPECT_EQ(rig.CurrentReport().connectAnswers, 2u);
}

TEST(SimConnect, NeverAnswersWithAnEmptyMap)
{
    torvisim::Options options;
    options.connectReplies.clear();
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    for (unsigned n = 1; n <= 3; ++n)
        Request(rig, n);
    EXPECT_EQ(rig.host.ReadDuring(milliseconds(300)), "");
    EXPECT_EQ(rig.CurrentReport().connectAnswers, 0u);
    // Frames are not taken from a host that was never answered.
    ASSERT_TRUE(rig.host.Write(Frame(0)));
    // This wait has to come first; otherwise the zero frames below could just mean that the bytes
    // were not read yet.
    EXPECT_TRUE(rig.WaitFor([](const Report& r) { return r.discardedBytes == FRAME_BYTES; }));
    EXPECT_EQ(rig.host.ReadDuring(SILENCE), "");
    EXPECT_EQ(rig.CurrentReport().frames, 0u);
}

TEST(SimConnect, JunkBeforeTheRequestIsDropped)
{
    SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    // The length is given because a plain C string would end at the leading NUL. The literal is
    // split because the F of Flash would otherwise count as a hex digit of \x7F. 7 junk bytes + 5
    // = 12.
    ASSERT_TRUE(rig.host.Write(std::string("\x00zzFla\x7F"
                                           "Flash",
                                           12)));
    EXPECT_EQ(rig.host.Read(5), "TORVI");
    const Report report = rig.CurrentReport();
    EXPECT_EQ(report.connectRequests, 1u);
    EXPECT_EQ(report.discardedBytes, 7u);
}

TEST(SimConnect, NothingIsEchoedToTheHost)
{
    torvisim::Options options;
    options.connectReplies.clear();
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    // With no answers configured, whatever the host reads could only be its own bytes coming back.
    ASSERT_TRUE(rig.host.Write(std::string("Flash\r\n")));
    EXPECT_EQ(rig.host.ReadDuring(SILENCE), "");
}

// The emulator sets the line raw itself: a host that opens the slave without
// touching its settings sees no echo, no line editing, no output mangling.
TEST(SimConnect, LineIsRawBeforeTheHostSetsIt)
{
    SimLine sim(torvisim::Options(), SimLine::ONE_TRANSFER);
    ASSERT_TRUE(sim.Opened());
    HostPort host;
    ASSERT_TRUE(host.OpenAsIs(sim.Path()));
    termios tio {};
    ASSERT_EQ(::tcgetattr(host.Fd(), &tio), 0);
    // The host is on the slave side: ECHO would send the answer back to the emulator, and ICANON
    // would hold it from the host until a newline.
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
    ASSERT_TRUE(host.Write(std::string("Flash")));
    EXPECT_EQ(host.Read(5), "TORVI") << "no newline needed";
    EXPECT_EQ(host.ReadDuring(SILENCE), "");
    EXPECT_EQ(sim.CurrentReport().connectRequests, 1u) << "the answer did not come back as input";
}

}  // namespace
