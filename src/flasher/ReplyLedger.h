// Which frame a page reply answers. Replies carry no page number, but the
// boot loader answers the frames it saw one at a time, in the order they
// came: a reply to a later frame never comes before the reply to an earlier
// one. The ledger keeps the frames written and not yet answered, in that
// order, with the time each went out, and learns from the run how long the
// device takes to answer.
//
// The rule:
// - A reply that comes while one frame alone is unanswered is that frame's,
//   and its delay measures the device.
// - Once the device is measured, a frame unanswered for longer than twice
//   the longest measured delay and a margin is taken as lost on the way (or
//   dropped by the device): a reply then answers the oldest frame still
//   within that bound. So a retry answered in the device's own time tells
//   that the try before it was lost, and costs nothing on the next page.
// - A reply later than every frame's bound shows the device slower than
//   measured: it answers the oldest frame, and the bound grows to fit it.
// - Before any measurement, a reply answers the oldest frame, and the
//   longest delay it may have had bounds the others.
// - The frame right behind the one a reply answered, written before that
//   reply came, where the reply gave up no frame before it: the device took
//   it up once it had sent that reply at the latest, so its reply comes
//   within the longest delay after that (and a margin), if that is sooner
//   than its bound. So a first frame lost before the device was ever
//   measured leaves its retry owed for one delay after the reply, not two
//   after the retry. A frame written later keeps its bound: the device may
//   be at work on a frame that the ledger took for lost.
// - More frames unanswered than the ledger holds: it can no longer tell, and
//   takes no reply for any page again (the run fails rather than guess).
#ifndef TORVI_REPLY_LEDGER_H
#define TORVI_REPLY_LEDGER_H

class CReplyLedger {
public:
    // A reply that answers no frame written: nothing was owed.
    static constexpr unsigned NO_PAGE = ~0u;

    // A frame of `page` went out at `at` (monotonic seconds).
    void Wrote(unsigned page, double at);
    // A reply came at `at`: the page of the frame it answers, or NO_PAGE.
    unsigned Answered(double at);
    // Whether a frame of a page other than `page` may still be answered at
    // `at`. Frames past their bound are given up as lost.
    bool OwesOtherThan(unsigned page, double at);
    bool Empty() const { return m_Count == 0 && !m_Overflowed; }
    // How long after its write a frame may still be answered, as far as the
    // run has measured the device: twice the longest delay and a margin.
    double Bound() const;

private:
    static constexpr unsigned CAPACITY = 64;
    struct Frame {
        unsigned page;
        double at;
    };

    // When the frame at `index` can no longer be answered.
    double Deadline(unsigned index) const;
    double Longest() const { return m_Measured ? m_LongestMeasured : m_LongestPossible; }
    bool Bounded() const { return m_Measured || m_Answers > 0; }
    void DropFront(unsigned count);
    // Gives up the frames at the front that are past their bound at `at`.
    void DropOverdue(double at);
    const Frame& At(unsigned index) const { return m_Frames[(m_First + index) % CAPACITY]; }

    Frame m_Frames[CAPACITY] = {};
    unsigned m_First = 0;
    unsigned m_Count = 0;
    bool m_Overflowed = false;
    // The longest delay of a reply that could only answer one frame.
    bool m_Measured = false;
    double m_LongestMeasured = 0;
    // The longest delay that any reply may have had, where it was not sure
    // which frame it answered.
    unsigned m_Answers = 0;
    double m_LongestPossible = 0;
    // The front frame is the one right behind the frame that the last reply,
    // which came at m_LastReplyAt, answered without giving up any before it.
    bool m_FrontFollowsReply = false;
    double m_LastReplyAt = 0;
};

#endif
