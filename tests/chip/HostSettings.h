// The host's side of the line as the pseudo-terminal's settings show it:
// sampled again and again, so that a byte on the wire can be judged by the
// settings the host had while it crossed. A byte is garbled when a sample
// taken during its wire time shows anything but 2400 baud 8N1, or, when no
// sample fell within it (the harness was held up), when the first sample
// after it does.
#ifndef TORVI_CHIP_HOST_SETTINGS_H
#define TORVI_CHIP_HOST_SETTINGS_H

#include <chrono>
#include <deque>

using WallClock = std::chrono::steady_clock;

class HostSettings {
public:
    // Samples the settings of the terminal `fd` (a descriptor of the
    // pseudo-terminal's slave, the host's side).
    void Sample(int fd, WallClock::time_point now);
    // Whether the line was not at 2400 8N1 from `from` to `to`, as above.
    bool BadDuring(WallClock::time_point from, WallClock::time_point to) const;
    // Forgets the samples before `before`.
    void ForgetBefore(WallClock::time_point before);

private:
    struct Sampled {
        WallClock::time_point at;
        bool bad;
    };
    std::deque<Sampled> m_Samples;
};

// 2400 baud in and out, 8 data bits, no parity, one stop bit.
bool IsLineAt2400Baud8N1(int fd);

#endif
