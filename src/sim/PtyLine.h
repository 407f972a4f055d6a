// The emulated serial line: a pseudo-terminal whose slave the host opens by
// path, plus an optional symbolic link to the slave.
//
// The emulator keeps a slave descriptor of its own open for as long as the
// line is open: on Linux, reads on the master fail with EIO while no slave
// descriptor is open, and the host opens and closes the slave once per run.
// That descriptor is set raw at once, so nothing is echoed before the host
// opens the slave. Closing the line closes both ends: the host's reads then
// return 0 and its writes fail with EIO.
#ifndef TORVI_SIM_PTY_LINE_H
#define TORVI_SIM_PTY_LINE_H

#include <string>

namespace torvisim {

class PtyLine {
public:
    PtyLine() = default;
    ~PtyLine();
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    // Creates the pty (master non-blocking) and the link; on failure returns
    // false with the reason in `error` and leaves nothing behind.
    bool Open(const std::string& linkPath, std::string& error);
    // Closes both ends and removes the link. Safe to call twice.
    void Close();

    bool IsOpen() const { return m_Master >= 0; }
    int MasterFd() const { return m_Master; }
    const std::string& SlavePath() const { return m_SlavePath; }
    // Bytes written towards the host that it has not read yet; -1 if unknown.
    int PendingToHost() const;
    // The line's settings as the host's side set them, "2400 8N1"; empty
    // when they cannot be read.
    std::string Settings() const;

private:
    bool OpenMaster(std::string& error);
    bool OpenOwnSlave(std::string& error);
    bool MakeLink(const std::string& linkPath, std::string& error);
    void RemoveLink();

    int m_Master = -1;
    int m_Slave = -1;
    std::string m_SlavePath;
    std::string m_LinkPath;
};

// A self-pipe that wakes a poll() loop from another thread or a signal handler.

class WakePipe {
public:
    WakePipe() = default;
    ~WakePipe();
    WakePipe(const WakePipe&) = delete;
    WakePipe& operator=(const WakePipe&) = delete;

    bool Open(std::string& error);
    // Async-signal-safe; never blocks.
    void Notify() const noexcept;
    // Empties the pipe.
    void Drain() const;
    int ReadFd() const { return m_Fds[0]; }

private:
    int m_Fds[2] = {-1, -1};
};

}  // namespace torvisim

#endif  // TORVI_SIM_PTY_LINE_H
