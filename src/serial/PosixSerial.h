// The serial port on the POSIX terminal interface, with the boot loader's
// fixed line settings: 2400 baud, 8 data bits, no parity, one stop bit, raw.
// A name rfc2217://HOST:PORT or socket://HOST:PORT opens a port behind a
// serial server instead, with the same operations and failure texts.
#ifndef TORVI_POSIX_SERIAL_H
#define TORVI_POSIX_SERIAL_H

#include <termios.h>

#include <cstddef>

#include "serial/NetworkName.h"
#include "serial/NetworkPort.h"
#include "serial/PortFailure.h"
#include "serial/PortReason.h"
#include "serial/Serial.h"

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
    bool OpenDevice();
    bool OpenNetwork(NameKind kind);
    int ReadNetwork(char* buffer, unsigned int count);
    int WriteNetwork(char* buffer, unsigned int count);
    void ReportNetworkFailure(const char* format, NetworkCause cause);
    void AwaitLineIdle();
    void PutFoundSettingsBack();
    void CountOnTheWire(size_t bytes);
    void ReportFailure(const char* format, PortStep step);

    int m_Handle = -1;
    struct termios m_Options = {};
    char m_Device[DEVICE_NAME_SIZE] = {};
    // The settings the device had when it was opened, put back by Close.
    struct termios m_FoundOptions = {};
    bool m_Found = false;
    // When the bytes written so far have left the line, on the monotonic
    // clock in microseconds.
    long long m_LineBusyUntil = 0;
    long long m_LastWriteBytes = 0;
    bool m_LineGone = false;
    char m_Reason[PORT_REASON_SIZE] = {};
    CPortFailureHandler* m_FailureHandler = nullptr;
    // The port behind a serial server, when the name was one.
    CNetworkPort m_Network;
    NetworkName m_NetworkName;
    bool m_OnNetwork = false;
    // The last failure text shown since Open, so that a repeat is not.
    char m_LastFailure[MESSAGE_SIZE] = {};
};

#endif
