// Which frame a page reply answers: the rule is described in ReplyLedger.h.
#include "flasher/ReplyLedger.h"

namespace {

// Room for what a measured delay does not show: the jitter of a USB
// adapter's chunks, of a serial server's round trip, and of this process
// being scheduled late on a busy host.
constexpr double DELAY_MARGIN_S = 0.25;

double Larger(double a, double b)
{
    return a > b ? a : b;
}

}  // namespace

// Twice the longest delay, so that a device that queues one frame behind
// the one it is answering still falls within it.
double CReplyLedger::Bound() const
{
    return 2 * Longest() + DELAY_MARGIN_S;
}

double CReplyLedger::Deadline(unsigned index) const
{
    double deadline = At(index).at + Bound();
    if (index == 0 && m_FrontFollowsReply && At(0).at <= m_LastReplyAt) {
        double answered = m_LastReplyAt + Longest() + DELAY_MARGIN_S;
        if (answered < deadline)
            deadline = answered;
    }
    return deadline;
}

// Frames past their bound stay until a reply or the next page gives them
// up: a reply later than all of them shows a slower device, not a lost frame.
void CReplyLedger::Wrote(unsigned page, double at)
{
    if (m_Count == CAPACITY)
        DropOverdue(at);
    if (m_Count == CAPACITY) {
        m_Overflowed = true;
        DropFront(1);
        m_FrontFollowsReply = false;
    }
    m_Frames[(m_First + m_Count) % CAPACITY] = {page, at};
    ++m_Count;
}

unsigned CReplyLedger::Answered(double at)
{
    if (m_Overflowed || m_Count == 0)
        return NO_PAGE;
    bool sole = m_Count == 1;
    unsigned answered = 0;
    if (Bounded()) {
        while (answered < m_Count && at > Deadline(answered))
            ++answered;
        // Later than every bound: the device is slower than it was; the
        // reply answers the oldest frame, and the bound grows to fit.
        if (answered == m_Count)
            answered = 0;
    }
    Frame frame = At(answered);
    DropFront(answered + 1);
    m_FrontFollowsReply = answered == 0;
    m_LastReplyAt = at;
    double delay = at - frame.at;
    // Sure of its frame, or the device was measured and this is the oldest
    // frame the reply can answer: the longest delay it may have had.
    if (sole || m_Measured) {
        m_LongestMeasured = Larger(m_LongestMeasured, delay);
        m_Measured = true;
    }
    ++m_Answers;
    m_LongestPossible = Larger(m_LongestPossible, delay);
    return frame.page;
}

bool CReplyLedger::OwesOtherThan(unsigned page, double at)
{
    if (m_Overflowed)
        return true;
    DropOverdue(at);
    for (unsigned i = 0; i < m_Count; ++i)
        if (At(i).page != page)
            return true;
    return false;
}

void CReplyLedger::DropFront(unsigned count)
{
    m_First = (m_First + count) % CAPACITY;
    m_Count -= count;
}

void CReplyLedger::DropOverdue(double at)
{
    if (!Bounded())
        return;
    unsigned overdue = 0;
    while (overdue < m_Count && at > Deadline(overdue))
        ++overdue;
    DropFront(overdue);
    if (overdue > 0)
        m_FrontFollowsReply = false;
}
