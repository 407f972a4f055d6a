/*
 * Creates a pseudo-terminal, holds descriptors for both of its ends and reads the slave's settings
 * and unread bytes. Open works in a fixed order, because opening the slave and making the link
 * both need the slave path found through the master. When a step fails, Open calls Close to undo
 * the earlier ones. The three queries look through the emulator's own slave descriptor, so after
 * ReleaseOwnSlave or Close they can only answer "unknown".
 */
#include "sim/PtyLine.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

namespace torvisim {

namespace {

// Takes the reason from errno, so it must run straight after the call that failed.
std::string Failure(const std::string& what)
{
    return what + ": " + std::error_code(errno, std::generic_category()).message();
}

// Resetting to -1 makes a second call harmless; otherwise it could close an unrelated file that
// was given the same number since.
void CloseFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

PtyLine::~PtyLine()
{
    Close();
}

bool PtyLine::Open(const std::string& linkPath, std::string& error)
{
    // Opening again first gives up an earlier line, so its descriptors and link do not leak.
    Close();
    // The chain stops at the first failing step, so `error` keeps that step's reason; Close does
    // not touch it.
    if (OpenMaster(error) && OpenOwnSlave(error) && MakeLink(linkPath, error))
        return true;
    Close();
    return false;
}

bool PtyLine::OpenMaster(std::string& error)
{
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process, and
    // O_CLOEXEC keeps it out of programs it may start.
    m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_Master < 0) {
        error = Failure("cannot create a pseudo-terminal");
        return false;
    }
    // The slave cannot be opened until it has been unlocked.
    if (::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0) {
        error = Failure("cannot unlock the pseudo-terminal");
        return false;
    }
    std::array<char, 128> name {};
    if (::ptsname_r(m_Master, name.data(), name.size()) != 0) {
        error = Failure("cannot get the pseudo-terminal slave name");
        return false;
    }
    m_SlavePath = name.data();
    // Reads the flags first so that O_NONBLOCK is added to them instead of replacing them.
    const int flags = ::fcntl(m_Master, F_GETFL);
    if (flags < 0 || ::fcntl(m_Master, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = Failure("cannot make the pseudo-terminal non-blocking");
        return false;
    }
    return true;
}

bool PtyLine::OpenOwnSlave(std::string& error)
{
    m_Slave = ::open(m_SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_Slave < 0) {
        error = Failure("cannot open " + m_SlavePath);
        return false;
    }
    termios tio {};
    if (::tcgetattr(m_Slave, &tio) != 0) {
        error = Failure("cannot read the line settings of " + m_SlavePath);
        return false;
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B2400);
    ::cfsetospeed(&tio, B2400);
    // The settings belong to the terminal, not to this descriptor, so a host that opens the slave
    // later finds them in place.
    if (::tcsetattr(m_Slave, TCSANOW, &tio) != 0) {
        error = Failure("cannot set " + m_SlavePath + " raw");
        return false;
    }
    return true;
}

bool PtyLine::MakeLink(const std::string& linkPath, std::string& error)
{
    if (linkPath.empty())
        return true;
    struct stat st {};
    // lstat looks at the link itself, so a dangling link left by an earlier run is found and
    // replaced. Anything else at that path is refused, not deleted.
    if (::lstat(linkPath.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            error = linkPath + " exists and is not a symbolic link";
            return false;
        }
        if (::unlink(linkPath.c_str()) != 0) {
            error = Failure("cannot replace the link " + linkPath);
            return false;
        }
    }
    if (::symlink(m_SlavePath.c_str(), linkPath.c_str()) != 0) {
        error = Failure("cannot create the link " + linkPath);
        return false;
    }
    // Set only once the link exists, so RemoveLink has nothing to do after a failed attempt.
    m_LinkPath = linkPath;
    return true;
}

namespace {

const char* ParityLetter(tcflag_t flags)
{
    if (!(flags & PARENB))
        return "N";
    return (flags & PARODD) ? "O" : "E";
}

unsigned DataBits(tcflag_t flags)
{
    // The CS values share one multi-bit field, so it is masked and compared as a whole rather than
    // tested bit by bit.
    switch (flags & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

// The B constants are codes that need not equal the rate, hence the table. A speed outside it
// gives 0, which Settings shows as "0 8N1", for example.
unsigned BaudOf(speed_t speed)
{
    const std::pair<speed_t, unsigned> speeds[] = {
        {B300, 300},     {B1200, 1200},   {B2400, 2400},   {B4800, 4800},     {B9600, 9600},
        {B19200, 19200}, {B38400, 38400}, {B57600, 57600}, {B115200, 115200}, {B230400, 230400},
    };
    for (const auto& entry : speeds)
        if (entry.first == speed)
            return entry.second;
    return 0;
}

}  // namespace

std::string PtyLine::Settings() const
{
    struct termios tio {};
    if (m_Slave < 0 || ::tcgetattr(m_Slave, &tio) != 0)
        return std::string();
    return std::to_string(BaudOf(::cfgetospeed(&tio))) + " " +
           std::to_string(DataBits(tio.c_cflag)) + ParityLetter(tio.c_cflag) +
           ((tio.c_cflag & CSTOPB) ? "2" : "1");
}

void PtyLine::RemoveLink()
{
    if (m_LinkPath.empty())
        return;
    std::array<char, 256> target {};
    // readlink adds no terminator, so `n` sets the length. A target cut off by the buffer does not
    // match and its link stays.
    const ssize_t n = ::readlink(m_LinkPath.c_str(), target.data(), target.size() - 1);
    // Only our own link: someone may have pointed it elsewhere meanwhile.
    if (n > 0 && m_SlavePath == std::string(target.data(), static_cast<std::size_t>(n))) {
        ::unlink(m_LinkPath.c_str());
    }
    m_LinkPath.clear();
}

void PtyLine::Close()
{
    // The link goes first, while the slave still exists; afterwards the system could give its path
    // to another terminal.
    RemoveLink();
    CloseFd(m_Slave);
    CloseFd(m_Master);
}

void PtyLine::ReleaseOwnSlave()
{
    CloseFd(m_Slave);
}

int PtyLine::PendingToHost() const
{
    // On the slave side, FIONREAD counts the bytes waiting to be read there, which are those
    // written to the master.
    int pending = 0;
    if (m_Slave < 0 || ::ioctl(m_Slave, FIONREAD, &pending) != 0)
        return -1;
    return pending;
}

std::optional<bool> PtyLine::HostMatchesDevice() const
{
    termios tio {};
    if (m_Slave < 0 || ::tcgetattr(m_Slave, &tio) != 0)
        return std::nullopt;
    // The speed the host sends at; the receiving half does not matter here.
    return ::cfgetospeed(&tio) == B2400 && (tio.c_cflag & CSIZE) == CS8 &&
           (tio.c_cflag & (PARENB | CSTOPB)) == 0;
}

}  // namespace torvisim
