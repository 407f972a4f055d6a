/*
 * Runs a child with its standard streams connected to this process, gathers what it prints, and
 * records its exit status and resource use. Both start methods prepare the output pair and hand it
 * to Launch, which makes the other pipes and forks. Reading methods share one buffer of output not
 * yet handed out, so lines can be read first and the rest collected by Wait. Several methods may
 * find that the child has ended; a shared flag makes sure it is reaped once, and the figures are
 * kept from then. The last part searches /proc for forks of this process.
 */
#include "Process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

double Now()
{
    // The steady clock does not jump when the system time is set, so deadlines and durations hold.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Leaves -1 behind, so a second call does nothing and other code can tell a closed descriptor by
// its sign.
void CloseFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Reads both outputs until both have ended.
void Drain(int& out, int& err, std::string& outText, std::string& errText)
{
    // Both outputs are polled together: reading one to its end first could leave the child blocked
    // on the other's full pipe. poll skips negative descriptors, so an output that is closed
    // already needs no special case.
    struct pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* sinks[2] = {&outText, &errText};
    int* fds[2] = {&out, &err};
    for (;;) {
        if (p[0].fd < 0 && p[1].fd < 0)
            return;
        if (poll(p, 2, -1) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            ssize_t n = read(p[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else {
                // End of file and a read error both end this output; a pseudo-terminal's master
                // gives an error, not end of file, once the other side is closed. The caller's
                // descriptor becomes -1 too.
                CloseFd(*fds[i]);
                p[i].fd = -1;
            }
        }
    }
}

// The defaults stand when the system has no entry for nobody.
struct Account {
    uid_t user = 65534;
    gid_t group = 65534;
};

// Looked up before the fork: the child of a threaded test may call only
// what is safe after a fork.
Account Nobody()
{
    Account nobody;
    if (const struct passwd* entry = getpwnam("nobody")) {
        nobody.user = entry->pw_uid;
        nobody.group = entry->pw_gid;
    }
    return nobody;
}

bool Become(const Account& account)
{
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    return setgroups(0, nullptr) == 0 && setgid(account.group) == 0 && setuid(account.user) == 0;
}

// The environment of a child: this process's, with the build tree named in
// TORVI_TEST_TREE, by which the suite's last test finds any process that a
// test left behind (ser2net is no program of the tree). Made before the fork.
std::vector<std::string> ChildEnvironment()
{
    // An inherited marker is dropped first, so that the child gets exactly one. The equals sign is
    // part of the comparison, so a longer name such as TORVI_TEST_TREE2 is kept.
    const std::string marker = "TORVI_TEST_TREE=";
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).compare(0, marker.size(), marker) != 0)
            env.push_back(*entry);
    env.push_back(marker + TORVI_BINARY_DIR);
    return env;
}

// The pointers refer into `strings`, which must outlive them unchanged; execve needs the null at
// the end.
std::vector<char*> Pointers(const std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (const std::string& s : strings)
        pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    // A reaped child's number may belong to another process by now, so it must not be signalled.
    // After SIGKILL the wait removes the zombie.
    if (m_Pid > 0 && !m_Reaped) {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
    CloseFd(m_In);
    CloseFd(m_Out);
    CloseFd(m_Err);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& workDir,
                         bool asOrdinaryUser)
{
    // Close-on-exec keeps these ends out of other children, which would otherwise hold the pipe
    // open and delay its end of file.
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    return Launch(argv, workDir, asOrdinaryUser, out);
}

bool ChildProcess::StartOnTerminal(const std::vector<std::string>& argv, const std::string& workDir)
{
    int out[2] = {posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), -1};
    const char* name = nullptr;
    if (out[0] >= 0 && grantpt(out[0]) == 0 && unlockpt(out[0]) == 0)
        name = ptsname(out[0]);
    if (name)
        out[1] = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios raw;
    if (out[1] < 0 || tcgetattr(out[1], &raw) != 0) {
        CloseFd(out[0]);
        CloseFd(out[1]);
        return false;
    }
    // Set before the child starts, so that its first output already passes unchanged, without a
    // carriage return added before a line feed.
    cfmakeraw(&raw);
    tcsetattr(out[1], TCSANOW, &raw);
    return Launch(argv, workDir, false, out);
}

bool ChildProcess::Launch(const std::vector<std::string>& argv, const std::string& workDir,
                          bool asOrdinaryUser, int out[2])
{
    bool dropRoot = asOrdinaryUser && geteuid() == 0;
    Account nobody = dropRoot ? Nobody() : Account();
    int in[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        // Launch owns `out` from its call on, so it closes that pair as well when it fails.
        for (int* fd : {&in[0], &in[1], &err[0], &err[1], &out[0], &out[1]})
            CloseFd(*fd);
        return false;
    }
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> args = Pointers(argv), envp = Pointers(env);
    // Taken before the fork: if the test dies before the child's prctl takes effect, no signal
    // would come, but getppid then differs from this number.
    pid_t parent = getpid();
    m_Started = Now();
    m_Pid = fork();
    if (m_Pid == 0) {
        // As a shell starts a program: this process ignores SIGPIPE for its
        // own pipes, which the child must not inherit.
        signal(SIGPIPE, SIG_DFL);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (dropRoot && !Become(nobody))
            _exit(125);
        // Ends with the test, even when the test is killed (a change of
        // user clears this, hence after it).
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(125);
        if (chdir(workDir.c_str()) != 0)
            _exit(126);
        // The path is used as given, with no search in PATH. A failure here shows only later, as
        // exit status 127, while Launch still returns true; 126 means the working folder, 125 the
        // change of user or the tie to the parent.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // The parent must let go of the child's ends, or it would hold the outputs open itself and
    // never see them end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_In = in[1];
    m_Out = out[0];
    m_Err = err[0];
    // Writing to a child that has gone now fails in write, which WriteInput takes as its end,
    // instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    return m_Pid > 0;
}

void ChildProcess::WriteInput(const std::string& bytes)
{
    size_t done = 0;
    while (m_In >= 0 && done < bytes.size()) {
        ssize_t n = write(m_In, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void ChildProcess::CloseInput()
{
    CloseFd(m_In);
}

void ChildProcess::CloseOutput()
{
    CloseFd(m_Out);
}

// Bytes after the line feed stay buffered for the next call: "ab\ncd" and then the end give "ab",
// "cd" and "". An empty result can therefore be a blank line or the end.
std::string ChildProcess::ReadOutputLine()
{
    for (;;) {
        size_t end = m_OutSoFar.find('\n');
        if (end != std::string::npos) {
            std::string line = m_OutSoFar.substr(0, end);
            m_OutSoFar.erase(0, end + 1);
            return line;
        }
        char buffer[1024];
        ssize_t n = m_Out >= 0 ? read(m_Out, buffer, sizeof buffer) : 0;
        if (n <= 0) {
            std::string rest = m_OutSoFar;
            m_OutSoFar.clear();
            return rest;
        }
        m_OutSoFar.append(buffer, size_t(n));
    }
}

bool ChildProcess::HasExited()
{
    if (m_Reaped)
        return true;
    int status;
    struct rusage usage;
    // WNOHANG makes this a mere look; when the child has ended, the same call reaps it, so its
    // figures must be stored now.
    if (wait4(m_Pid, &status, WNOHANG, &usage) != m_Pid)
        return false;
    Reaped(status, usage);
    return true;
}

bool ChildProcess::WaitForExit(double seconds)
{
    const double deadline = Now() + seconds;
    while (m_Out >= 0) {
        double left = deadline - Now();
        if (left <= 0)
            return false;
        struct pollfd p = {m_Out, POLLIN, 0};
        // Rounded up, so that a rest under a millisecond still waits: 0.0004 s gives 0 + 1 = 1 ms.
        // A timeout or interruption goes back to the deadline check.
        if (poll(&p, 1, int(left * 1000) + 1) <= 0)
            continue;
        char buffer[1024];
        ssize_t n = read(m_Out, buffer, sizeof buffer);
        if (n > 0)
            m_OutSoFar.append(buffer, size_t(n));
        else
            CloseFd(m_Out);
    }
    if (!m_Reaped) {
        int status = 0;
        struct rusage usage;
        wait4(m_Pid, &status, 0, &usage);
        Reaped(status, usage);
    }
    return true;
}

bool ChildProcess::Signal(int signal)
{
    // The check on the number matters, since kill with -1 would address every process this one may
    // signal.
    return !m_Reaped && m_Pid > 0 && kill(m_Pid, signal) == 0;
}

namespace {

// Whether `signal` waits for delivery to `pid`, for the thread or the
// process, as /proc shows it.
bool SignalPending(pid_t pid, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The masks are hexadecimal with signal 1 in the lowest bit: SIGTERM, 15, is bit 14, or
    // 0x4000.
    unsigned long long bit = 1ULL << (signal - 1);
    while (std::getline(status, line))
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0)
            if (std::stoull(line.substr(7), nullptr, 16) & bit)
                return true;
    return false;
}

}  // namespace

bool ChildProcess::SignalTaken(int signal)
{
    if (!Signal(signal))
        return false;
    // A signal that the child blocks stays pending, so the wait gives up after ten seconds, or
    // sooner if the child ends.
    double deadline = Now() + 10;
    while (SignalPending(m_Pid, signal))
        if (Now() > deadline || HasExited())
            return false;
        else
            usleep(1000);
    return true;
}

ProcessResult ChildProcess::Wait()
{
    ProcessResult result;
    // A child that reads its input to the end, such as cat, would not finish while this end is
    // open.
    CloseInput();
    result.out = m_OutSoFar;
    m_OutSoFar.clear();
    Drain(m_Out, m_Err, result.out, result.err);
    if (!m_Reaped) {
        int status = 0;
        struct rusage usage;
        wait4(m_Pid, &status, 0, &usage);
        Reaped(status, usage);
    }
    result.seconds = Now() - m_Started;
    result.status = m_Status;
    result.processorSeconds = m_ProcessorSeconds;
    result.maxResidentKb = m_MaxResidentKb;
    return result;
}

ProcessResult ChildProcess::WaitUnread()
{
    CloseInput();
    if (!m_Reaped) {
        int status = 0;
        struct rusage usage;
        wait4(m_Pid, &status, 0, &usage);
        Reaped(status, usage);
    }
    // The pipes keep their bytes after the child has ended, so Wait can still drain them; it finds
    // the child reaped and does not wait again.
    return Wait();
}

void ChildProcess::Reaped(int status, const struct rusage& usage)
{
    m_Reaped = true;
    // An exit with 3 gives 3, an end by SIGKILL gives -1.
    m_Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_MaxResidentKb = usage.ru_maxrss;
    m_ProcessorSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The whole input is written before any output is read, so the child must take it in without first
// filling an output pipe. A failed start gives the default result, with status -1.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir,
                         const std::string& input)
{
    ChildProcess child;
    if (!child.Start(argv, workDir))
        return ProcessResult();
    child.WriteInput(input);
    return child.Wait();
}

namespace {

// A process's name (the kernel's `comm`) and its parent, from
// /proc/PID/stat; false when it is gone.
bool NameAndParent(const std::string& pid, std::string& name, pid_t& parent)
{
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t open = stat.find('(');
    // The name may itself hold blanks and parentheses, so it reaches to the last one: "42 (a) b) S
    // 7" gives the name "a) b" and the parent 7.
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    return bool(rest >> state >> parent);
}

}  // namespace

std::vector<pid_t> ForkedChildren()
{
    std::string ownName;
    pid_t ownParent = 0;
    std::vector<pid_t> children;
    if (!NameAndParent(std::to_string(getpid()), ownName, ownParent))
        return children;
    DIR* proc = opendir("/proc");
    if (!proc)
        return children;
    while (struct dirent* entry = readdir(proc)) {
        std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string name;
        pid_t parent = 0;
        // Executing another program changes the kernel's name for a process, so an equal name
        // marks a fork that still runs this one.
        if (NameAndParent(pid, name, parent) && parent == getpid() && name == ownName)
            children.push_back(pid_t(atoi(pid.c_str())));
    }
    closedir(proc);
    return children;
}
