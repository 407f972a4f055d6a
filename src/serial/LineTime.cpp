#include "serial/LineTime.h"

#include <poll.h>

void SleepUntilMilliseconds(long long deadline)
{
    for (long long left; (left = deadline - MonotonicMilliseconds()) > 0;)
        poll(nullptr, 0, int(left));
}

void SleepUntilMicroseconds(long long deadline)
{
    for (long long left; (left = deadline - MonotonicMicroseconds()) > 0;) {
        struct timespec pause = {time_t(left / 1000000), long(left % 1000000) * 1000};
        nanosleep(&pause, nullptr);
    }
}

void CLineTime::CountOnTheWire(size_t bytes)
{
    long long now = MonotonicMicroseconds();
    long long from = m_BusyUntil > now ? m_BusyUntil : now;
    m_BusyUntil = from + (long long)bytes * CHARACTER_US;
    m_LastWriteAt = now;
    m_LastWriteBytes = (long long)bytes;
}

void CLineTime::AwaitIdle(long long handedOver, long long delay) const
{
    long long modelled = m_BusyUntil + delay;
    long long lastWrite = handedOver + m_LastWriteBytes * CHARACTER_US;
    long long idle = modelled < lastWrite ? modelled : lastWrite;
    SleepUntilMicroseconds(idle + IDLE_MARGIN_US);
}
