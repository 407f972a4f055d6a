/*
 * Estimates when the bytes written so far have crossed a 2400 baud line, and sleeps on the
 * monotonic clock until then.
 */
#include "serial/LineTime.h"

void SleepUntilMilliseconds(long long deadline)
{
    SleepUntilMicroseconds(deadline * 1000);
}

void SleepUntilMicroseconds(long long deadline)
{
    LineClock().Poll(nullptr, 0, deadline);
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
    // The earlier estimate wins: after two 10-byte writes at 0, handed over at 1000 with delay
    // 1000, 42670 beats 84340.
    long long idle = modelled < lastWrite ? modelled : lastWrite;
    SleepUntilMicroseconds(idle + IDLE_MARGIN_US);
}
