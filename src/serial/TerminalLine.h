// The line of a terminal device on the POSIX terminal interface, with the
// boot loader's fixed settings: 2400 baud, 8 data bits, no parity, one stop
// bit, raw. One flasher holds a device at a time.
#ifndef TORVI_TERMINAL_LINE_H
#define TORVI_TERMINAL_LINE_H

#include <termios.h>

#include "serial/Line.h"
#include "serial/LineTime.h"

class CTerminalLine : public CLine {
public:
    CTerminalLine() = default;
    // A line still open when it goes lets its device go; only Close waits
    // for the wire and puts the settings back.
    ~CTerminalLine() override;
    CTerminalLine(const CTerminalLine&) = delete;
    CTerminalLine& operator=(const CTerminalLine&) = delete;

    bool Open(const char* path, PortStep& failed) override;
    void Close() override;
    void PutLineBack() override;
    int Read(char* buffer, unsigned count, long long milliseconds) override;
    int Write(const char* buffer, unsigned count) override;
    bool Drain() override;
    void Timeout(unsigned tenths) override;
    void DiscardInput() override;
    bool SetSpeed(unsigned baud) override;
    bool Gone() const override { return m_Gone; }
    void DescribeFailure(char* reason, size_t size, PortStep step,
                         const char* device) const override;

    bool IsOpen() const { return m_Handle >= 0; }

private:
    int TransferFailed();
    void AwaitLineIdle();
    void PutFoundSettingsBack();

    int m_Handle = -1;
    struct termios m_Options = {};
    // The settings the device had when it was opened, put back by Close.
    struct termios m_FoundOptions = {};
    bool m_Found = false;
    CLineTime m_Wire;
    bool m_Gone = false;
    // errno of the last failure.
    int m_Error = 0;
};

#endif
