#include "SimulatedClock.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// A wait re-polls its descriptors this often while bytes are on their way,
// since their arrival tells nobody.
constexpr std::chrono::milliseconds DELIVERY_POLL {1};
// And this often otherwise, for a descriptor that a thread outside the
// members makes ready.
constexpr std::chrono::milliseconds IDLE_POLL {20};
// Bytes that have not arrived within this real time were lost.
constexpr std::chrono::seconds DELIVERY_LIMIT {5};

// Of waits that end at the same time, the device's ends first: its reply is
// on the line when the flasher's wait ends.
unsigned RankOf(LineEnd end)
{
    return end == LineEnd::Device ? 0 : 1;
}

}  // namespace

SimulatedClock::SimulatedClock(unsigned members, long long start) : m_Now(start), m_Members(members)
{
    UseLineClock(this);
}

SimulatedClock::~SimulatedClock()
{
    UseLineClock(nullptr);
}

void SimulatedClock::Join(LineEnd end)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Ends[std::this_thread::get_id()] = end;
}

void SimulatedClock::Leave()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto member = m_Ends.find(std::this_thread::get_id());
    if (member != m_Ends.end()) {
        InboxOf(member->second).closed = true;
        m_Ends.erase(member);
        if (m_Members > 0)
            --m_Members;
    }
    ++m_Epoch;
    m_Changed.notify_all();
}

unsigned SimulatedClock::LostDeliveries() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Lost;
}

long long SimulatedClock::Microseconds()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Now;
}

int SimulatedClock::Poll(struct pollfd* fds, nfds_t count, long long deadline)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The caller worked since its last poll: whoever waits looks again.
    ++m_Epoch;
    m_Changed.notify_all();
    auto member = m_Ends.find(std::this_thread::get_id());
    Waiter me {deadline, 0, member != m_Ends.end(),
               member != m_Ends.end() ? RankOf(member->second) : UINT_MAX};
    for (bool waited = false;; waited = true) {
        const unsigned long long epoch = m_Epoch;
        lock.unlock();
        const int ready = count > 0 ? ::poll(fds, count, 0) : 0;
        const int error = errno;
        lock.lock();
        if (ready < 0 && error == EINTR)
            continue;
        if (m_Turn == &me)
            m_Turn = nullptr;
        if (ready != 0) {
            errno = error;
            return ready;
        }
        // Without a wait the caller goes on at once; after one, in its turn.
        if (m_Now >= deadline && !waited)
            return 0;
        me.polledAt = epoch;
        m_Waiting.push_back(&me);
        if (!MoveLocked())
            m_Changed.wait_for(lock, InFlightLocked() ? DELIVERY_POLL : IDLE_POLL);
        const bool mine = m_Turn == &me;
        m_Waiting.erase(std::find(m_Waiting.begin(), m_Waiting.end(), &me));
        if (mine) {
            m_Turn = nullptr;
            return 0;
        }
    }
}

// Once every member waits, each having looked at its descriptors since the
// last poll began, and nothing is on its way: hands the turn to the first
// wait that has ended, moving time to the earliest deadline if none has.
// True if it did.
bool SimulatedClock::MoveLocked()
{
    if (m_Turn)
        return false;
    unsigned settled = 0;
    for (const Waiter* waiter : m_Waiting)
        settled += waiter->member && waiter->polledAt == m_Epoch;
    if (settled < m_Members || m_Waiting.empty())
        return false;
    if (InFlightLocked()) {
        const auto now = std::chrono::steady_clock::now();
        if (!m_Holding) {
            m_Holding = true;
            m_HeldSince = now;
        }
        if (now - m_HeldSince < DELIVERY_LIMIT)
            return false;
        ++m_Lost;
    }
    m_Holding = false;
    const Waiter* first = FirstDueLocked();
    m_Now = std::max(m_Now, first->deadline);
    m_Turn = first;
    ++m_Epoch;
    m_Changed.notify_all();
    return true;
}

// The wait with the earliest deadline, of those the lower rank.
const SimulatedClock::Waiter* SimulatedClock::FirstDueLocked() const
{
    const Waiter* first = nullptr;
    for (const Waiter* waiter : m_Waiting) {
        long long deadline = std::max(waiter->deadline, m_Now);
        long long best = first ? std::max(first->deadline, m_Now) : 0;
        if (!first || deadline < best || (deadline == best && waiter->rank < first->rank))
            first = waiter;
    }
    return first;
}

// Bytes handed over that neither were taken nor wait at the other end to be
// read: the kernel is still moving them.
bool SimulatedClock::InFlightLocked() const
{
    for (const Inbox& inbox : m_Inboxes) {
        if (inbox.closed)
            continue;
        long long waiting = 0;
        int queued = 0;
        if (inbox.handle >= 0 && ioctl(inbox.handle, FIONREAD, &queued) == 0)
            waiting = queued;
        if (inbox.handed - inbox.taken - waiting > 0)
            return true;
    }
    return false;
}

void SimulatedClock::Handing(LineEnd from, long long bytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Inbox& inbox = InboxOf(from == LineEnd::Host ? LineEnd::Device : LineEnd::Host);
    if (!inbox.closed)
        inbox.handed += bytes;
}

// What was thrown away before it was counted as handed over arrives after
// all, and is never more than was handed over.
void SimulatedClock::Took(LineEnd by, int handle, size_t bytes)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Inbox& inbox = InboxOf(by);
    inbox.taken = std::min(inbox.handed, inbox.taken + (long long)bytes);
    inbox.handle = handle;
    inbox.closed = false;
}

void SimulatedClock::Discarded(LineEnd by, int handle)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    Inbox& inbox = InboxOf(by);
    inbox.taken = inbox.handed;
    inbox.handle = handle;
    inbox.closed = handle < 0;
}
