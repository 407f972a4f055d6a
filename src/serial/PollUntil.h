// One descriptor's wait, bounded by a point of the monotonic clock.
#ifndef TORVI_POLL_UNTIL_H
#define TORVI_POLL_UNTIL_H

#include <poll.h>

#include "serial/LineTime.h"

// Polls `handle` for `events` until `deadline` (monotonic milliseconds); a
// signal does not cut the wait short. Answers the events, 0 when the time
// ran out or the poll failed.
inline short PollUntil(int handle, short events, long long deadline)
{
    struct pollfd line = {handle, events, 0};
    return LineClock().Poll(&line, 1, deadline * 1000) > 0 ? line.revents : 0;
}

#endif
