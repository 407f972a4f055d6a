/*
 * Plays the host on a serial line or pty slave with plain descriptor calls. Open() or OpenAsIs()
 * supplies the descriptor that the other methods share, and Close() gives it back. Open() makes
 * read() return at once, so waiting is done in poll(). The reads that loop fix a deadline first
 * and give each poll() only the time left, so a trickle of bytes cannot stretch the timeout.
 */
#include "HostPort.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as waiting forever. Fractions are cut
// off: 0.9 ms left gives 0.
int MillisecondsLeft(Clock::time_point end)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

}  // namespace

std::string Joined(const std::vector<Piece>& pieces)
{
    std::string all;
    for (const Piece& piece : pieces)
        all += piece.bytes;
    return all;
}

// Walks the pieces and takes each length off the index: with "TO" and "RVI", index 3 becomes 1 in
// the second piece. An index past the end gives the latest possible time, so a missing byte never
// looks early.
HostClock::time_point ArrivalOf(const std::vector<Piece>& pieces, std::size_t index)
{
    for (const Piece& piece : pieces) {
        if (index < piece.bytes.size())
            return piece.at;
        index -= piece.bytes.size();
    }
    return HostClock::time_point::max();
}

HostPort::~HostPort()
{
    Close();
}

bool HostPort::OpenAsIs(const std::string& path)
{
    // O_NOCTTY keeps the line from becoming the controlling terminal of the test process.
    m_Fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    return m_Fd >= 0;
}

bool HostPort::Open(const std::string& path)
{
    if (!OpenAsIs(path))
        return false;
    termios tio {};
    if (::tcgetattr(m_Fd, &tio) != 0)
        return false;
    // Assigns the flags whole instead of changing single bits, which turns off echo, line editing,
    // signals and CR/LF translation; any of these would alter the binary frames.
    tio.c_cflag = B2400 | CS8 | CREAD | CLOCAL;
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    // With both at 0, read() returns at once with what is there, possibly nothing.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B2400);
    ::cfsetospeed(&tio, B2400);
    return ::tcsetattr(m_Fd, TCSANOW, &tio) == 0;
}

void HostPort::Close()
{
    if (m_Fd >= 0)
        ::close(m_Fd);
    // Makes a repeated Close() harmless, such as the destructor's after a test has closed the port
    // itself.
    m_Fd = -1;
}

bool HostPort::Write(const Bytes& bytes)
{
    // A short write counts as a failure; the rest is not sent.
    return WriteOnce(bytes) == static_cast<long>(bytes.size());
}

long HostPort::WriteOnce(const Bytes& bytes)
{
    return ::write(m_Fd, bytes.data(), bytes.size());
}

bool HostPort::Drain()
{
    return ::tcdrain(m_Fd) == 0;
}

bool HostPort::SetLine(unsigned baud, bool twoStopBits)
{
    // Any speed other than 2400 and 9600 selects 38400.
    const speed_t speed = baud == 2400 ? B2400 : baud == 9600 ? B9600 : B38400;
    termios tio {};
    if (::tcgetattr(m_Fd, &tio) != 0)
        return false;
    // CSIZE is a field of several bits and must be cleared before CS8 is put in. The remaining
    // flags keep their values.
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | (twoStopBits ? CSTOPB : 0);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    return ::tcsetattr(m_Fd, TCSANOW, &tio) == 0;
}

unsigned HostPort::Baud() const
{
    termios tio {};
    if (::tcgetattr(m_Fd, &tio) != 0)
        return 0;
    const speed_t speed = ::cfgetospeed(&tio);
    return speed == B2400 ? 2400 : speed == B9600 ? 9600 : speed == B38400 ? 38400 : 0;
}

// A timeout, an error and the end of the line all give an empty string. One call returns at most
// 256 bytes, even for a larger `max`.
std::string HostPort::ReadOnce(std::size_t max, std::chrono::milliseconds timeout)
{
    pollfd pfd {m_Fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0)
        return {};
    char buffer[256];
    const ssize_t n = ::read(m_Fd, buffer, std::min(max, sizeof buffer));
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string HostPort::Read(std::size_t count, std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    std::string got;
    while (got.size() < count) {
        pollfd pfd {m_Fd, POLLIN, 0};
        if (::poll(&pfd, 1, MillisecondsLeft(end)) <= 0)
            break;
        char buffer[256];
        // Asks for no more than is missing, so bytes after `count` stay in the line for the next
        // read.
        const ssize_t n = ::read(m_Fd, buffer, std::min(count - got.size(), sizeof buffer));
        if (n <= 0)
            break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

std::vector<Piece> HostPort::ReadPieces(std::size_t count, std::chrono::milliseconds timeout)
{
    const Clock::time_point end = Clock::now() + timeout;
    std::vector<Piece> pieces;
    std::size_t got = 0;
    while (got < count) {
        pollfd pfd {m_Fd, POLLIN, 0};
        if (::poll(&pfd, 1, MillisecondsLeft(end)) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::read(m_Fd, buffer, std::min(count - got, sizeof buffer));
        if (n <= 0)
            break;
        // Stamped after read() returns, so the time includes any delay in waking this process.
        pieces.push_back({std::string(buffer, static_cast<std::size_t>(n)), Clock::now()});
        got += static_cast<std::size_t>(n);
    }
    return pieces;
}

std::string HostPort::ReadDuring(std::chrono::milliseconds window)
{
    const Clock::time_point end = Clock::now() + window;
    std::string got;
    for (;;) {
        const int left = MillisecondsLeft(end);
        if (left <= 0)
            return got;
        std::string more = ReadOnce(256, std::chrono::milliseconds(left));
        // Nothing came although time is left: on a hung-up line poll() would return at once every
        // time, so the loop ends early instead of spinning until the deadline.
        if (more.empty() && MillisecondsLeft(end) > 0) {
            pollfd pfd {m_Fd, POLLIN, 0};
            if (::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLHUP) != 0)
                return got;
        }
        got += more;
    }
}

// Gives -1 when time runs out. Data that arrives before the hangup is read and thrown away.
long HostPort::WaitForHangup(std::chrono::milliseconds timeout)
{
    pollfd pfd {m_Fd, POLLIN, 0};
    const Clock::time_point end = Clock::now() + timeout;
    for (;;) {
        pfd.revents = 0;
        if (::poll(&pfd, 1, MillisecondsLeft(end)) <= 0)
            return -1;
        if ((pfd.revents & POLLHUP) != 0) {
            // Until the kernel has finished hanging the line up (its own
            // work, later on a busy machine), a read on the slave of a
            // closed master fails with EIO instead of returning the end.
            char byte;
            ssize_t got = ::read(m_Fd, &byte, 1);
            return got < 0 && errno == EIO ? 0 : got;
        }
        char buffer[64];
        if (::read(m_Fd, buffer, sizeof buffer) == 0)
            return 0;  // whatever is left is not the hangup
    }
}

bool HostPort::Connect()
{
    if (!Write(std::string("Flash")))
        return false;
    // Reads exactly five bytes, so a stray byte ahead of the answer makes this fail.
    return Read(5) == "TORVI";
}
