// The emulated serial line: a pseudo-terminal whose slave the host opens by
// path, plus an optional symbolic link to the slave.
//
// The emulator keeps a slave descriptor of its own open for as long as the
// line is open: on Linux, reads on the master fail with EIO while no slave
// descriptor is open, and the host opens and closes the slave once per run.
// That descriptor is set raw at 2400 baud at once, so nothing is echoed
// before the host opens the slave, and it lets the emulator read the line's
// settings as the host leaves them, after the host has closed its end too.
// Closing the line closes both ends: the host's reads then return 0 and its
// writes fail with EIO.
#ifndef TORVI_SIM_PTY_LINE_H
#define TORVI_SIM_PTY_LINE_H

#include <optional>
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
    // Closes the emulator's own slave descriptor: the master then sees a
    // hang-up once the host has closed its end too. The line's settings
    // and what the host has not read can no longer be looked at.
    void ReleaseOwnSlave();

    bool IsOpen() const { return m_Master >= 0; }
    int MasterFd() const { return m_Master; }
    const std::string& SlavePath() const { return m_SlavePath; }
    // Bytes written towards the host that it has not read yet; -1 if unknown.
    int PendingToHost() const;
    // Whether the host's side of the line is set as the device's: 2400 baud,
    // 8 data bits, no parity, one stop bit. Nothing when its settings cannot
    // be read.
    std::optional<bool> HostMatchesDevice() const;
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

}  // namespace torvisim

#endif  // TORVI_SIM_PTY_LINE_H
