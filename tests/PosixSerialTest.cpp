// The serial port on a pseudo-terminal: the test keeps the master side and
// the port opens the slave by its path, as a user names a serial device.
// The test also holds a descriptor of its own on the slave, never read from,
// to look at the line's settings and at the input waiting on it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "HostLock.h"
#include "OutputCapture.h"
#include "ProgramOutput.h"
#include "PtyPair.h"
#include "TempDir.h"
#include "serial/PosixSerial.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every wait for bytes on the line gives up after this long.
constexpr milliseconds LINE_DEADLINE {5000};

const std::string IN_USE = "\nAlready in use ?!?!\n";

// The reason lines that follow a failure text.
const std::string UNPLUGGED = NoSuchDeviceReason();
const std::string NOT_OPEN = "The port is not open.\n";

// The lock of the line is held by this test process.
std::string HeldByThisProcess()
{
    return "The device is held by another program: serial_tests (process " +
           std::to_string(getpid()) + "); end it or wait until it is done.\n";
}

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_Fd(fd) {}
    ~UniqueFd()
    {
        if (m_Fd >= 0)
            close(m_Fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return m_Fd; }

private:
    int m_Fd;
};

bool OpenPort(CPosixSerial& port, std::string path)
{
    return port.Open(&path[0]);
}

long MillisecondsSince(Clock::time_point start)
{
    return long(std::chrono::duration_cast<milliseconds>(Clock::now() - start).count());
}

// The descriptors of this process that refer to `path`.
std::set<int> FdsOn(const std::string& path)
{
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[PATH_MAX];
        ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, size_t(length)) == path)
            fds.insert(atoi(entry->d_name));
    }
    closedir(dir);
    return fds;
}

bool IsOpenFd(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

struct termios SettingsOf(int fd)
{
    struct termios settings = {};
    EXPECT_EQ(tcgetattr(fd, &settings), 0) << strerror(errno);
    return settings;
}

int Pending(int fd)
{
    int count = -1;
    EXPECT_EQ(ioctl(fd, FIONREAD, &count), 0) << strerror(errno);
    return count;
}

// Waits until `count` bytes are waiting to be read on the slave `fd`; the
// master hands them to the slave's line discipline in the background.
bool WaitForPending(int fd, int count)
{
    Clock::time_point start = Clock::now();
    while (MillisecondsSince(start) < LINE_DEADLINE.count()) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, int(LINE_DEADLINE.count())) > 0 && Pending(fd) >= count)
            return true;
        // Some have come, the rest are on their way: no event tells of them.
        usleep(1000);
    }
    return false;
}

// Bytes read from `fd` until `count` have come or the deadline passed.
std::string ReadFd(int fd, size_t count)
{
    std::string bytes;
    Clock::time_point start = Clock::now();
    while (bytes.size() < count) {
        long left = LINE_DEADLINE.count() - MillisecondsSince(start);
        struct pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, int(left)) <= 0)
            break;
        char buffer[512];
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0)
            break;
        bytes.append(buffer, size_t(n));
    }
    return bytes;
}

std::string AllByteValues()
{
    std::string bytes;
    for (int value = 0; value < 256; ++value)
        bytes.push_back(char(value));
    return bytes;
}

class PosixSerialTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(pty.Master(), 0);
        ASSERT_FALSE(pty.SlavePath().empty());
        ASSERT_GE(line.Get(), 0) << strerror(errno);
    }
    void TearDown() override { port.Close(); }

    const std::string& Path() const { return pty.SlavePath(); }
    int Master() const { return pty.Master(); }

    // Opens the port on the pseudo-terminal, which must go without a word.
    bool OpenLine()
    {
        bool opened = false;
        EXPECT_EQ(StderrOf([&] { opened = OpenPort(port, Path()); }), "");
        return opened;
    }

    void WriteOnMaster(const std::string& bytes)
    {
        ASSERT_EQ(write(Master(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // Bytes read through the port until `count` have come or the deadline
    // passed; waits on the test's descriptor, so that a port left in line
    // mode cannot block the test.
    std::string ReadThroughPort(size_t count)
    {
        std::string bytes;
        Clock::time_point start = Clock::now();
        while (bytes.size() < count) {
            long left = LINE_DEADLINE.count() - MillisecondsSince(start);
            struct pollfd p = {line.Get(), POLLIN, 0};
            if (left <= 0 || poll(&p, 1, int(left)) <= 0)
                break;
            std::string buffer(count - bytes.size(), '\0');
            int n = port.Read(&buffer[0], unsigned(buffer.size()));
            if (n <= 0)
                break;
            bytes.append(buffer, 0, size_t(n));
        }
        return bytes;
    }

    // A read on a line where nothing comes; should the port wait for bytes
    // rather than for its timeout, one byte is sent after a while, so that
    // the test fails instead of hanging.
    int QuietRead(char* buffer, unsigned count)
    {
        std::mutex mutex;
        std::condition_variable returned;
        bool done = false;
        std::thread guard([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!returned.wait_for(lock, LINE_DEADLINE, [&] { return done; }))
                (void)!write(Master(), "!", 1);
        });
        int got = port.Read(buffer, count);
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        returned.notify_one();
        guard.join();
        return got;
    }

    PtyPair pty;
    UniqueFd line {open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)};
    CPosixSerial port;
};

// --- Opening the line -------------------------------------------------------

TEST_F(PosixSerialTest, OpenSetsTheBootLoaderLineWhateverTheLineWasBefore)
{
    struct termios cooked = SettingsOf(line.Get());
    cooked.c_iflag = ICRNL | IXON | ISTRIP | INPCK | IGNBRK;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag = B9600 | CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL | CREAD;
    cooked.c_cc[VMIN] = 4;
    cooked.c_cc[VTIME] = 9;
    ASSERT_EQ(tcsetattr(line.Get(), TCSANOW, &cooked), 0);

    ASSERT_TRUE(OpenLine());

    struct termios settings = SettingsOf(line.Get());
    // 8 data bits, no parity, one stop bit, receiver on, no modem control,
    // no hardware handshake, no hang-up on close. The speed bits are left
    // out: a Linux pseudo-terminal has no line speed and keeps reporting
    // its own (B38400) whatever speed is set, here the boot loader's B2400.
    EXPECT_EQ(settings.c_cflag & ~tcflag_t(CBAUD), tcflag_t(CS8 | CREAD | CLOCAL));
    EXPECT_EQ(settings.c_iflag, 0u);
    EXPECT_EQ(settings.c_oflag, 0u);
    EXPECT_EQ(settings.c_lflag, 0u);
    EXPECT_EQ(settings.c_cc[VMIN], 0);
    EXPECT_EQ(settings.c_cc[VTIME], 0);
}

TEST_F(PosixSerialTest, OpenLeavesItsDescriptorReadWriteAndBlocking)
{
    std::set<int> before = FdsOn(Path());
    ASSERT_TRUE(OpenLine());
    std::set<int> after = FdsOn(Path());

    ASSERT_EQ(after.size(), before.size() + 1);
    int portFd = -1;
    for (int fd : after)
        if (!before.count(fd))
            portFd = fd;
    int flags = fcntl(portFd, F_GETFL);
    ASSERT_NE(flags, -1);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_EQ(flags & O_NONBLOCK, 0);

    // Blocking, a read waits for the tenth of a second that VTIME 1 gives;
    // without blocking it would fail at once.
    port.Timeout(100);
    char byte = 'x';
    int got = 1;
    Clock::time_point start = Clock::now();
    EXPECT_EQ(StderrOf([&] { got = QuietRead(&byte, 1); }), "");
    EXPECT_EQ(got, 0);
    EXPECT_GE(MillisecondsSince(start), 90);
}

TEST_F(PosixSerialTest, OpenDiscardsTheInputThatWasWaiting)
{
    WriteOnMaster("stale");
    ASSERT_TRUE(WaitForPending(line.Get(), 5));

    ASSERT_TRUE(OpenLine());

    EXPECT_EQ(Pending(line.Get()), 0);
    char buffer[8] = "unread";
    EXPECT_EQ(QuietRead(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "unread");
}

// The port must never become the controlling terminal of the program: the
// line's control characters would then signal it. Seen from a session
// leader without one, which would otherwise acquire the line on opening it.
TEST_F(PosixSerialTest, OpenDoesNotMakeTheLineTheControllingTerminal)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setsid() < 0)
            _exit(3);
        CPosixSerial own;
        if (!OpenPort(own, Path()))
            _exit(2);
        int terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
        _exit(terminal >= 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the line became the controlling terminal, "
                                         "2: Open failed, 3: no new session";
}

// --- Failures to open -------------------------------------------------------

struct UnopenablePath {
    const char* what;
    std::string (*path)(const TempDir& dir);
    std::string reason;
};

std::ostream& operator<<(std::ostream& out, const UnopenablePath& c)
{
    return out << c.what;
}

class OpenFailure : public testing::TestWithParam<UnopenablePath> {};

TEST_P(OpenFailure, IsShownAsCouldNotOpenAndAnswersFalse)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string path = GetParam().path(dir);
    CPosixSerial port;
    bool opened = true;

    EXPECT_EQ(StderrOf([&] { opened = OpenPort(port, path); }),
              "\nTORVI Flash: Could not open " + path + IN_USE + GetParam().reason);
    EXPECT_STREQ(port.LastReason(),
                 GetParam().reason.substr(0, GetParam().reason.size() - 1).c_str());
    EXPECT_FALSE(opened);
    EXPECT_TRUE(FdsOn(path).empty());
    port.Close();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, OpenFailure,
    testing::Values(UnopenablePath {"MissingFile",
                                    [](const TempDir& dir) { return dir.File("ttyUSB0"); },
                                    UNPLUGGED},
                    UnopenablePath {"MissingFolder",
                                    [](const TempDir& dir) { return dir.File("dev/ttyS0"); },
                                    UNPLUGGED},
                    UnopenablePath {"Folder", [](const TempDir& dir) { return dir.Path(); },
                                    "Not a terminal: a folder was named, not a serial device.\n"},
                    UnopenablePath {"EmptyName", [](const TempDir&) { return std::string(); },
                                    "No serial device was named.\n"}),
    [](const testing::TestParamInfo<UnopenablePath>& info) {
        return std::string(info.param.what);
    });

