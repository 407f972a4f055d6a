// A pseudo-terminal pair: the test keeps the master side, the flasher opens
// the slave by its path as it would open a serial device.
#ifndef TORVI_TEST_PTY_PAIR_H
#define TORVI_TEST_PTY_PAIR_H

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

class PtyPair {
public:
    PtyPair()
    {
        m_Master = posix_openpt(O_RDWR | O_NOCTTY);
        if (m_Master < 0 || grantpt(m_Master) != 0 || unlockpt(m_Master) != 0)
            return;
        const char* name = ptsname(m_Master);
        m_SlavePath = name ? name : "";
        // Held open so that the master never sees the line hang up between
        // the flasher's opens; raw so that nothing is echoed meanwhile.
        m_Slave = open(m_SlavePath.c_str(), O_RDWR | O_NOCTTY);
        struct termios raw;
        if (m_Slave >= 0 && tcgetattr(m_Slave, &raw) == 0) {
            cfmakeraw(&raw);
            tcsetattr(m_Slave, TCSANOW, &raw);
        }
    }
    ~PtyPair()
    {
        if (m_Slave >= 0)
            close(m_Slave);
        if (m_Master >= 0)
            close(m_Master);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& SlavePath() const { return m_SlavePath; }
    int Master() const { return m_Master; }

    // The bytes that have arrived on the master side, without waiting.
    std::string Received() const
    {
        std::string bytes;
        struct pollfd p = {m_Master, POLLIN, 0};
        while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            ssize_t n = read(m_Master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, size_t(n));
        }
        return bytes;
    }

private:
    int m_Master = -1;
    int m_Slave = -1;
    std::string m_SlavePath;
};

#endif
