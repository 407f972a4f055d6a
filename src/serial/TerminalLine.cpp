#include "serial/TerminalLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "serial/LineSpeed.h"
#include "serial/PollUntil.h"

namespace {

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

int OpenLocked(const char* path)
{
    int handle = OpenTerminal(path);
    if (handle < 0)
        return -1;
    if (!LockExclusively(handle)) {
        int refused = errno;
        close(handle);
        errno = refused;
        return -1;
    }
    return handle;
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

}  // namespace

bool CTerminalLine::Open(const char* path, PortStep& failed)
{
    m_Gone = false;
    m_Handle = OpenLocked(path);
    if (m_Handle < 0) {
        m_Error = errno;
        failed = PortStep::Open;
        return false;
    }
    m_Found = tcgetattr(m_Handle, &m_Options) == 0;
    if (m_Found)
        m_FoundOptions = m_Options;
    SetBootLoaderLine(m_Options);
    AssertDtrAndRts(m_Handle);
    if (tcsetattr(m_Handle, TCSAFLUSH, &m_Options) != 0) {
        m_Error = errno;
        failed = PortStep::Settings;
        return false;
    }
    return true;
}

CTerminalLine::~CTerminalLine()
{
    if (m_Handle >= 0)
        close(m_Handle);
}

// Leaves the line as it was found, once the last bytes have left it.
void CTerminalLine::Close()
{
    if (m_Handle >= 0) {
        PutLineBack();
        close(m_Handle);
        LineClock().Discarded(LineEnd::Host, -1);
    }
    m_Found = false;
    m_Handle = -1;
    m_Wire.Reset();
}

void CTerminalLine::PutLineBack()
{
    if (m_Handle < 0)
        return;
    if (!m_Gone)
        AwaitLineIdle();
    if (m_Found)
        PutFoundSettingsBack();
}

// The kernel has handed its last bytes to the adapter when tcdrain returns,
// but an adapter (a USB one above all) may hold the whole last write and
// put it on the wire only now: a change of the line's settings would garble
// it. So the wait goes on until those bytes could have crossed the line at
// 2400 baud, and no longer than the bytes written could have taken.
void CTerminalLine::AwaitLineIdle()
{
    tcdrain(m_Handle);
    m_Wire.AwaitIdle(MonotonicMicroseconds(), 0);
}

// Without HUPCL, which the line's earlier settings usually hold: the close
// would drop DTR and RTS, and a device wired to reset or to enter its boot
// loader on them would be reset or held.
void CTerminalLine::PutFoundSettingsBack()
{
    struct termios found = m_FoundOptions;
    found.c_cflag &= ~tcflag_t(HUPCL);
    tcsetattr(m_Handle, TCSANOW, &found);
}

// Waits for input with poll, not through the terminal settings alone, so
// that a read returns within its timeout on any descriptor (a pseudo-terminal
// master is not bound by VTIME). A line that has hung up returns at once with
// nothing; the rest of the timeout is then waited out, so that a caller's
// polls keep their pace.
int CTerminalLine::Read(char* buffer, unsigned count, long long milliseconds)
{
    long long deadline = MonotonicMilliseconds() + milliseconds;
    short events = POLLIN;
    // A closed line has nothing to wait for: its read fails at once.
    if (m_Handle >= 0 && (events = AwaitInput(m_Handle, milliseconds)) == 0)
        return 0;
    ssize_t got = read(m_Handle, buffer, count);
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        got = 0;
    // A terminal that hung up reads as the end of input.
    if (got == 0 && (events & (POLLHUP | POLLERR))) {
        got = -1;
        errno = EIO;
    }
    if (got < 0)
        return TransferFailed();
    if (got == 0)
        SleepUntilMilliseconds(deadline);
    LineClock().Took(LineEnd::Host, m_Handle, size_t(got));
    return int(got);
}

int CTerminalLine::Write(const char* buffer, unsigned count)
{
    LineClock().Handing(LineEnd::Host, count);
    ssize_t put = write(m_Handle, buffer, count);
    if (put < (ssize_t)count)
        LineClock().Handing(LineEnd::Host, (put > 0 ? put : 0) - (long long)count);
    if (put < 0)
        return TransferFailed();
    m_Wire.CountOnTheWire(size_t(put));
    return int(put);
}

bool CTerminalLine::Drain()
{
    int drained;
    do
        drained = tcdrain(m_Handle);
    while (drained != 0 && errno == EINTR);
    return drained == 0 || TransferFailed() == 0;
}

// Takes errno as the failing call left it, before anything can change it.
int CTerminalLine::TransferFailed()
{
    m_Error = errno;
    m_Gone = m_Gone || HungUp(m_Error);
    return -1;
}

void CTerminalLine::Timeout(unsigned tenths)
{
    m_Options.c_cc[VTIME] = cc_t(tenths);
    tcsetattr(m_Handle, TCSAFLUSH, &m_Options);
    LineClock().Discarded(LineEnd::Host, m_Handle);
}

void CTerminalLine::DiscardInput()
{
    tcflush(m_Handle, TCIFLUSH);
    LineClock().Discarded(LineEnd::Host, m_Handle);
}

// The bytes still on their way would be garbled by the new speed: they are
// waited for, as at the close.
bool CTerminalLine::SetSpeed(unsigned baud)
{
    speed_t speed;
    if (m_Handle < 0 || !TerminalSpeed(baud, speed))
        return false;
    if (cfgetospeed(&m_Options) == speed)
        return true;
    if (!m_Gone)
        AwaitLineIdle();
    cfsetispeed(&m_Options, speed);
    cfsetospeed(&m_Options, speed);
    if (tcsetattr(m_Handle, TCSANOW, &m_Options) != 0)
        return TransferFailed() == 0;
    return true;
}

void CTerminalLine::DescribeFailure(char* reason, size_t size, PortStep step,
                                    const char* device) const
{
    DescribePortFailure(reason, size, step, m_Error, device);
}