TEST(OpenRegularFile, IsShownAsCannotWriteSettingsAndKeepsTheFileOpenUntilClose)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string path = dir.Write("port", "not a terminal");
    char real[PATH_MAX];
    ASSERT_NE(realpath(path.c_str(), real), nullptr);
    CPosixSerial port;
    bool opened = true;

    EXPECT_EQ(StderrOf([&] { opened = OpenPort(port, path); }),
              "\nTORVI Flash: Can't write port settings on " + path +
                  "\nNot a terminal: a regular file was named, not a serial device.\n");
    EXPECT_FALSE(opened);
    EXPECT_EQ(FdsOn(real).size(), 1u);

    port.Close();
    EXPECT_TRUE(FdsOn(real).empty());
    EXPECT_EQ(dir.Read("port"), "not a terminal");
}

// A name that does not fit the port's name buffer is refused whole rather
// than opened under a cut name. The names lead to the pseudo-terminal by
// many slashes, so that opening them would succeed; cut, they are "/".
struct LongNameCase {
    size_t length;
    bool fits;
};

std::ostream& operator<<(std::ostream& out, const LongNameCase& c)
{
    return out << c.length << " characters";
}

class OpenLongName : public PosixSerialTest, public testing::WithParamInterface<LongNameCase> {};

TEST_P(OpenLongName, IsRefusedUnopenedWithTheNameCutWhenItDoesNotFit)
{
    size_t length = GetParam().length;
    ASSERT_GT(length, Path().size());
    std::string name = std::string(length - Path().size(), '/') + Path();
    ASSERT_EQ(name.size(), length);
    std::set<int> before = FdsOn(Path());
    bool opened = !GetParam().fits;

    std::string err = StderrOf([&] { opened = OpenPort(port, name); });

    if (GetParam().fits) {
        EXPECT_TRUE(opened);
        EXPECT_EQ(err, "");
        return;
    }
    EXPECT_FALSE(opened);
    EXPECT_EQ(FdsOn(Path()), before);
    const std::string head = "\nTORVI Flash: Could not open ";
    const std::string tail =
        "..." + IN_USE + "The name is longer than the 255 characters a device name may have.\n";
    ASSERT_GE(err.size(), head.size() + tail.size()) << err;
    EXPECT_EQ(err.substr(0, head.size()), head);
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail);
    std::string shown = err.substr(head.size(), err.size() - head.size() - tail.size());
    EXPECT_LT(shown.size() + 3, size_t(DEVICE_NAME_SIZE)) << "the cut name fits a name buffer";
    EXPECT_EQ(name.compare(0, shown.size(), shown), 0) << "the shown part is where the name starts";
}

INSTANTIATE_TEST_SUITE_P(Lengths, OpenLongName,
                         testing::Values(LongNameCase {DEVICE_NAME_SIZE - 1, true},
                                         LongNameCase {DEVICE_NAME_SIZE, false},
                                         LongNameCase {DEVICE_NAME_SIZE + 1, false},
                                         LongNameCase {1000, false}),
                         [](const testing::TestParamInfo<LongNameCase>& info) {
                             return "Length" + std::to_string(info.param.length);
                         });

// --- One flasher per line ---------------------------------------------------

struct ChildOpen {
    bool exited = false;
    bool opened = false;
    std::string err;
};

