// The serial port on the POSIX terminal interface, with the boot loader's
// fixed line settings: 2400 baud, 8 data bits, no parity, one stop bit, raw.
#ifndef TORVI_POSIX_SERIAL_H
#define TORVI_POSIX_SERIAL_H

#include <termios.h>

#include <cstddef>

#include "serial/PortReason.h"
#include "serial/Serial.h"

// Size of a device name buffer, terminating NUL included.
constexpr unsigned DEVICE_NAME_SIZE = 256;
// Room for the one line on why the port failed.
constexpr unsigned PORT_REASON_SIZE = 512;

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

    // Shows a port failure to the user and returns once it has been seen.
    // Defined by the message box unit the program links: the Qt box for
    // programs that run a Qt application, standard error for the console.
    void MyMessageBox(char* text);

    // The cause of the port's last reported failure and what to do, as one
    // line; empty when there is nothing to add to the failure text.
    const char* LastReason() const { return m_Reason; }

private:
    bool OpenDevice();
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
    char m_Reason[PORT_REASON_SIZE] = {};
};

#endif
