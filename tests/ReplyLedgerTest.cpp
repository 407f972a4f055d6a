// Which frame a reply answers, with the times given: the ledger's rule case
// by case, without a line.
#include <gtest/gtest.h>

#include <vector>

#include "flasher/ReplyLedger.h"

namespace {

struct Event {
    char kind;  // 'w': a frame of `page` went out; 'r': a reply came, answering `page`
    double at;
    unsigned page;
};

struct LedgerCase {
    const char* name;
    std::vector<Event> events;
};

const unsigned NONE = CReplyLedger::NO_PAGE;

TEST(ReplyLedger, TellsWhichFrameAReplyAnswers)
{
    const LedgerCase cases[] = {
        {"a reply while one frame alone is owed is that frame's",
         {{'w', 0.0, 0}, {'r', 0.03, 0}, {'w', 0.4, 1}, {'r', 0.43, 1}}},
        {"a retry answered in the device's time: the try before was lost",
         {{'w', 0.0, 0},
          {'r', 0.03, 0},
          {'w', 0.4, 1},
          {'w', 1.8, 1},
          {'r', 1.83, 1},
          {'w', 2.2, 2},
          {'r', 2.23, 2}}},
        {"a reply later than every bound answers the oldest frame",
         {{'w', 0.0, 0},
          {'r', 0.03, 0},
          {'w', 0.4, 1},
          {'w', 1.8, 1},
          {'r', 2.6, 1},
          {'r', 2.7, 1}}},
        {"unmeasured, the oldest frame is answered",
         {{'w', 0.0, 0}, {'w', 1.4, 0}, {'r', 1.45, 0}, {'r', 2.9, 0}}},
        {"nothing owed: a reply answers no frame", {{'r', 0.1, NONE}}},
        {"a lost frame's reply far beyond its bound, with nothing owed, answers none",
         {{'w', 0.0, 0},
          {'r', 0.03, 0},
          {'w', 0.4, 1},
          {'w', 1.8, 1},
          {'r', 1.83, 1},
          {'r', 3.0, NONE}}},
    };
    for (const LedgerCase& c : cases) {
        SCOPED_TRACE(c.name);
        CReplyLedger ledger;
        for (const Event& event : c.events) {
            if (event.kind == 'w')
                ledger.Wrote(event.page, event.at);
            else
                EXPECT_EQ(ledger.Answered(event.at), event.page) << "reply at " << event.at;
        }
    }
}

// Before the next page: a frame of the page before is owed within its
// bound, and given up past it; an unmeasured device sets no bound.
TEST(ReplyLedger, BoundsTheWaitForEarlierPages)
{
    CReplyLedger measured;
    measured.Wrote(0, 0.0);
    measured.Answered(0.05);  // the device answers in 50 ms: bound 2 * 0.05 + 0.25 s
    measured.Wrote(1, 1.0);
    EXPECT_TRUE(measured.OwesOtherThan(2, 1.3));
    EXPECT_FALSE(measured.OwesOtherThan(1, 1.3)) << "its own page's frames are no earlier page's";
    EXPECT_FALSE(measured.OwesOtherThan(2, 1.4));
    EXPECT_TRUE(measured.Empty()) << "the frame past its bound was given up";

    CReplyLedger unmeasured;
    unmeasured.Wrote(0, 0.0);
    EXPECT_TRUE(unmeasured.OwesOtherThan(1, 100.0));
}

// The frame right behind the one a reply answered, owed when that reply
// came: the device took it up by then, so it is owed for one delay after
// the reply, where its bound would keep it owed for two after its write.
// Where the reply gave up a frame before it, the bound stays.
TEST(ReplyLedger, AFrameOwedAtAReplyIsOwedOneDelayAfterIt)
{
    CReplyLedger lostFirst;
    lostFirst.Wrote(0, 0.0);
    lostFirst.Wrote(0, 1.4);
    EXPECT_EQ(lostFirst.Answered(1.45), 0u);  // may be 1.45 s late: owed until 1.45 + 1.45 + 0.25
    EXPECT_TRUE(lostFirst.OwesOtherThan(1, 3.1));
    EXPECT_FALSE(lostFirst.OwesOtherThan(1, 3.2)) << "its bound would have held it until 4.55 s";

    CReplyLedger gaveOneUp;
    gaveOneUp.Wrote(0, 0.0);
    gaveOneUp.Answered(0.05);  // measured: bound 0.35 s
    gaveOneUp.Wrote(1, 1.0);
    gaveOneUp.Wrote(1, 1.5);
    gaveOneUp.Wrote(1, 1.6);
    // The frame of 1.0 s was lost; the delay of 0.12 s makes the bound 0.49 s.
    EXPECT_EQ(gaveOneUp.Answered(1.62), 1u);
    EXPECT_TRUE(gaveOneUp.OwesOtherThan(2, 2.05)) << "one delay after the reply would be 1.99 s";
    EXPECT_FALSE(gaveOneUp.OwesOtherThan(2, 2.1));
}

// More frames unanswered than it holds: no reply is taken again.
TEST(ReplyLedger, OverflowTakesNoReplyAgain)
{
    CReplyLedger ledger;
    for (unsigned n = 0; n < 65; ++n)
        ledger.Wrote(0, n * 1.5);
    EXPECT_EQ(ledger.Answered(98.0), NONE);
    EXPECT_FALSE(ledger.Empty());
    EXPECT_TRUE(ledger.OwesOtherThan(1, 1000.0));
}

}  // namespace
