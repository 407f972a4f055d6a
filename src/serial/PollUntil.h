// One descriptor's wait, bounded by a point of the monotonic clock.
#ifndef TORVI_POLL_UNTIL_H
#define TORVI_POLL_UNTIL_H

#include <poll.h>

#include <cerrno>

#include "serial/LineTime.h"

// Polls `handle` for `events` until `deadline` (monotonic milliseconds); a
// signal does not cut the wait short. Answers the events, 0 when the time
// ran out or the poll failed.
inline short PollUntil(int handle, short events, long long deadline)
{
    for (;;) {
        struct pollfd line = {handle, events, 0};
        long long left = deadline - MonotonicMilliseconds();
        int ready = poll(&line, 1, int(left > 0 ? left : 0));
        if (ready > 0)
            return line.revents;
        if (ready == 0 || errno != EINTR)
            return 0;
    }
}

#endif
