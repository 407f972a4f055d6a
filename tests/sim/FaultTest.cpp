// Fault rules: the answer to one try of one page.
#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <cstring>

#include "SimLine.h"

namespace {

using std::chrono::milliseconds;
using torvisim::Fault;
using torvisim::Report;

using Clock = std::chrono::steady_clock;
// A silent fault can be told only by waiting, so this much time is spent watching the line in the
// row that expects no reply.
constexpr milliseconds SILENCE {300};

// One row drives one rig of its own: the fault is set for try 1 of page 5, and the row says what
// that try must leave behind on both sides of the line.
struct FaultCase {
    const char* name;
    Fault fault;
    const char* reply;      // what the host reads for try 1
    bool acceptedOnTryOne;  // the page counts as received after try 1 (its "OK" went out)
    // 0 for the silent fault alone. A split "OK" leaves in two parts but still counts as one
    // reply.
    unsigned repliesOnTryOne;
};

TEST(SimFault, ReplacesTheAnswerToOneTry)
{
    const FaultCase cases[] = {
        {"ck", Fault::CK, "CK", false, 1},        {"er", Fault::ER, "ER", false, 1},
        {"junk", Fault::Junk, "XY", false, 1},    {"silent", Fault::Silent, "", false, 0},
        {"split", Fault::SplitOK, "OK", true, 1}, {"noisy", Fault::Noisy, "XOK", true, 1},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        // A rule is page, try, fault, and tries count from 1. The first frame for page 5 meets
        // this rule; the second is try 2, finds no rule and gets the normal answer.
        options.faults = {{5, 1, c.fault}};
        SimLine rig(options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        ASSERT_TRUE(rig.host.Write(Frame(5)));
        // Reading zero bytes would prove nothing about a silent device, so the empty reply is
        // checked by listening for a while instead.
        if (*c.reply != '\0') {
            EXPECT_EQ(rig.host.Read(std::strlen(c.reply)), c.reply);
        } else {
            EXPECT_EQ(rig.host.ReadDuring(SILENCE), "");
        }
        // A silent try gives the host no byte to wait for, so the test waits on the device's
        // counters. In that row repliesSent is 0 from the start, and frames == 1 is the half that
        // does the waiting.
        ASSERT_TRUE(rig.WaitFor(
            [&c](const Report& r) { return r.frames == 1 && r.repliesSent == c.repliesOnTryOne; }));
        EXPECT_EQ(rig.CurrentReport().received[5], c.acceptedOnTryOne);
        // Try 2 gets the normal answer.
        EXPECT_EQ(rig.Send(Frame(5)), "OK");
        const Report report = rig.CurrentReport();
        EXPECT_TRUE(report.received[5]);
        // Both tries count as frames. badCrcFrames stays 0 even in the "ck" row, because it counts
        // what the device found in the frame and not what the fault made it say.
        EXPECT_EQ(report.frames, 2u);
        EXPECT_EQ(report.badCrcFrames, 0u);
    }
}

struct SequenceCase {
    const char* name;
    std::vector<torvisim::FaultRule> rules;
    std::vector<std::pair<unsigned, std::string>> exchange;  // page sent, reply expected
};

// Tries are counted for each page by itself. In the interleaved row page 1 is sent first and
// third, so the third frame is its try 2 and meets {1, 2, ER}; the frame for page 2 in between
// does not move that count. A count over the whole line would put the "ER" on the second frame
// instead.
TEST(SimFault, RulesCountTriesPerPage)
{
    const SequenceCase cases[] = {
        {"try 2 only", {{4, 2, Fault::CK}}, {{4, "OK"}, {4, "CK"}, {4, "OK"}}},
        {"other page untouched", {{9, 1, Fault::ER}}, {{4, "OK"}, {8, "OK"}, {9, "ER"}, {9, "OK"}}},
        {"several tries",
         {{0, 1, Fault::CK}, {0, 2, Fault::Junk}, {0, 3, Fault::ER}},
         {{0, "CK"}, {0, "XY"}, {0, "ER"}, {0, "OK"}, {1, "OK"}}},
        {"tries of pages interleaved",
         {{1, 2, Fault::ER}},
         {{1, "OK"}, {2, "OK"}, {1, "ER"}, {2, "OK"}}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        options.faults = c.rules;
        SimLine rig(options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        for (const auto& [page, reply] : c.exchange)
            EXPECT_EQ(rig.Send(Frame(page)), reply) << "page " << page;
        // A frame counts whatever its answer was: "several tries" sends five and must report five,
        // though three of them were refused by a fault.
        EXPECT_EQ(rig.CurrentReport().frames, c.exchange.size());
    }
}

TEST(SimFault, RuleOnABadFrameReplacesTheReplyButNeverRecords)
{
    torvisim::Options options;
    // Frames with a bad CRC use up tries too. The three sent below are tries 1, 2 and 3 of page 6:
    // the first meets Junk, the second Noisy, and the third has no rule left and gets the plain
    // "CK".
    options.faults = {{6, 1, Fault::Junk}, {6, 2, Fault::Noisy}};
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    EXPECT_EQ(rig.Send(BadCrcFrame(6)), "XY");
    // The noise goes in front of the reply the frame earns by itself, here "CK", so three bytes
    // are due. A failed write yields "" and fails the comparison.
    EXPECT_EQ(rig.host.Write(BadCrcFrame(6)) ? rig.host.Read(3) : "", "XCK")
        << "noise before the normal reply";
    EXPECT_EQ(rig.Send(BadCrcFrame(6)), "CK");
    EXPECT_FALSE(rig.CurrentReport().received[6]);
    EXPECT_EQ(rig.CurrentReport().acceptedFrames, 0u);
}

// The device has the frame at once, but the page counts only once the host
// could have read the "OK" to it.
TEST(SimFault, APageCountsAsReceivedOnceItsOkWentOut)
{
    torvisim::Options options;
    // The delay opens a gap between the frame's arrival and its reply, in which the first report
    // below has to be taken.
    options.replyDelayMs = 400;
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    ASSERT_TRUE(rig.host.Write(Frame(9)));
    ASSERT_TRUE(rig.WaitFor([](const Report& r) { return r.pageFrames == 1; }));
    Report report = rig.CurrentReport();
    EXPECT_FALSE(report.received[9]) << "the reply is still pending";
    EXPECT_EQ(report.acceptedFrames, 0u);
    EXPECT_EQ(rig.host.Read(2), "OK");
    // The report is a snapshot, so it has to be fetched again after the "OK" was read.
    report = rig.CurrentReport();
    EXPECT_TRUE(report.received[9]);
    EXPECT_EQ(report.acceptedFrames, 1u);
}

// The "O" comes alone, the "K" not before 150 ms after the frame: a host
// reading with a 100 ms timeout sees two separate reads.
TEST(SimFault, SplitReplyComesInTwoParts)
{
    torvisim::Options options;
    options.faults = {{2, 1, Fault::SplitOK}};
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    // Taken before the write, so the spans measured from here can come out too long but not too
    // short, and the lower bounds below hold on a slow machine.
    const Clock::time_point sent = Clock::now();
    ASSERT_TRUE(rig.host.Write(Frame(2)));
    const std::string first = rig.host.ReadOnce(2, GENEROUS);
    const Clock::time_point firstAt = Clock::now();
    // Asks for the second byte only if the first read did not bring it already; otherwise this
    // would wait for a third byte that is not due.
    const std::string rest = first.size() < 2 ? rig.host.Read(1) : "";
    const Clock::time_point restAt = Clock::now();
    EXPECT_EQ(first + rest, "OK");
    // Only a reader later than the pause itself can find both bytes together.
    EXPECT_TRUE(first == "O" || firstAt - sent >= milliseconds(150)) << "first read: " << first;
    EXPECT_GE(restAt - sent, milliseconds(150));
    EXPECT_EQ(rig.CurrentReport().repliesSent, 1u);
}

// The end frame's rules count its tries in the transfer: an end frame they
// name is answered as they say, or not at all, and is not taken; the next
// one ends the transfer.
TEST(SimFault, EndFrameRulesLeaveTheDeviceInTheTransfer)
{
    torvisim::Options options;
    const unsigned END = torvisim::FaultRule::END_FRAME;
    options.faults = {{END, 1, Fault::CK}, {END, 2, Fault::ER}, {END, 3, Fault::Silent}};
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    ASSERT_EQ(rig.Send(Frame(0)), "OK");
    EXPECT_EQ(rig.Send(EndFrame()), "CK");
    EXPECT_EQ(rig.Send(EndFrame()), "ER");
    ASSERT_TRUE(rig.host.Write(EndFrame()));
    EXPECT_EQ(rig.host.ReadDuring(SILENCE), "");
    EXPECT_FALSE(rig.WaitForResult(milliseconds(0)).has_value()) << "a refused end frame ended it";
    ASSERT_TRUE(rig.host.Write(EndFrame()));
    EXPECT_EQ(rig.WaitForResult(GENEROUS), torvisim::RunResult::EndOfTransfer);
    const Report report = rig.CurrentReport();
    EXPECT_EQ(report.endFrames, 4u);
    EXPECT_EQ(report.refusedEndFrames, 3u);
    EXPECT_TRUE(report.received[0]);
}

}  // namespace
