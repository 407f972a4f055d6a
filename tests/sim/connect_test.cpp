// The connect handshake through the pty.
#include <gtest/gtest.h>

#include <termios.h>

#include "rig.h"

namespace {

using simtest::milliseconds;
using simtest::Rig;
using torvisim::Report;

// How long the line must stay quiet to count as unanswered. Each such check takes this time in
// full.
constexpr milliseconds kSilence{200};

// Sends one "Flash" and waits until the emulator took it.
void Request(Rig& rig, unsigned number) {
  ASSERT_TRUE(rig.host.Write(std::string("Flash")));
  // The count covers the whole run, so callers number their requests from 1 upward. Waiting here
  // means that a silence measured afterwards starts with the request already taken.
  ASSERT_TRUE(rig.sim.WaitFor([number](const Report& r) { return r.connectRequests >= number; }));
}

TEST(SimConnect, AnswersOnlyTheConfiguredRequest) {
  for (unsigned answerOn : {1u, 2u, 4u}) {
    SCOPED_TRACE(answerOn);
    torvisim::Options options;
    // The key is the number of the request to answer. With 4, requests 1 to 3 meet silence, the
    // fourth gets "TORVI" and the fifth silence again: 5 requests, 1 answer.
    options.connectReplies = {{answerOn, "TORVI"}};
    Rig rig(options);
    ASSERT_TRUE(rig.Start());
    for (unsigned n = 1; n < answerOn; ++n) {
      Request(rig, n);
      EXPECT_EQ(rig.host.ReadDuring(kSilence), "") << "request " << n;
    }
    Request(rig, answerOn);
    EXPECT_EQ(rig.host.Read(5), "TORVI");
    Request(rig, answerOn + 1);
    EXPECT_EQ(rig.host.ReadDuring(kSilence), "");
    const Report report = rig.CurrentReport();
    EXPECT_EQ(report.connectRequests, answerOn + 1);
    EXPECT_EQ(report.connectAnswers, 1u);
  }
}

TEST(SimConnect, EachRequestGetsItsOwnAnswer) {
  torvisim::Options options;
  options.connectReplies = {{1, "one"}, {3, "xxTORVIxx"}};
  Rig rig(options);
  ASSERT_TRUE(rig.Start());
  // The answers are left unread until all four requests are in. Requests 2 and 4 have no entry, so
  // 3 + 9 = 12 bytes wait in the line.
  for (unsigned n = 1; n <= 4; ++n) Request(rig, n);
  EXPECT_EQ(rig.host.Read(12), "onexxTORVIxx");
  EXPECT_EQ(rig.host.ReadDuring(kSilence), "");
  EXPECT_EQ(rig.CurrentReport().connectAnswers, 2u);
}

TEST(SimConnect, NeverAnswersWithAnEmptyMap) {
  torvisim::Options options;
  // Needed because default options do answer the first request, as JunkBeforeTheRequestIsDropped
  // relies on.
  options.connectReplies.clear();
  Rig rig(options);
  ASSERT_TRUE(rig.Start());
  for (unsigned n = 1; n <= 3; ++n) Request(rig, n);
  EXPECT_EQ(rig.host.ReadDuring(milliseconds(300)), "");
  EXPECT_EQ(rig.CurrentReport().connectAnswers, 0u);
  // Frames are not taken from a host that was never answered.
  ASSERT_TRUE(rig.host.Write(simtest::Frame(0)));
  // All 67 bytes of a good frame count as discarded, and the frame count stays 0.
  EXPECT_TRUE(rig.sim.WaitFor([](const Report& r) { return r.discardedBytes == simtest::kFrameBytes; }));
  EXPECT_EQ(rig.host.ReadDuring(kSilence), "");
  EXPECT_EQ(rig.CurrentReport().frames, 0u);
}

TEST(SimConnect, JunkBeforeTheRequestIsDropped) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  // The length is given because the text starts with a NUL, which would otherwise end it. The
  // literal is split after \x7F, or the F of "Flash" would be read as one more hex digit.
  ASSERT_TRUE(rig.host.Write(std::string("\x00zzFla\x7F" "Flash", 12)));
  EXPECT_EQ(rig.host.Read(5), "TORVI");
  const Report report = rig.CurrentReport();
  EXPECT_EQ(report.connectRequests, 1u);
  // 12 bytes less the 5 of "Flash". The broken start "Fla" is dropped along with the rest.
  EXPECT_EQ(report.discardedBytes, 7u);
}

TEST(SimConnect, NothingIsEchoedToTheHost) {
  torvisim::Options options;
  // With no answer configured, whatever the host reads could only be an echo. The CR and LF below
  // would also show up if they were translated and sent back.
  options.connectReplies.clear();
  Rig rig(options);
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.host.Write(std::string("Flash\r\n")));
  EXPECT_EQ(rig.host.ReadDuring(kSilence), "");
}

// The emulator sets the line raw itself: a host that opens the slave without
// touching its settings sees no echo, no line editing, no output mangling.
TEST(SimConnect, LineIsRawBeforeTheHostSetsIt) {
  // Thread and port are used apart from Rig, whose Start() opens the port with Open() and not with
  // OpenAsIs().
  simtest::SimThread sim;
  ASSERT_TRUE(sim.Start());
  simtest::HostPort host;
  ASSERT_TRUE(host.OpenAsIs(sim.SlavePath()));
  termios tio{};
  ASSERT_EQ(::tcgetattr(host.Fd(), &tio), 0);
  // The settings are read before the first byte is written, so they are those the host found on
  // opening.
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | IXON), 0u);
  ASSERT_TRUE(host.Write(std::string("Flash")));
  // In canonical mode the bytes would be held back until a line end came.
  EXPECT_EQ(host.Read(5), "TORVI") << "no newline needed";
  EXPECT_EQ(host.ReadDuring(kSilence), "");
  EXPECT_EQ(sim.sim().CurrentReport().connectRequests, 1u) << "the answer did not come back as input";
}

}  // namespace
