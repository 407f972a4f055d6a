#include "serial/PosixSerial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "serial/DeviceProbe.h"
#include "serial/MonotonicClock.h"
#include "serial/PollUntil.h"

namespace {

// Where the failures go while the program has installed no handler.
CStderrPortFailure g_StandardError;

// The largest read timeout the one-byte VTIME entry can hold, in tenths.
constexpr unsigned MAX_VTIME = 255;

// One character of the boot loader's line, 10 bits at 2400 baud, rounded up.
constexpr long long CHARACTER_US = (10 * 1000000 + 2400 - 1) / 2400;
// What is still on its way when the model says the line is idle: the
// character in the shift register and a little slack.
constexpr long long IDLE_MARGIN_US = 2 * CHARACTER_US;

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

// Waits until the line has input or has hung up, or `milliseconds` have
// passed; answers the poll's events, 0 when nothing came. A signal does not
// cut the wait short.
short AwaitInput(int handle, long long milliseconds)
{
    return PollUntil(handle, POLLIN, MonotonicMilliseconds() + milliseconds);
}

// The errors of a line that is gone for good: an unplugged adapter, a
// pseudo-terminal whose other end closed.
bool HungUp(int error)
{
    return error == EIO || error == ENXIO || error == ENODEV;
}

void SleepUntil(long long deadline)
{
    for (long long left; (left = deadline - MonotonicMilliseconds()) > 0;)
        poll(nullptr, 0, int(left));
}

void SleepUntilMicroseconds(long long deadline)
{
    for (long long left; (left = deadline - MonotonicMicroseconds()) > 0;) {
        struct timespec pause = {time_t(left / 1000000), long(left % 1000000) * 1000};
        nanosleep(&pause, nullptr);
    }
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
        m_LastFailure[0] = '\0';
        MyMessageBox(text);
        return false;
    }
    snprintf(m_Device, sizeof m_Device, "%s", device);
    m_LastFailure[0] = '\0';
    m_LineGone = false;

