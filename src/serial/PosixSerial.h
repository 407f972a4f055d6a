// The serial port that the flasher sees, with the boot loader's fixed line
// settings: 2400 baud, 8 data bits, no parity, one stop bit, raw. Its Open
// picks the line: a terminal device on the POSIX terminal interface, or for
// a name rfc2217://HOST:PORT or socket://HOST:PORT a port behind a serial
// server, with the same operations and failure texts. The port tells the
// user of the line's failures.
#ifndef TORVI_POSIX_SERIAL_H
#define TORVI_POSIX_SERIAL_H

#include "serial/Line.h"
#include "serial/NetworkPort.h"
#include "serial/PortFailure.h"
#include "serial/Serial.h"
#include "serial/TerminalLine.h"

// Size of a device name buffer, terminating NUL included.
constexpr unsigned DEVICE_NAME_SIZE = 256;
// Room for the one line on why the port failed.
constexpr unsigned PORT_REASON_SIZE = 512;
// Room for the longest failure text around a device name.
constexpr unsigned MESSAGE_SIZE = DEVICE_NAME_SIZE + 64;

class CPosixSerial : public CSerial {
public:
    CPosixSerial() {}
    ~CPosixSerial() override {}
    // It points at a line of its own.
    CPosixSerial(const CPosixSerial&) = delete;
    CPosixSerial& operator=(const CPosixSerial&) = delete;

    bool Open(char* device) override;
    void Close() override;
    bool Scan(char* found, unsigned short number, unsigned short kind) override;
    void ClearBuffer() override;
    int Read(char* buffer, unsigned int count) override;
    int Write(char* buffer, unsigned int count) override;
    void Timeout(unsigned int milliseconds) override;

    // Throws away the input that has arrived and not been read, so that what
    // is read next was sent after this call.
    void DiscardInput();

    // Shows a port failure to the user through the failure handler and
    // returns once it has been seen. The same text again before the next
    // Open is shown once: the handler only hears that it came again.
    void MyMessageBox(char* text);
    // The program's handler of port failures, installed at its start; null
    // puts back the default, one line on standard error.
    void SetFailureHandler(CPortFailureHandler* handler);

    // Puts the settings the line had at Open back, once the bytes written
    // have left it, and leaves it open. Safe in a signal handler: it calls
    // only async-signal-safe functions.
    void PutLineBack();

    // Sets the line's speed, once the bytes written have left it; the input
    // that has arrived stays. False when the line cannot run at `baud`
    // (socket:// runs at the server's speed, the boot loader's 2400 baud);
    // Close puts the line back as it was found, whatever its speed.
    bool SetSpeed(unsigned baud);

    // Waits until the bytes written have left the kernel for the line;
    // false when they could not (a hang-up meanwhile: LineGone then).
    bool Drain();

    // Whether the line hung up since Open (an unplugged adapter, a closed
    // pseudo-terminal, a dropped connection): it cannot come back under this
    // handle.
    bool LineGone() const { return m_LineGone; }

    // The cause of the port's last reported failure and what to do, as one
    // line; empty when there is nothing to add to the failure text.
    const char* LastReason() const { return m_Reason; }

private:
    bool OpenLine(CLine& line);
    int TransferFailed(const char* format, PortStep step);
    void ReportFailure(const CLine& line, const char* format, PortStep step);

    char m_Device[DEVICE_NAME_SIZE] = {};
    // The line that Open opened; the terminal, closed, before and after.
    CTerminalLine m_Terminal;
    CNetworkPort m_Network;
    CLine* m_Line = &m_Terminal;
    // The read timeout that Timeout set, in tenths of a second.
    unsigned m_ReadTenths = 0;
    bool m_LineGone = false;
    char m_Reason[PORT_REASON_SIZE] = {};
    CPortFailureHandler* m_FailureHandler = nullptr;
    // The last failure text shown since Open, so that a repeat is not.
    char m_LastFailure[MESSAGE_SIZE] = {};
};

#endif
