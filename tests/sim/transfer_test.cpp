// Whole transfers: the end frame, Run() returning, Stop(), the next transfer.
#include <gtest/gtest.h>

#include "rig.h"

namespace {

using simtest::Bytes;
using simtest::milliseconds;
using simtest::Rig;
using torvisim::Report;
using torvisim::RunResult;

// Sends every page in order and keeps its own copy of the data, so the image in the report is
// compared with what was sent and not with the emulator's own record.
TEST(SimTransfer, EndFrameEndsRunWithTheWholeImage) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.host.Connect());
  Bytes expected;
  for (unsigned page = 0; page < simtest::kPages; ++page) {
    ASSERT_EQ(rig.Send(simtest::Frame(page)), "OK") << page;
    const Bytes data = simtest::PageData(page);
    expected.insert(expected.end(), data.begin(), data.end());
  }
  ASSERT_TRUE(rig.host.Write(simtest::EndFrame()));
  EXPECT_EQ(rig.sim.WaitForResult(simtest::kGenerous), RunResult::EndOfTransfer);
  // Listens for a while after Run() has returned, so that a late reply to the end frame would show
  // up too.
  EXPECT_EQ(rig.host.ReadDuring(milliseconds(200)), "") << "the end frame is not answered";
  const Report report = rig.CurrentReport();
  EXPECT_EQ(Bytes(report.image.begin(), report.image.end()), expected);
  EXPECT_EQ(report.PagesReceived(), simtest::kPages);
  // 144 page frames and one end frame make 145; only the page frames are answered, hence 144
  // replies below.
  EXPECT_EQ(report.frames, 145u);
  EXPECT_EQ(report.pageFrames, 144u);
  EXPECT_EQ(report.endFrames, 1u);
  EXPECT_EQ(report.badCrcFrames, 0u);
  EXPECT_EQ(report.repliesSent, 144u);
  EXPECT_EQ(report.connectRequests, 1u);
  ASSERT_EQ(report.wire.size(), 145u);
  EXPECT_EQ(report.wire[17], simtest::Frame(17));
  EXPECT_EQ(report.wire.back(), simtest::EndFrame());
}

TEST(SimTransfer, PagesNotSentStayErased) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.host.Connect());
  // Out of order and with gaps, so a page must be stored by its index byte and not by its arrival.
  for (unsigned page : {3u, 1u, 100u}) ASSERT_EQ(rig.Send(simtest::Frame(page)), "OK");
  ASSERT_TRUE(rig.host.Write(simtest::EndFrame()));
  ASSERT_EQ(rig.sim.WaitForResult(simtest::kGenerous), RunResult::EndOfTransfer);
  const Report report = rig.CurrentReport();
  EXPECT_EQ(report.PagesReceived(), 3u);
  for (unsigned page = 0; page < simtest::kPages; ++page) {
    const bool sent = page == 1 || page == 3 || page == 100;
    EXPECT_EQ(report.received[page], sent) << page;
    // Page n occupies bytes n * 64 to n * 64 + 63, so page 3 starts at 192.
    const Bytes stored(report.image.begin() + page * 64, report.image.begin() + page * 64 + 64);
    EXPECT_EQ(stored, sent ? simtest::PageData(page) : Bytes(64, 0xFF)) << page;
  }
}

TEST(SimTransfer, StopEndsRunFromAnotherThread) {
  Rig rig;
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.host.Connect());
  // No result yet shows that Run() is still serving; the timed-out wait leaves the future usable
  // for the wait below.
  EXPECT_FALSE(rig.sim.WaitForResult(milliseconds(50)).has_value());
  rig.sim.sim().Stop();
  EXPECT_EQ(rig.sim.WaitForResult(simtest::kGenerous), RunResult::Stopped);
  // The thread's Run() has returned by now, so this call on the test's own thread does not overlap
  // it.
  EXPECT_EQ(rig.sim.sim().Run(), RunResult::Stopped) << "Stop() is sticky";
}