    NameKind kind = ParseNetworkName(m_Device, m_NetworkName);
    if (kind != NameKind::Device)
        return OpenNetwork(kind);
    if (!OpenDevice()) {
        ReportFailure("Could not open %s\nAlready in use ?!?!\n", PortStep::Open);
        return false;
    }
    m_Found = tcgetattr(m_Handle, &m_Options) == 0;
    if (m_Found)
        m_FoundOptions = m_Options;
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

// No descriptor of a terminal: the line's settings are the server's, and
// the failures name the network's causes. A server that does not speak RFC
// 2217 fails where a file that is no terminal does, at the settings.
bool CPosixSerial::OpenNetwork(NameKind kind)
{
    m_Handle = -1;
    m_Found = false;
    NetworkCause cause =
        kind == NameKind::Malformed ? NetworkCause::Malformed : m_Network.Open(m_NetworkName);
    if (cause == NetworkCause::None) {
        m_OnNetwork = true;
        return true;
    }
    ReportNetworkFailure(cause == NetworkCause::NotRfc2217
                             ? "Can't write port settings on %s\n"
                             : "Could not open %s\nAlready in use ?!?!\n",
                         cause);
    return false;
}

// Leaves the line as it was found, once the last bytes have left it.
void CPosixSerial::Close()
{
    if (m_OnNetwork) {
        m_Network.Close();
        m_OnNetwork = false;
    }
    if (m_Handle >= 0) {
        PutLineBack();
        close(m_Handle);
    }
    m_Found = false;
    m_Handle = -1;
    m_LineBusyUntil = 0;
    m_LastWriteBytes = 0;
}

void CPosixSerial::PutLineBack()
{
    if (m_Handle < 0)
        return;
    if (!m_LineGone)
        AwaitLineIdle();
    if (m_Found)
        PutFoundSettingsBack();
}

// The kernel has handed its last bytes to the adapter when tcdrain returns,
// but an adapter (a USB one above all) may hold the whole last write and
// put it on the wire only now: a change of the line's settings would garble
// it. So the wait goes on until those bytes could have crossed the line at
// 2400 baud, and no longer than the bytes written could have taken.
void CPosixSerial::AwaitLineIdle()
{
    tcdrain(m_Handle);
    long long adapterEmpty = MonotonicMicroseconds() + m_LastWriteBytes * CHARACTER_US;
    long long idle = m_LineBusyUntil < adapterEmpty ? m_LineBusyUntil : adapterEmpty;
    SleepUntilMicroseconds(idle + IDLE_MARGIN_US);
}

// Without HUPCL, which the line's earlier settings usually hold: the close
// would drop DTR and RTS, and a device wired to reset or to enter its boot
// loader on them would be reset or held.
void CPosixSerial::PutFoundSettingsBack()
{
    struct termios found = m_FoundOptions;
    found.c_cflag &= ~tcflag_t(HUPCL);
    tcsetattr(m_Handle, TCSANOW, &found);
}

bool CPosixSerial::Scan(char* found, unsigned short number, unsigned short kind)
{
    if (kind == 0)
        snprintf(m_Device, sizeof m_Device, "/dev/ttyS%d", number);
    else if (kind == 1)
        snprintf(m_Device, sizeof m_Device, "/dev/ttyUSB%d", number);

    bool answers = ProbeDevice(m_Device).answers;
    if (answers)
        memcpy(found, m_Device, strlen(m_Device) + 1);
    Close();
    return answers;
}

void CPosixSerial::ClearBuffer()
{}

// A network port has handed every byte to the socket with its write.
bool CPosixSerial::Drain()
{
    if (m_OnNetwork)
        return !m_LineGone;
    int drained;
    do
        drained = tcdrain(m_Handle);
    while (drained != 0 && errno == EINTR);
    if (drained != 0) {
        m_LineGone = m_LineGone || HungUp(errno);
        ReportFailure("Can't write to %s", PortStep::Write);
        return false;
    }
    return true;
}

void CPosixSerial::DiscardInput()
{
    if (m_OnNetwork)
        m_Network.DiscardInput();
    else
        tcflush(m_Handle, TCIFLUSH);
}

// Waits for input with poll, not through the terminal settings alone, so
// that a read returns within its timeout on any descriptor (a pseudo-terminal
// master is not bound by VTIME). A line that has hung up returns at once with
// nothing; the rest of the timeout is then waited out, so that a caller's
// polls keep their pace.
int CPosixSerial::Read(char* buffer, unsigned int count)
{
    if (m_OnNetwork)
        return ReadNetwork(buffer, count);
    long long timeout = (long long)m_Options.c_cc[VTIME] * 100;
    long long deadline = MonotonicMilliseconds() + timeout;
    short events = POLLIN;
    // A closed port has nothing to wait for: its read fails at once.
    if (m_Handle >= 0 && (events = AwaitInput(m_Handle, timeout)) == 0)
        return 0;
    ssize_t got = read(m_Handle, buffer, count);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        got = 0;
    // A terminal that hung up reads as the end of input.
    if (got == 0 && (events & (POLLHUP | POLLERR))) {
        got = -1;
        errno = EIO;
    }
    if (got < 0) {
        m_LineGone = m_LineGone || HungUp(errno);
        ReportFailure("Can't read from %s", PortStep::Read);
        return -1;
    }
    if (got == 0)
        SleepUntil(deadline);
    return int(got);
}

int CPosixSerial::Write(char* buffer, unsigned int count)
{
    if (m_OnNetwork)
        return WriteNetwork(buffer, count);
    ssize_t put = write(m_Handle, buffer, count);
    if (put < 0) {
        m_LineGone = m_LineGone || HungUp(errno);
        ReportFailure("Can't write to %s", PortStep::Write);
        return -1;
    }
    CountOnTheWire(size_t(put));
    return int(put);
}

// The line sends one character after the other: bytes written while it is
// still busy go out when the bytes before them have.
void CPosixSerial::CountOnTheWire(size_t bytes)
{
    long long now = MonotonicMicroseconds();
    long long from = m_LineBusyUntil > now ? m_LineBusyUntil : now;
    m_LineBusyUntil = from + (long long)bytes * CHARACTER_US;
    m_LastWriteBytes = (long long)bytes;
}

void CPosixSerial::Timeout(unsigned int milliseconds)
{
    unsigned tenths = milliseconds / 100;
    m_Options.c_cc[VTIME] = cc_t(tenths > MAX_VTIME ? MAX_VTIME : tenths);
    if (m_OnNetwork)
        m_Network.DropArrived();  // as TCSAFLUSH drops a terminal's input
    else
        tcsetattr(m_Handle, TCSAFLUSH, &m_Options);
}

// The read timeout is the terminal's, in tenths of a second.
int CPosixSerial::ReadNetwork(char* buffer, unsigned int count)
{
    NetworkCause cause = NetworkCause::None;
    int got = m_Network.Read(buffer, count, (long long)m_Options.c_cc[VTIME] * 100, cause);
    if (got < 0) {
        m_LineGone = m_LineGone || cause == NetworkCause::Dropped;
        ReportNetworkFailure("Can't read from %s", cause);
    }
    return got;
}

int CPosixSerial::WriteNetwork(char* buffer, unsigned int count)
{
    NetworkCause cause = NetworkCause::None;
    int put = m_Network.Write(buffer, count, cause);
    if (put < 0) {
        m_LineGone = m_LineGone || cause == NetworkCause::Dropped;
        ReportNetworkFailure("Can't write to %s", cause);
    }
    return put;
}

void CPosixSerial::ReportNetworkFailure(const char* format, NetworkCause cause)
{
    DescribeNetworkFailure(m_Reason, sizeof m_Reason, cause, m_Network.Error(), m_NetworkName);
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, format, m_Device);
    MyMessageBox(text);
}

// Takes errno as the failing call left it, before anything can change it.
void CPosixSerial::ReportFailure(const char* format, PortStep step)
{
    DescribePortFailure(m_Reason, sizeof m_Reason, step, errno, m_Device);
    char text[MESSAGE_SIZE];
    snprintf(text, sizeof text, format, m_Device);
    MyMessageBox(text);
}

void CPosixSerial::MyMessageBox(char* text)
{
    CPortFailureHandler& handler = m_FailureHandler ? *m_FailureHandler : g_StandardError;
    if (strcmp(text, m_LastFailure) == 0) {
        handler.PortFailedAgain(text, LastReason());
        return;
    }
    snprintf(m_LastFailure, sizeof m_LastFailure, "%s", text);
    handler.PortFailed(text, LastReason());
}

void CPosixSerial::SetFailureHandler(CPortFailureHandler* handler)
{
    m_FailureHandler = handler;
}
