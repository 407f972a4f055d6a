// The clock that the waits of the port, the link and the station count on:
// CLOCK_MONOTONIC, which a change of the wall clock during a run neither
// moves forward nor back.
#ifndef TORVI_MONOTONIC_CLOCK_H
#define TORVI_MONOTONIC_CLOCK_H

#include <time.h>

inline long long MonotonicMicroseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

inline long long MonotonicMilliseconds()
{
    return MonotonicMicroseconds() / 1000;
}

inline double MonotonicSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

#endif
