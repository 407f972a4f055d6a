// A pseudo-terminal pair: the test keeps the master side, the flasher opens
// the slave by its path as it would open a serial device. The emulator's
// own line, without the emulator: its slave is held open and raw, so that
// the master never sees the line hang up between the flasher's opens and
// nothing is echoed meanwhile.
#ifndef TORVI_TEST_PTY_PAIR_H
#define TORVI_TEST_PTY_PAIR_H

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "sim/PtyLine.h"

class PtyPair {
public:
    PtyPair()
    {
        std::string error;
        if (!m_Line.Open("", error))
            return;
        // The test reads and writes the master as a blocking descriptor.
        int flags = fcntl(m_Line.MasterFd(), F_GETFL);
        if (flags >= 0)
            fcntl(m_Line.MasterFd(), F_SETFL, flags & ~O_NONBLOCK);
        m_SlavePath = m_Line.SlavePath();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Empty when the pair could not be made.
    const std::string& SlavePath() const { return m_SlavePath; }
    int Master() const { return m_Line.MasterFd(); }

    // The bytes that have arrived on the master side, without waiting.
    std::string Received() const
    {
        std::string bytes;
        struct pollfd p = {Master(), POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            ssize_t n = read(Master(), buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, size_t(n));
        }
        return bytes;
    }

private:
    torvisim::PtyLine m_Line;
    std::string m_SlavePath;
};

#endif