// The stop request comes before the line is even opened; Start() must still succeed, and the Run()
// on the thread must then notice the earlier request.
TEST(SimTransfer, StopBeforeRunReturnsAtOnce) {
  simtest::SimThread sim;
  sim.sim().Stop();
  ASSERT_TRUE(sim.Start());
  EXPECT_EQ(sim.WaitForResult(simtest::kGenerous), RunResult::Stopped);
}

TEST(SimTransfer, RunWithoutOpenFails) {
  torvisim::Simulator sim{torvisim::Options{}};
  EXPECT_EQ(sim.Run(), RunResult::Failed);
  EXPECT_FALSE(sim.Error().empty());
}

// A second host run after the end frame: requests and tries count from 1
// again, and the image holds only what the new transfer sent.
TEST(SimTransfer, NextTransferStartsAfresh) {
  torvisim::Options options;
  // Page 0 is answered "CK" on its first try and "OK" on the second.
  options.faults = {{0, 1, torvisim::Fault::CK}};
  Rig rig(options);
  // Without serveAgain the thread would end after the first end frame and nobody would answer the
  // second Connect().
  ASSERT_TRUE(rig.Start(/*serveAgain=*/true));
  ASSERT_TRUE(rig.host.Connect());
  EXPECT_EQ(rig.Send(simtest::Frame(0)), "CK");
  EXPECT_EQ(rig.Send(simtest::Frame(0)), "OK");
  ASSERT_TRUE(rig.host.Write(simtest::EndFrame()));
  rig.host.Close();

  ASSERT_TRUE(rig.host.Open(rig.sim.SlavePath()));
  ASSERT_TRUE(rig.host.Connect());
  // The fault strikes again because this counts as the first try of page 0 in the new transfer.
  EXPECT_EQ(rig.Send(simtest::Frame(0)), "CK");
  EXPECT_EQ(rig.Send(simtest::Frame(1, simtest::PageData(1, 7))), "OK");
  const Report report = rig.CurrentReport();
  // These counters run on across both transfers, while the received pages and the image start
  // over.
  EXPECT_EQ(report.connectRequests, 2u);
  EXPECT_EQ(report.endFrames, 1u);
  // Page 0 was stored in the first transfer but only refused in this one, so it must not count as
  // received.
  EXPECT_FALSE(report.received[0]);
  EXPECT_TRUE(report.received[1]);
  EXPECT_EQ(Bytes(report.image.begin() + 64, report.image.begin() + 128), simtest::PageData(1, 7));
}

// A host that starts over in the middle of a transfer sends "Flash" again;
// the emulator answers it and counts requests and tries afresh.
TEST(SimTransfer, HostStartingOverIsAnsweredAgain) {
  torvisim::Options options;
  options.faults = {{0, 1, torvisim::Fault::CK}};
  Rig rig(options);
  ASSERT_TRUE(rig.Start());
  ASSERT_TRUE(rig.host.Connect());
  EXPECT_EQ(rig.Send(simtest::Frame(0)), "CK");
  EXPECT_EQ(rig.Send(simtest::Frame(0)), "OK");
  // No end frame was sent, so the same Run() goes on and Start() needs no serveAgain here.
  rig.host.Close();
  ASSERT_TRUE(rig.host.Open(rig.sim.SlavePath()));
  // Like the host: "Flash" once per 100 ms poll until "TORVI" comes.
  std::string answer;
  // At most 50 polls of 100 ms, about five seconds; the answer is collected across reads because
  // it may arrive in parts.
  for (int poll = 0; poll < 50 && answer.find("TORVI") == std::string::npos; ++poll) {
    ASSERT_TRUE(rig.host.Write(std::string("Flash")));
    answer += rig.host.ReadOnce(10, milliseconds(100));
  }
  EXPECT_NE(answer.find("TORVI"), std::string::npos);
  // Several "Flash" requests may have gone out before the answer came; this wait would catch a
  // second "TORVI" for one of them.
  answer += rig.host.ReadDuring(milliseconds(150));
  EXPECT_EQ(answer, "TORVI") << "answered once";
  EXPECT_EQ(rig.Send(simtest::Frame(0)), "CK");
  EXPECT_EQ(rig.Send(simtest::Frame(0)), "OK");
}

}  // namespace
