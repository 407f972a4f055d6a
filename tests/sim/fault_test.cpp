// Fault rules: the answer to one try of one page.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include "rig.h"

namespace {

using simtest::milliseconds;
using simtest::Rig;
using torvisim::Fault;
using torvisim::Report;

using Clock = std::chrono::steady_clock;
// The wait that stands for "no reply" where a rule silences the emulator.
constexpr milliseconds kSilence{300};

struct FaultCase {
  const char* name;
  Fault fault;
  const char* reply;      // what the host reads for try 1
  bool acceptedOnTryOne;  // the page is in the image after try 1
  unsigned repliesOnTryOne;
};

// Reply and recording are separate matters: "CK" and "ER" refuse the page, while junk, silence and
// a split "OK" take it although the host may not see a plain "OK".
TEST(SimFault, ReplacesTheAnswerToOneTry) {
  const FaultCase cases[] = {
      {"ck", Fault::CK, "CK", false, 1},
      {"er", Fault::ER, "ER", false, 1},
      {"junk", Fault::Junk, "XY", true, 1},
      {"silent", Fault::Silent, "", true, 0},
      {"split", Fault::SplitOK, "OK", true, 1},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    torvisim::Options options;
    // A rule reads page, try, fault; here page 5 on its first try.
    options.faults = {{5, 1, c.fault}};
    Rig rig(options);
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.host.Connect());
    ASSERT_TRUE(rig.host.Write(simtest::Frame(5)));
    // A silent case has no bytes to wait for, so it is checked by listening for a while instead.
    if (*c.reply != '\0') {
      EXPECT_EQ(rig.host.Read(2), c.reply);
    } else {
      EXPECT_EQ(rig.host.ReadDuring(kSilence), "");
    }
    // The host may have its reply before the emulator's counters are up to date, so both are
    // awaited. For the silent case this means 1 frame and 0 replies.
    ASSERT_TRUE(rig.sim.WaitFor([&c](const Report& r) { return r.frames == 1 && r.repliesSent == c.repliesOnTryOne; }));
    EXPECT_EQ(rig.report().received[5], c.acceptedOnTryOne);
    // Try 2 gets the normal answer.
    EXPECT_EQ(rig.Send(simtest::Frame(5)), "OK");
    const Report report = rig.report();
    EXPECT_TRUE(report.received[5]);
    EXPECT_EQ(report.frames, 2u);
    // A "CK" made by a rule is not a CRC error: the frame itself was good.
    EXPECT_EQ(report.badCrcFrames, 0u);
  }
}

struct SequenceCase {
  const char* name;
  std::vector<torvisim::FaultRule> rules;
  std::vector<std::pair<unsigned, std::string>> exchange;  // page sent, reply expected
};

TEST(SimFault, RulesCountTriesPerPage) {
  // In the last case the rule is page 1, try 2. The frames are 1, 2, 1, 2: the third is page 1's
  // second try and gets "ER", while the fourth is page 2's second try and gets "OK". A count over
  // all frames would have hit the second one.
  const SequenceCase cases[] = {
      {"try 2 only", {{4, 2, Fault::CK}}, {{4, "OK"}, {4, "CK"}, {4, "OK"}}},
      {"other page untouched", {{9, 1, Fault::ER}}, {{4, "OK"}, {8, "OK"}, {9, "ER"}, {9, "OK"}}},
      {"several tries", {{0, 1, Fault::CK}, {0, 2, Fault::Junk}, {0, 3, Fault::ER}},
       {{0, "CK"}, {0, "XY"}, {0, "ER"}, {0, "OK"}, {1, "OK"}}},
      {"tries of pages interleaved", {{1, 2, Fault::ER}}, {{1, "OK"}, {2, "OK"}, {1, "ER"}, {2, "OK"}}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    torvisim::Options options;
    options.faults = c.rules;
    Rig rig(options);
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.host.Connect());
    // Send() reads the reply before the next frame goes out, so each reply belongs to its own try.
    for (const auto& [page, reply] : c.exchange) EXPECT_EQ(rig.Send(simtest::Frame(page)), reply) << "page " << page;
    EXPECT_EQ(rig.report().frames, c.exchange.size());
  }
}

TEST(SimFault, RuleOnABadFrameReplacesTheReplyButNeverRecords) {
  torvisim::Options options;
  options.faults = {{6, 1, Fault::Junk}};
  Rig rig(options);
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.host.Connect());
  // A frame with a bad CRC uses up a try as well: the rule for try 1 is spent here, so the next
  // one gets the normal "CK". Junk on a good frame would have recorded the page; here it must not.
  EXPECT_EQ(rig.Send(simtest::BadCrcFrame(6)), "XY");
  EXPECT_EQ(rig.Send(simtest::BadCrcFrame(6)), "CK");
  EXPECT_FALSE(rig.report().received[6]);
}

// The "O" comes alone, the "K" not before 150 ms after the frame: a host
// reading with a 100 ms timeout sees two separate reads.
TEST(SimFault, SplitReplyComesInTwoParts) {
  torvisim::Options options;
  options.faults = {{2, 1, Fault::SplitOK}};
  Rig rig(options);
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.host.Connect());
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(rig.host.Write(simtest::Frame(2)));
  // A single read, so the pause inside the reply can show. On a slow machine it may still return
  // both bytes.
  const std::string first = rig.host.ReadOnce(2, simtest::kGenerous);
  const Clock::time_point firstAt = Clock::now();
  // Read on only if the "K" is still to come; after a full "OK" there would be nothing left to
  // wait for.
  const std::string rest = first.size() < 2 ? rig.host.Read(1) : "";
  const Clock::time_point restAt = Clock::now();
  EXPECT_EQ(first + rest, "OK");
  // Only a reader later than the pause itself can find both bytes together.
  EXPECT_TRUE(first == "O" || firstAt - sent >= milliseconds(150)) << "first read: " << first;
  // Measured from before the write, so a slow machine can only lengthen it.
  EXPECT_GE(restAt - sent, milliseconds(150));
  // Both parts together count as one reply.
  EXPECT_EQ(rig.report().repliesSent, 1u);
}

}  // namespace
