#include "torvi-station/ResultCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "serial/LineTime.h"

namespace {

// The longest wait of Finish when no command's end can be seen coming (no
// pidfd): it looks again after this.
constexpr int FALLBACK_LOOK_MS = 50;

// In the child, before exec: only calls that are safe after a fork.
[[noreturn]] void RunCommand(const char* command, int input)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(input, STDIN_FILENO);
    // Standard output is the station's records: the command's goes to
    // standard error.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    close_range(3, ~0U, 0);
    // The station ignores these; the command gets them as a shell would.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
}

std::string StatusText(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "ended";
}

}  // namespace

CResultCommands::CResultCommands(const std::string& command, unsigned boundSeconds, Report report,
                                 void* context)
    : m_Command(command), m_Bound(boundSeconds), m_Report(report), m_Context(context)
{}

CResultCommands::~CResultCommands()
{
    for (CCommand& command : m_Running) {
        kill(-command.pid, SIGKILL);
        waitpid(command.pid, nullptr, 0);
        CloseInput(command);
        if (command.exited >= 0)
            close(command.exited);
    }
}

void CResultCommands::Start(const CDeviceRun& run, const char* record, size_t length)
{
    CCommand command;
    command.ended.device = run.device;
    command.ended.numbered = run.numbered;
    command.ended.serial = run.serial;
    command.pending.assign(record, length);
    command.started = MonotonicSeconds();
    command.deadline = command.started + m_Bound;
    std::string why;
    if (!Spawn(command, why)) {
        command.ended.status = "not started: " + why;
        command.ended.failed = true;
        m_Report(m_Context, command.ended);
        return;
    }
    Feed(command);
    m_Running.push_back(command);
}

bool CResultCommands::Spawn(CCommand& command, std::string& why)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        why = strerror(errno);
        return false;
    }
    // No handler of the station runs in the child before its exec.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    pid_t pid = fork();
    if (pid == 0)
        RunCommand(m_Command.c_str(), ends[0]);
    int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(ends[0]);
    if (pid < 0) {
        close(ends[1]);
        why = strerror(error);
        return false;
    }
    // Its own group, also when the parent gets there first.
    setpgid(pid, pid);
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    command.pid = pid;
    command.input = ends[1];
    command.exited = int(syscall(SYS_pidfd_open, pid, 0));
    return true;
}

// As much of the record as the pipe takes now; a command that has ended or
// closes its input gets no more.
void CResultCommands::Feed(CCommand& command)
{
    while (command.input >= 0 && !command.pending.empty()) {
        ssize_t written = write(command.input, command.pending.data(), command.pending.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EAGAIN)
            return;
        if (written <= 0) {
            CloseInput(command);
            return;
        }
        command.pending.erase(0, size_t(written));
    }
    CloseInput(command);
}

void CResultCommands::CloseInput(CCommand& command)
{
    if (command.input >= 0)
        close(command.input);
    command.input = -1;
}

// True when the command has ended and been told.
bool CResultCommands::Reap(CCommand& command)
{
    siginfo_t info = {};
    int peeked;
    do
        peeked = waitid(P_PID, id_t(command.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (peeked < 0 && errno == EINTR);
    if (peeked == 0 && info.si_pid == 0)
        return false;
    // What is left of its group (a child the shell started) goes with it,
    // while the group's number is still its own.
    kill(-command.pid, SIGKILL);
    int status = 0;
    pid_t reaped;
    do
        reaped = waitpid(command.pid, &status, 0);
    while (reaped < 0 && errno == EINTR);
    CloseInput(command);
    if (command.exited >= 0)
        close(command.exited);
    command.ended.seconds = MonotonicSeconds() - command.started;
    if (command.killed) {
        command.ended.status = "killed after " + std::to_string(m_Bound) + " s";
        command.ended.failed = true;
    } else {
        command.ended.status = reaped < 0 ? "ended" : StatusText(status);
        command.ended.failed = reaped < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    m_Report(m_Context, command.ended);
    return true;
}

void CResultCommands::Look()
{
    double now = MonotonicSeconds();
    for (size_t i = 0; i < m_Running.size();) {
        CCommand& command = m_Running[i];
        Feed(command);
        if (!command.killed && now >= command.deadline) {
            command.killed = true;
            CloseInput(command);
            kill(-command.pid, SIGKILL);
        }
        if (Reap(command)) {
            m_Running.erase(m_Running.begin() + long(i));
            continue;
        }
        ++i;
    }
}

double CResultCommands::EarliestDeadline() const
{
    double earliest = 0;
    for (const CCommand& command : m_Running)
        if (!command.killed && (earliest == 0 || command.deadline < earliest))
            earliest = command.deadline;
    return earliest;
}

// Waits on the commands' ends (pidfds) and their inputs, at most until the
// earliest bound.
void CResultCommands::Finish()
{
    Look();
    while (!m_Running.empty()) {
        std::vector<struct pollfd> fds;
        bool blind = false;
        for (const CCommand& command : m_Running) {
            if (command.exited >= 0)
                fds.push_back({command.exited, POLLIN, 0});
            else
                blind = true;
            if (command.input >= 0)
                fds.push_back({command.input, POLLOUT, 0});
        }
        double earliest = EarliestDeadline();
        int wait = earliest == 0 ? FALLBACK_LOOK_MS
                                 : int(std::max(0.0, earliest - MonotonicSeconds()) * 1000) + 1;
        if (blind)
            wait = std::min(wait, FALLBACK_LOOK_MS);
        poll(fds.data(), fds.size(), wait);
        Look();
    }
}
