#include "PosixSerial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The largest read timeout the one-byte VTIME entry can hold, in tenths.
constexpr unsigned MAX_VTIME = 255;

// Room for the longest failure text around a device name.
constexpr unsigned MESSAGE_SIZE = DEVICE_NAME_SIZE + 64;

bool FitsDeviceName(const char* name)
{
    return strnlen(name, DEVICE_NAME_SIZE) < DEVICE_NAME_SIZE;
}

// Opens without waiting for the carrier line, which a real port whose
// driver settings still lack CLOCAL would otherwise wait for forever; then
// back to blocking mode, so that reads and writes wait as VTIME says.
int OpenTerminal(const char* path)
{
    int handle = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (handle < 0)
        return -1;
    int flags = fcntl(handle, F_GETFL);
    if (flags >= 0)
        fcntl(handle, F_SETFL, flags & ~O_NONBLOCK);
    return handle;
}

// One flasher per device: a second run on the same line would interleave
// its frames with ours.
bool LockExclusively(int handle)
{
    return flock(handle, LOCK_EX | LOCK_NB) == 0;
}

void SetBootLoaderLine(struct termios& options)
{
    options.c_cflag = B2400 | CS8 | CREAD | CLOCAL;
    options.c_iflag = 0;
    options.c_oflag = 0;
    options.c_lflag = 0;
    options.c_cc[VMIN] = 0;
    options.c_cc[VTIME] = 0;
}

void AssertDtrAndRts(int handle)
{
    int lines = TIOCM_DTR | TIOCM_RTS;
    ioctl(handle, TIOCMSET, &lines);
}

}  // namespace

bool CPosixSerial::Open(char* device)
{
    if (!FitsDeviceName(device)) {
        // Never opened under a cut name; the text shows where it was cut.
        m_Handle = -1;
        m_Device[0] = '\0';
        char shown[DEVICE_NAME_SIZE];
        snprintf(shown, sizeof shown, "%.*s...", int(DEVICE_NAME_SIZE - 4), device);
        char text[MESSAGE_SIZE];
        snprintf(text, sizeof text, "Could not open %s\nAlready in use ?!?!\n", shown);
        DescribePortFailure(m_Reason, sizeof m_Reason, PortStep::Name, 0, device);
        MyMessageBox(text);
        return false;
    }
    snprintf(m_Device, sizeof m_Device, "%s", device);

    if (!OpenDevice()) {
        ReportFailure("Could not open %s\nAlready in use ?!?!\n", PortStep::Open);
        return false;
    }
    tcgetattr(m_Handle, &m_Options);
    SetBootLoaderLine(m_Options);
    AssertDtrAndRts(m_Handle);
    if (tcsetattr(m_Handle, TCSAFLUSH, &m_Options) != 0) {
        ReportFailure("Can't write port settings on %s\n", PortStep::Settings);
        return false;
    }
    return true;
}

bool CPosixSerial::OpenDevice()
{
    m_Handle = OpenTerminal(m_Device);
    if (m_Handle < 0)
        return false;
    if (!LockExclusively(m_Handle)) {
        int refused = errno;
        close(m_Handle);
        m_Handle = -1;
        errno = refused;
        return false;
    }
    return true;
}

void CPosixSerial::Close()
{
    if (m_Handle >= 0)
        close(m_Handle);
    m_Handle = -1;
}

bool CPosixSerial::Scan(char* found, unsigned short number, unsigned short kind)
{
    if (kind == 0)
        snprintf(m_Device, sizeof m_Device, "/dev/ttyS%d", number);
    else if (kind == 1)
        snprintf(m_Device, sizeof m_Device, "/dev/ttyUSB%d", number);

    m_Handle = OpenTerminal(m_Device);
    bool answers = m_Handle >= 0 && tcgetattr(m_Handle, &m_Options) == 0;
    if (answers)
        memcpy(found, m_Device, strlen(m_Device) + 1);
    Close();
    return answers;
}

void CPosixSerial::ClearBuffer()
{}

int CPosixSerial::Read(char* buffer, unsigned int count)
{
    ssize_t got = read(m_Handle, buffer, count);
    if (got < 0) {
        ReportFailure("Can't read from %s", PortStep::Read);
        return -1;
    }
    return int(got);
}

int CPosixSerial::Write(char* buffer, unsigned int count)
{
    ssize_t put = write(m_Handle, buffer, count);
    if (put < 0) {
        ReportFailure("Can't write to %s", PortStep::Write);
        return -1;
    }
    return int(put);
}

void CPosixSerial::Timeout(unsigned int milliseconds)
{
    unsigned tenths = milliseconds / 100;
    m_Options.c_cc[VTIME] = cc_t(tenths > MAX_VTIME ? MAX_VTIME : tenths);
    tcsetattr(m_Handle, TCSAFLUSH, &m_Options);
}

// Takes errno as the failing call left it, before anything can change it.
void CPosixSerial::ReportFailure(const char* format, PortStep step)
{
    DescribePortFailure(m_Reason, sizeof m_Reason, step, errno, m_Device);
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, format, m_Device);
    MyMessageBox(text);
}
