// The line's clock in simulated time, for the flasher and the emulator in
// one process: a run of many seconds of reply waits, late replies and
// pauses takes a moment, and comes out the same on a busy machine as on an
// idle one.
//
// Time stands still while any member thread works. When every member waits
// (in LineClock().Poll, with nothing ready) and no byte is on its way
// between the line's ends, time jumps to the earliest deadline of the
// waits. A byte written to a pseudo-terminal reaches the other end a little
// later, through the kernel: the ends report what they hand over and take,
// and the clock holds time until what was handed over is there. Waits that
// end at the same time end one after the other, the device's first, each
// once the one before it waits again: a run comes out the same however the
// threads are scheduled.
#ifndef TORVI_TEST_SIMULATED_CLOCK_H
#define TORVI_TEST_SIMULATED_CLOCK_H

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "serial/LineClock.h"

class SimulatedClock : public CLineClock {
public:
    // Time for `members` threads, which each Join(); it starts at `start`
    // (microseconds). The clock is the line's clock until it is destroyed.
    explicit SimulatedClock(unsigned members, long long start = 1000250000);
    ~SimulatedClock() override;
    SimulatedClock(const SimulatedClock&) = delete;
    SimulatedClock& operator=(const SimulatedClock&) = delete;

    // The calling thread serves `end` of the line, as a member: time waits
    // for it.
    void Join(LineEnd end);
    // The calling thread is done: time moves without it, and bytes towards
    // its end no longer count.
    void Leave();
    // How often time moved although bytes were still on their way: none
    // arrived within five real seconds, so they were lost.
    unsigned LostDeliveries() const;

    long long Microseconds() override;
    int Poll(struct pollfd* fds, nfds_t count, long long deadline) override;
    void Handing(LineEnd from, long long bytes) override;
    void Took(LineEnd by, int handle, size_t bytes) override;
    void Discarded(LineEnd by, int handle) override;

private:
    struct Waiter {
        long long deadline;
        unsigned long long polledAt;  // the epoch its descriptors were polled in
        bool member;
        unsigned rank;  // of waits that end at the same time, the lower ends first
    };
    // What has been handed over to one end, and what it took of it.
    struct Inbox {
        long long handed = 0;
        long long taken = 0;
        int handle = -1;  // its descriptor, once it read or threw input away
        bool closed = false;
    };

    bool MoveLocked();
    const Waiter* FirstDueLocked() const;
    bool InFlightLocked() const;
    Inbox& InboxOf(LineEnd end) { return m_Inboxes[end == LineEnd::Host ? 0 : 1]; }

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    long long m_Now;
    unsigned m_Members;
    std::map<std::thread::id, LineEnd> m_Ends;  // of the members
    const Waiter* m_Turn = nullptr;             // the wait that ends now
    // Counts the polls begun: a member that waits has looked at its
    // descriptors since the last one began, or must look again.
    unsigned long long m_Epoch = 0;
    std::vector<Waiter*> m_Waiting;
    Inbox m_Inboxes[2];
    std::chrono::steady_clock::time_point m_HeldSince {};
    bool m_Holding = false;
    unsigned m_Lost = 0;
};

#endif
