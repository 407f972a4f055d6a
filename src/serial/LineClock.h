// The clock that every wait on the boot loader's line counts on: the
// flasher's reply waits and pauses, the port's reads, and the emulator's
// replies and wire times. It is the monotonic clock unless a test puts
// another in its place (UseLineClock), one that runs in simulated time for
// the flasher and the emulator in the same process: time then moves only
// when both wait, and jumps to the first deadline. The two ends tell the
// clock what they hand over and take, so that it never moves while bytes
// are still on their way between them; what is about to be written is told
// before the write, so that no input thrown away meanwhile hides it.
#ifndef TORVI_LINE_CLOCK_H
#define TORVI_LINE_CLOCK_H

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstddef>

// The two ends of the line.
enum class LineEnd { Host, Device };

class CLineClock {
public:
    virtual ~CLineClock() = default;
    // Monotonic microseconds.
    virtual long long Microseconds() = 0;
    // As poll(2) until `deadline` (monotonic microseconds); with no
    // descriptors, a sleep. A signal does not cut the wait short. Answers
    // the number of descriptors ready, 0 when the time ran out, -1 with errno
    // when the poll failed.
    virtual int Poll(struct pollfd* fds, nfds_t count, long long deadline) = 0;

    // `bytes` that `from` is about to write towards the other end; after a
    // write that wrote fewer, the difference, negative.
    virtual void Handing(LineEnd /*from*/, long long /*bytes*/) {}
    // `bytes` read by `by` from its descriptor `handle`.
    virtual void Took(LineEnd /*by*/, int /*handle*/, size_t /*bytes*/) {}
    // `by` threw its unread input away, or closed its end (`handle` -1).
    virtual void Discarded(LineEnd /*by*/, int /*handle*/) {}
};

// CLOCK_MONOTONIC, which a change of the wall clock during a run neither
// moves forward nor back. Its calls are safe in a signal handler.
class CMonotonicClock : public CLineClock {
public:
    long long Microseconds() override
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
    }

    int Poll(struct pollfd* fds, nfds_t count, long long deadline) override
    {
        for (;;) {
            long long left = deadline - Microseconds();
            if (left < 0)
                left = 0;
            struct timespec wait = {time_t(left / 1000000), long(left % 1000000) * 1000};
            int ready = ppoll(fds, count, &wait, nullptr);
            if (ready > 0 || (ready < 0 && errno != EINTR))
                return ready;
            if (ready == 0 && Microseconds() >= deadline)
                return 0;
        }
    }
};

namespace line_clock_detail {
inline CMonotonicClock g_Monotonic;
inline CLineClock* g_Current = &g_Monotonic;
}  // namespace line_clock_detail

inline CLineClock& LineClock()
{
    return *line_clock_detail::g_Current;
}

// Puts `clock` in place of the monotonic clock, or the monotonic clock back
// with nullptr. Only while no wait is under way.
inline void UseLineClock(CLineClock* clock)
{
    line_clock_detail::g_Current = clock ? clock : &line_clock_detail::g_Monotonic;
}

#endif
