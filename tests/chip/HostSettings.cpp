/*
 * Turns a terminal's settings into a queue of good or bad samples and judges a span of time by
 * searching it. The search is binary, so samples must be taken in rising time order.
 */
#include "HostSettings.h"

#include <termios.h>

#include <algorithm>

bool IsLineAt2400Baud8N1(int fd)
{
    struct termios settings {};
    if (tcgetattr(fd, &settings) != 0)
        return false;
    // In termios an input speed of B0 stands for the output speed.
    const speed_t in = cfgetispeed(&settings);
    return cfgetospeed(&settings) == B2400 && (in == B2400 || in == B0) &&
           (settings.c_cflag & CSIZE) == CS8 && !(settings.c_cflag & PARENB) &&
           !(settings.c_cflag & CSTOPB);
}

void HostSettings::Sample(int fd, WallClock::time_point now)
{
    m_Samples.push_back({now, !IsLineAt2400Baud8N1(fd)});
}

bool HostSettings::BadDuring(WallClock::time_point from, WallClock::time_point to) const
{
    auto sample =
        std::lower_bound(m_Samples.begin(), m_Samples.end(), from,
                         [](const Sampled& s, WallClock::time_point t) { return s.at < t; });
    if (sample != m_Samples.end() && sample->at > to)
        return sample->bad;  // none within: the first after
    for (; sample != m_Samples.end() && sample->at <= to; ++sample) {
        if (sample->bad)
            return true;
    }
    // Also reached when no sample is as late as `from`.
    return false;
}

void HostSettings::ForgetBefore(WallClock::time_point before)
{
    // Keeps the newest sample older than `before`.
    while (m_Samples.size() > 1 && m_Samples[1].at < before)
        m_Samples.pop_front();
}