// Open on `path` by a port in another process, whose standard error is kept.
ChildOpen OpenInChild(const std::string& path)
{
    ChildOpen result;
    int errPipe[2];
    if (pipe(errPipe) != 0)
        return result;
    pid_t child = fork();
    if (child == 0) {
        dup2(errPipe[1], STDERR_FILENO);
        close(errPipe[0]);
        close(errPipe[1]);
        CPosixSerial own;
        bool opened = OpenPort(own, path);
        own.Close();
        _exit(opened ? 0 : 1);
    }
    close(errPipe[1]);
    if (child < 0) {
        close(errPipe[0]);
        return result;
    }
    char buffer[512];
    ssize_t n;
    while ((n = read(errPipe[0], buffer, sizeof buffer)) > 0)
        result.err.append(buffer, size_t(n));
    close(errPipe[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.exited = true;
        result.opened = WEXITSTATUS(status) == 0;
    }
    return result;
}

TEST_F(PosixSerialTest, ASecondProgramCannotOpenTheLineUntilTheFirstClosesIt)
{
    ASSERT_TRUE(OpenLine());

    ChildOpen second = OpenInChild(Path());
    ASSERT_TRUE(second.exited);
    EXPECT_FALSE(second.opened);
    EXPECT_EQ(second.err, "\nTORVI Flash: Could not open " + Path() + IN_USE + HeldByThisProcess());

    // The first keeps the line and goes on using it.
    std::string frame = "Flash";
    EXPECT_EQ(port.Write(&frame[0], unsigned(frame.size())), 5);
    EXPECT_EQ(ReadFd(Master(), 5), "Flash");

    port.Close();
    ChildOpen third = OpenInChild(Path());
    ASSERT_TRUE(third.exited);
    EXPECT_TRUE(third.opened);
    EXPECT_EQ(third.err, "");
}

// The lock is the one other programs take on a serial line with flock.
TEST_F(PosixSerialTest, TheLockIsAnExclusiveFlockHeldFromOpenToClose)
{
    UniqueFd other(open(Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_GE(other.Get(), 0);

    ASSERT_TRUE(OpenLine());
    EXPECT_EQ(flock(other.Get(), LOCK_SH | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);

    port.Close();
    EXPECT_EQ(flock(other.Get(), LOCK_EX | LOCK_NB), 0) << strerror(errno);

    // Held by someone else, the line is refused and nothing stays open.
    std::set<int> before = FdsOn(Path());
    bool opened = true;
    EXPECT_EQ(StderrOf([&] { opened = OpenPort(port, Path()); }),
              "\nTORVI Flash: Could not open " + Path() + IN_USE + HeldByThisProcess());
    EXPECT_FALSE(opened);
    EXPECT_EQ(FdsOn(Path()), before);
}

// A program that holds the line under two locks (two shared ones, on two
// descriptors) is named once.
TEST_F(PosixSerialTest, AHolderWithTwoLocksIsNamedOnce)
{
    UniqueFd first(open(Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    UniqueFd second(open(Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_GE(first.Get(), 0);
    ASSERT_GE(second.Get(), 0);
    ASSERT_EQ(flock(first.Get(), LOCK_SH | LOCK_NB), 0) << strerror(errno);
    ASSERT_EQ(flock(second.Get(), LOCK_SH | LOCK_NB), 0) << strerror(errno);

    EXPECT_EQ(StderrOf([&] { EXPECT_FALSE(OpenPort(port, Path())); }),
              "\nTORVI Flash: Could not open " + Path() + IN_USE + HeldByThisProcess());
}

// --- Closing ----------------------------------------------------------------

// However the port came to be closed, Close must not close a descriptor
// that is not the port's: the number a failed open used is handed out again
// to the next descriptor the program opens.
enum class Failure { MissingPath, Locked, LongName, RegularFile, ClosedLine };

std::string FailureName(Failure failure)
{
    switch (failure) {
    case Failure::MissingPath:
        return "MissingPath";
    case Failure::Locked:
        return "Locked";
    case Failure::LongName:
        return "LongName";
    case Failure::RegularFile:
        return "RegularFile";
    case Failure::ClosedLine:
        return "ClosedLine";
    }
    return "Unknown";
}

std::ostream& operator<<(std::ostream& out, Failure failure)
{
    return out << FailureName(failure);
}

class CloseAfter : public PosixSerialTest, public testing::WithParamInterface<Failure> {};

TEST_P(CloseAfter, LeavesOtherDescriptorsAlone)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    UniqueFd holder(open(Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    std::string err = StderrOf([&] {
        switch (GetParam()) {
        case Failure::MissingPath:
            OpenPort(port, dir.File("missing"));
            break;
        case Failure::Locked:
            flock(holder.Get(), LOCK_EX | LOCK_NB);
            OpenPort(port, Path());
            break;
        case Failure::LongName:
            OpenPort(port, std::string(DEVICE_NAME_SIZE, '/') + Path());
            break;
        case Failure::RegularFile:
            OpenPort(port, dir.Write("port", ""));
            break;
        case Failure::ClosedLine:
            OpenPort(port, Path());
            port.Close();
            break;
        }
    });
    EXPECT_EQ(err.empty(), GetParam() == Failure::ClosedLine) << err;

    // Enough of them to take every number freed meanwhile.
    std::vector<std::unique_ptr<UniqueFd>> bystanders;
    for (int i = 0; i < 32; ++i) {
        bystanders.push_back(std::make_unique<UniqueFd>(open("/dev/null", O_RDONLY)));
        ASSERT_GE(bystanders.back()->Get(), 0);
    }
    for (int round = 1; round <= 2; ++round) {
        port.Close();
        for (const auto& bystander : bystanders)
            EXPECT_TRUE(IsOpenFd(bystander->Get()))
                << "fd " << bystander->Get() << " after Close " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, CloseAfter,
                         testing::Values(Failure::MissingPath, Failure::Locked, Failure::LongName,
                                         Failure::RegularFile, Failure::ClosedLine),
                         [](const testing::TestParamInfo<Failure>& info) {
                             return FailureName(info.param);
                         });

// --- Timeout ----------------------------------------------------------------

struct TimeoutCase {
    unsigned milliseconds;
    cc_t tenths;
};

std::ostream& operator<<(std::ostream& out, const TimeoutCase& c)
{
    return out << c.milliseconds << " ms -> VTIME " << unsigned(c.tenths);
}

class TimeoutTenths : public PosixSerialTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(TimeoutTenths, SetsVtimeInWholeTenthsUpToItsLargestValue)
{
    ASSERT_TRUE(OpenLine());
    struct termios opened = SettingsOf(line.Get());

    port.Timeout(GetParam().milliseconds);

    struct termios settings = SettingsOf(line.Get());
    EXPECT_EQ(settings.c_cc[VTIME], GetParam().tenths);
    // Nothing else of the line changes.
    EXPECT_EQ(settings.c_cflag, opened.c_cflag);
    EXPECT_EQ(settings.c_iflag, opened.c_iflag);
    EXPECT_EQ(settings.c_oflag, opened.c_oflag);
    EXPECT_EQ(settings.c_lflag, opened.c_lflag);
    EXPECT_EQ(settings.c_cc[VMIN], 0);
}

INSTANTIATE_TEST_SUITE_P(Milliseconds, TimeoutTenths,
                         testing::Values(TimeoutCase {0, 0}, TimeoutCase {99, 0},
                                         TimeoutCase {100, 1}, TimeoutCase {199, 1},
                                         TimeoutCase {1000, 10}, TimeoutCase {25499, 254},
                                         TimeoutCase {25500, 255}, TimeoutCase {25599, 255},
                                         TimeoutCase {25600, 255}, TimeoutCase {100000, 255},
                                         TimeoutCase {UINT_MAX, 255}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) {
                             return "Ms" + std::to_string(info.param.milliseconds);
                         });

TEST_F(PosixSerialTest, TimeoutDiscardsTheInputThatWasWaiting)
{
    ASSERT_TRUE(OpenLine());
    WriteOnMaster("late answer");
    ASSERT_TRUE(WaitForPending(line.Get(), 11));

    port.Timeout(100);

    EXPECT_EQ(Pending(line.Get()), 0);
    char buffer[16] = "unread";
    EXPECT_EQ(QuietRead(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "unread");
}

// The boot check listens at the application's speed: a usual speed is
// set without a change of the raw settings and without dropping the bytes
// that have arrived; any other speed is refused, and so is a closed port.
// (A pseudo-terminal reports no speed of its own, so the speed itself is
// not read back here.)
TEST_F(PosixSerialTest, SetSpeedKeepsTheRawLineAndTheInputAndTakesUsualSpeedsOnly)
{
    EXPECT_FALSE(port.SetSpeed(9600)) << "a closed port";
    ASSERT_TRUE(OpenLine());
    WriteOnMaster("greeting");
    ASSERT_TRUE(WaitForPending(line.Get(), 8));
    const struct {
        unsigned baud;
        bool taken;
    } speeds[] = {{9600, true}, {115200, true}, {2401, false}, {0, false}, {2400, true}};
    for (const auto& speed : speeds) {
        SCOPED_TRACE(speed.baud);
        EXPECT_EQ(port.SetSpeed(speed.baud), speed.taken);
        struct termios settings = SettingsOf(line.Get());
        EXPECT_EQ(settings.c_cflag & ~tcflag_t(CBAUD), tcflag_t(CS8 | CREAD | CLOCAL));
        EXPECT_EQ(settings.c_lflag, 0u);
        EXPECT_EQ(Pending(line.Get()), 8);
    }
}

// A user who names the wrong device, /dev/tty for one, keeps a working
// terminal: Close puts back what Open found.
TEST_F(PosixSerialTest, CloseRestoresTheSettingsTheLineHadBeforeOpen)
{
    struct termios cooked = SettingsOf(line.Get());
    cooked.c_iflag = ICRNL | IXON;
    cooked.c_oflag = OPOST | ONLCR;
    cooked.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    cooked.c_cflag = B9600 | CS7 | PARENB | HUPCL | CREAD;
    cooked.c_cc[VMIN] = 1;
    cooked.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(line.Get(), TCSANOW, &cooked), 0);
    cooked = SettingsOf(line.Get());

    ASSERT_TRUE(OpenLine());
    port.Timeout(100);
    ASSERT_EQ(SettingsOf(line.Get()).c_lflag, 0u);
    port.Close();

    struct termios after = SettingsOf(line.Get());
    // All but HUPCL, so that the close does not drop DTR and RTS.
    EXPECT_EQ(after.c_cflag, cooked.c_cflag & ~tcflag_t(HUPCL));
    EXPECT_EQ(after.c_iflag, cooked.c_iflag);
    EXPECT_EQ(after.c_oflag, cooked.c_oflag);
    EXPECT_EQ(after.c_lflag, cooked.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], cooked.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], cooked.c_cc[VTIME]);
}

// A USB adapter takes a whole frame at once and sends it at 2400 baud: the
// line's settings must stay until the frame written last could have left
// the wire, 67 characters of 10 bits, or the device receives it garbled.
TEST_F(PosixSerialTest, CloseChangesNoSettingUntilTheLastFrameHasLeftTheLine)
{
    struct termios cooked = SettingsOf(line.Get());
    cooked.c_lflag = ICANON;
    ASSERT_EQ(tcsetattr(line.Get(), TCSANOW, &cooked), 0);
    ASSERT_TRUE(OpenLine());
    port.Timeout(100);
    char frame[67];
    memset(frame, 0xFF, sizeof frame);

    std::atomic<bool> watching {true};
    Clock::time_point changed {};
    std::thread watch([&] {
        while (watching && SettingsOf(line.Get()).c_lflag == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        changed = Clock::now();
    });
    Clock::time_point written = Clock::now();
    ASSERT_EQ(port.Write(frame, sizeof frame), int(sizeof frame));
    port.Close();
    watching = false;
    watch.join();

    EXPECT_GE(std::chrono::duration_cast<milliseconds>(changed - written).count(), 279);
}

// --- Reading and writing ----------------------------------------------------

struct WaitCase {
    unsigned timeout;
    long atLeast;  // milliseconds
};

std::ostream& operator<<(std::ostream& out, const WaitCase& c)
{
    return out << "Timeout(" << c.timeout << ")";
}

class ReadOnQuietLine : public PosixSerialTest, public testing::WithParamInterface<WaitCase> {};

TEST_P(ReadOnQuietLine, ReturnsNothingAfterTheTimeoutAndLeavesTheBufferAlone)
{
    ASSERT_TRUE(OpenLine());
    port.Timeout(GetParam().timeout);
    char buffer[8] = "unread";
    int got = -2;

    Clock::time_point start = Clock::now();
    EXPECT_EQ(StderrOf([&] { got = QuietRead(buffer, sizeof buffer); }), "");
    long waited = MillisecondsSince(start);

    EXPECT_EQ(got, 0);
    EXPECT_STREQ(buffer, "unread");
    EXPECT_GE(waited, GetParam().atLeast);
    EXPECT_LT(waited, 1000);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, ReadOnQuietLine,
                         testing::Values(WaitCase {0, 0}, WaitCase {100, 90}, WaitCase {250, 190}),
                         [](const testing::TestParamInfo<WaitCase>& info) {
                             return "Timeout" + std::to_string(info.param.timeout);
                         });

// A device whose reads the terminal settings do not bound (a
// pseudo-terminal master) still returns within the read timeout, and a line
// that hung up fails at once and counts as gone: it cannot come back.
struct UnboundLine {
    const char* name;
    bool hungUp;
};

class ReadOnUnboundLine : public testing::TestWithParam<UnboundLine> {};

TEST_P(ReadOnUnboundLine, ReturnsWithinItsTimeout)
{
    CPosixSerial port;
    PtyPair pty;
    std::string path = "/dev/ptmx";
    int master = -1;
    if (GetParam().hungUp) {
        // The port holds the slave alone; the master goes away.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        path = ptsname(master);
    }
    bool opened = false;
    for (int attempt = 0; attempt < HOST_LOCK_TRIES && !opened; ++attempt)
        opened = AwaitDeviceUnlocked(path) && OpenPort(port, path);
    ASSERT_TRUE(opened);
    if (master >= 0)
        close(master);
    port.Timeout(200);
    char buffer[8] = "unread";

    // Run in a child, so that a read that blocks for ever fails the test
    // instead of hanging it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Clock::time_point start = Clock::now();
        int got = port.Read(buffer, sizeof buffer);
        long waited = MillisecondsSince(start);
        if (GetParam().hungUp)
            _exit(got == -1 && port.LineGone() ? 0 : 1);
        _exit(waited >= 190 && got == 0 && !port.LineGone() ? 0 : 1);
    }
    int status = -1;
    Clock::time_point start = Clock::now();
    while (waitpid(child, &status, WNOHANG) == 0 &&
           MillisecondsSince(start) < LINE_DEADLINE.count())
        usleep(10000);
    if (MillisecondsSince(start) >= LINE_DEADLINE.count()) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the read did not return";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << (GetParam().hungUp ? "the line did not count as gone"
                              : "the read returned before its timeout");
    port.Close();
}

INSTANTIATE_TEST_SUITE_P(Lines, ReadOnUnboundLine,
                         testing::Values(UnboundLine {"PseudoTerminalMaster", false},
                                         UnboundLine {"HungUpLine", true}),
                         [](const testing::TestParamInfo<UnboundLine>& info) {
                             return std::string(info.param.name);
                         });

// Raw in both directions: no byte is translated, swallowed, echoed or taken
// as a control character.
TEST_F(PosixSerialTest, EveryByteValuePassesUnchangedBothWays)
{
    ASSERT_TRUE(OpenLine());
    std::string bytes = AllByteValues();

    int put = 0;
    EXPECT_EQ(StderrOf([&] { put = port.Write(&bytes[0], unsigned(bytes.size())); }), "");
    EXPECT_EQ(put, 256);
    EXPECT_EQ(ReadFd(Master(), 256), bytes);

    WriteOnMaster(bytes);
    std::string got;
    EXPECT_EQ(StderrOf([&] { got = ReadThroughPort(256); }), "");
    EXPECT_EQ(got, bytes);

    // Nothing came back to the master: a marker written now is the first
    // thing it reads.
    std::string marker = "end";
    port.Write(&marker[0], 3);
    EXPECT_EQ(ReadFd(Master(), 3), "end");
}

TEST_F(PosixSerialTest, ReadReturnsNoMoreThanAskedAndKeepsTheRest)
{
    ASSERT_TRUE(OpenLine());
    WriteOnMaster("abcdef");
    ASSERT_TRUE(WaitForPending(line.Get(), 6));

    char buffer[8] = "-------";
    EXPECT_EQ(port.Read(buffer, 4), 4);
    EXPECT_STREQ(buffer, "abcd---");
    EXPECT_EQ(port.Read(buffer, 4), 2);
    EXPECT_STREQ(buffer, "efcd---");
}

TEST_F(PosixSerialTest, ClearBufferKeepsTheInputWaiting)
{
    ASSERT_TRUE(OpenLine());
    WriteOnMaster("kept");
    ASSERT_TRUE(WaitForPending(line.Get(), 4));

    port.ClearBuffer();

    EXPECT_EQ(Pending(line.Get()), 4);
    EXPECT_EQ(ReadThroughPort(4), "kept");
}

// After the port was closed, or failed to open, reads and writes fail and
// say so, naming the device last opened.
enum class Transfer { Read, Write };

std::ostream& operator<<(std::ostream& out, Transfer transfer)
{
    return out << (transfer == Transfer::Read ? "Read" : "Write");
}

class TransferOnClosedPort : public PosixSerialTest,
                             public testing::WithParamInterface<std::tuple<Transfer, bool>> {};

TEST_P(TransferOnClosedPort, FailsNamingTheDevice)
{
    Transfer transfer = std::get<0>(GetParam());
    bool wasOpen = std::get<1>(GetParam());
    TempDir dir;
    std::string device = wasOpen ? Path() : dir.File("ttyUSB7");
    StderrOf([&] {
        OpenPort(port, device);
        port.Close();
    });
    char buffer[4] = "abc";
    int result = 0;

    std::string err = StderrOf([&] {
        result = transfer == Transfer::Read ? port.Read(buffer, 3) : port.Write(buffer, 3);
    });

    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, std::string("\nTORVI Flash: ") +
                       (transfer == Transfer::Read ? "Can't read from " : "Can't write to ") +
                       device + "\n" + NOT_OPEN);
    EXPECT_STREQ(buffer, "abc");
    if (wasOpen) {
        EXPECT_EQ(pty.Received(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, TransferOnClosedPort,
    testing::Combine(testing::Values(Transfer::Read, Transfer::Write), testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<Transfer, bool>>& info) {
        return std::string(std::get<0>(info.param) == Transfer::Read ? "Read" : "Write") +
               (std::get<1>(info.param) ? "AfterClose" : "AfterFailedOpen");
    });

// --- Scanning for devices ---------------------------------------------------

// Numbers far beyond any machine's ports, so that the names are missing.
struct ScanName {
    unsigned short number;
    unsigned short kind;
    const char* name;
};

std::ostream& operator<<(std::ostream& out, const ScanName& c)
{
    return out << c.name;
}

class ScanNaming : public testing::TestWithParam<ScanName> {};

TEST_P(ScanNaming, ProbesTheNumberedDeviceQuietly)
{
    const ScanName& scan = GetParam();
    if (access(scan.name, F_OK) == 0)
        GTEST_SKIP() << scan.name << " exists on this machine";
    CPosixSerial port;
    char found[DEVICE_NAME_SIZE];
    memset(found, 'x', sizeof found);
    bool answered = true;

    EXPECT_EQ(StderrOf([&] { answered = port.Scan(found, scan.number, scan.kind); }), "");

    EXPECT_FALSE(answered);
    EXPECT_EQ(std::string(found, sizeof found), std::string(sizeof found, 'x'));
    // The name probed is the port's name now, as a read on the closed port
    // tells.
    char byte;
    EXPECT_EQ(StderrOf([&] { port.Read(&byte, 1); }),
              std::string("\nTORVI Flash: Can't read from ") + scan.name + "\n" + NOT_OPEN);
}

INSTANTIATE_TEST_SUITE_P(Names, ScanNaming,
                         testing::Values(ScanName {9999, 0, "/dev/ttyS9999"},
                                         ScanName {65535, 0, "/dev/ttyS65535"},
                                         ScanName {4321, 1, "/dev/ttyUSB4321"},
                                         ScanName {65535, 1, "/dev/ttyUSB65535"}),
                         [](const testing::TestParamInfo<ScanName>& info) {
                             return std::string(info.param.kind == 0 ? "Serial" : "Usb") +
                                    std::to_string(info.param.number);
                         });

// Any other kind probes the name last opened or probed again.
enum class LastName { Terminal, RegularFile, Missing };

std::string LastNameName(LastName last)
{
    switch (last) {
    case LastName::Terminal:
        return "Terminal";
    case LastName::RegularFile:
        return "RegularFile";
    case LastName::Missing:
        return "Missing";
    }
    return "Unknown";
}

std::ostream& operator<<(std::ostream& out, LastName last)
{
    return out << LastNameName(last);
}

class ScanAgain : public PosixSerialTest,
                  public testing::WithParamInterface<std::tuple<LastName, unsigned short>> {};

TEST_P(ScanAgain, AnswersForTheLastNameQuietlyAndLeavesThePortClosed)
{
    LastName last = std::get<0>(GetParam());
    unsigned short kind = std::get<1>(GetParam());
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string name = last == LastName::Terminal      ? Path()
                       : last == LastName::RegularFile ? dir.Write("port", "")
                                                       : dir.File("missing");
    StderrOf([&] {
        OpenPort(port, name);
        port.Close();
    });
    std::set<int> before = FdsOn(Path());
    char found[DEVICE_NAME_SIZE];
    memset(found, 'x', sizeof found);
    bool answered = false;

    EXPECT_EQ(StderrOf([&] { answered = port.Scan(found, 0, kind); }), "");

    EXPECT_EQ(answered, last == LastName::Terminal);
    if (answered) {
        EXPECT_STREQ(found, name.c_str());
    } else {
        EXPECT_EQ(std::string(found, sizeof found), std::string(sizeof found, 'x'));
    }
    EXPECT_EQ(FdsOn(Path()), before);
    if (last == LastName::RegularFile) {
        char real[PATH_MAX];
        ASSERT_NE(realpath(name.c_str(), real), nullptr);
        EXPECT_TRUE(FdsOn(real).empty());
    }
    // No lock stays behind: another program may open the line.
    ChildOpen other = OpenInChild(Path());
    EXPECT_TRUE(other.opened) << other.err;
}

INSTANTIATE_TEST_SUITE_P(
    Names, ScanAgain,
    testing::Combine(testing::Values(LastName::Terminal, LastName::RegularFile, LastName::Missing),
                     testing::Values<unsigned short>(2, 3, 65535)),
    [](const testing::TestParamInfo<std::tuple<LastName, unsigned short>>& info) {
        return LastNameName(std::get<0>(info.param)) + "Kind" +
               std::to_string(std::get<1>(info.param));
    });

TEST_F(PosixSerialTest, TheLineScannedCanBeOpenedAfterwards)
{
    ASSERT_TRUE(OpenLine());
    port.Close();
    char found[DEVICE_NAME_SIZE] = {};
    ASSERT_TRUE(port.Scan(found, 0, 2));
    EXPECT_EQ(found, Path());

    ASSERT_TRUE(OpenLine());
    std::string frame = "ok";
    EXPECT_EQ(port.Write(&frame[0], 2), 2);
    EXPECT_EQ(ReadFd(Master(), 2), "ok");
}

// --- Reasons --------------------------------------------------------------

// Permission is never denied to root, on which the suite may run: the
// reason is taken from the port's description of the failure itself.
TEST(PortReason, PermissionDeniedNamesTheDevicesGroupAndTellsToLogInAgain)
{
    TempDir dir;
    std::string device = dir.Write("ttyUSB0", "");
    char reason[PORT_REASON_SIZE];

    if (geteuid() == 0) {
        // A device of root's group: no group to join is named.
        ASSERT_EQ(chown(device.c_str(), uid_t(-1), 0), 0) << strerror(errno);
        DescribePortFailure(reason, sizeof reason, PortStep::Open, EACCES, device.c_str());
        EXPECT_STREQ(reason, "Permission denied: serial devices usually belong to the group "
                             "dialout; add your user to it (sudo usermod -aG dialout $USER) and "
                             "log in again.");
    }

    struct group* other = geteuid() != 0 ? getgrgid(getegid()) : getgrnam("dialout");
    if (!other)
        other = getgrnam("tty");
    ASSERT_NE(other, nullptr);
    std::string name = other->gr_name;
    ASSERT_EQ(chown(device.c_str(), uid_t(-1), other->gr_gid), 0) << strerror(errno);
    DescribePortFailure(reason, sizeof reason, PortStep::Open, EPERM, device.c_str());
    EXPECT_EQ(std::string(reason), "Permission denied: the device belongs to the group " + name +
                                       "; add your user to it (sudo usermod -aG " + name +
                                       " $USER) and log in again.");
}

TEST(PortReason, EachStepTellsItsCause)
{
    const std::string wentAway =
        "The device went away: the adapter was unplugged or the line hung up; plug it in and "
        "flash again.";
    struct Case {
        const char* name;
        PortStep step;
        int error;
        std::string reason;
    } cases[] = {
        {"busy, held by none this user can see", PortStep::Open, EBUSY,
         "The device is held by another program; \"fuser -v /dev/ttyS9999\" shows which."},
        {"no such device", PortStep::Open, ENXIO,
         NoSuchDeviceReason().substr(0, NoSuchDeviceReason().size() - 1)},
        {"no such device, ENODEV", PortStep::Open, ENODEV,
         NoSuchDeviceReason().substr(0, NoSuchDeviceReason().size() - 1)},
        {"other open failure", PortStep::Open, ELOOP,
         std::string("The system reports: ") + strerror(ELOOP) + "."},
        {"settings on a vanished device", PortStep::Settings, EIO, wentAway},
        {"read from a vanished device", PortStep::Read, EIO, wentAway},
        {"write to a vanished device", PortStep::Write, ENXIO, wentAway},
        {"write on a closed port", PortStep::Write, EBADF, "The port is not open."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char reason[PORT_REASON_SIZE];
        DescribePortFailure(reason, sizeof reason, c.step, c.error, "/dev/ttyS9999");
        EXPECT_EQ(std::string(reason), c.reason);
    }
}

// A line that goes while open lets its device go, its lock with its
// descriptor: another line opens it then.
TEST(TerminalLineLifetime, ALineThatGoesOpenLetsItsDeviceGo)
{
    PtyPair pty;
    ASSERT_FALSE(pty.SlavePath().empty());
    const char* path = pty.SlavePath().c_str();
    PortStep failed = PortStep::Open;
    {
        CTerminalLine first;
        ASSERT_TRUE(first.Open(path, failed));
        CTerminalLine second;
        EXPECT_FALSE(second.Open(path, failed));
    }
    CTerminalLine again;
    EXPECT_TRUE(again.Open(path, failed));
    again.Close();
}

}  // namespace
