#include "station/Worker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// The worker's events go out on this descriptor, and its board's number
// comes in on the next one; these are the only ones it keeps besides
// standard error.
constexpr int EVENT_FD = 3;
constexpr int NUMBER_FD = 4;
// Above both, for the moves.
constexpr int HIGH_FD = 16;

volatile sig_atomic_t g_CancelRequest = 0;
volatile sig_atomic_t g_Answer = 0;

void RequestCancel(int)
{
    g_CancelRequest = 1;
}

void TakeAnswer(int)
{
    g_Answer = 1;
}

// The terminal's Ctrl-C reaches the whole process group: the station
// decides what it means, and tells a worker to cancel with SIGTERM. A
// station that is gone takes its workers with it.
void TakeWorkerSignals(pid_t station)
{
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = RequestCancel;
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = TakeAnswer;
    sigaction(SIGUSR1, &action, nullptr);
    // SIGKILL, not SIGTERM: a worker that is stopped takes no other signal,
    // and would hold its device's lock for as long as it stays stopped.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != station)
        g_CancelRequest = 1;
}

// Standard input and output go to /dev/null: the station's output is the
// station's own. Every other descriptor of the station is closed. Both
// ends are moved above their places first, so that neither lands on the
// other.
void KeepOnlyEvents(int writeEnd, int numberEnd)
{
    int events = fcntl(writeEnd, F_DUPFD, HIGH_FD);
    int numbers = numberEnd >= 0 ? fcntl(numberEnd, F_DUPFD, HIGH_FD) : -1;
    dup2(events, EVENT_FD);
    if (numbers >= 0)
        dup2(numbers, NUMBER_FD);
    close_range(numbers >= 0 ? NUMBER_FD + 1 : EVENT_FD + 1, ~0U, 0);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        if (null > EVENT_FD)
            close(null);
    }
}

[[noreturn]] void RunChild(CStationTorvi& flasher, const char* device, const CDeviceImage& image,
                           const CRunSettings& settings, int writeEnd, const CSerialPlace* serial,
                           int numberEnd, pid_t station)
{
    KeepOnlyEvents(writeEnd, numberEnd);
    TakeWorkerSignals(station);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    snprintf(flasher.m_Port, sizeof flasher.m_Port, "%s", device);
    flasher.m_ConnectTimeout = settings.connectTimeout;
    flasher.m_FlashTimeout = settings.replyTimeout;
    flasher.m_MaxTry = settings.tries;
    flasher.m_BootCheck = settings.boot;
    flasher.m_IniFile[0] = '\0';
    flasher.NumberAtConnect(serial, serial ? NUMBER_FD : -1);
    flasher.RunWorker(settings.viewText ? nullptr : &image, EVENT_FD, &g_CancelRequest,
                      settings.viewText ? &g_Answer : nullptr);
    _exit(0);
}

}  // namespace

pid_t StartWorker(CStationTorvi& flasher, const char* device, const CDeviceImage& image,
                  const CRunSettings& settings, int& events, const CSerialPlace* serial,
                  int& numbers)
{
    events = -1;
    numbers = -1;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    // A socket, so that an answer to a worker that has gone raises no SIGPIPE.
    int answers[2] = {-1, -1};
    if (serial && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers) != 0) {
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        errno = error;
        return -1;
    }
    // No signal handler of the station runs in the child before it has its
    // own.
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    fflush(nullptr);
    pid_t station = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        if (serial)
            close(answers[0]);
        RunChild(flasher, device, image, settings, ends[1], serial, answers[1], station);
    }
    int error = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(ends[1]);
    if (serial)
        close(answers[1]);
    if (pid < 0) {
        close(ends[0]);
        if (serial)
            close(answers[0]);
        errno = error;
        return -1;
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    events = ends[0];
    numbers = answers[0];
    return pid;
}

bool AnswerNumber(int numbers, bool given, unsigned long long number)
{
    unsigned char answer[NUMBER_ANSWER_SIZE];
    WriteNumberAnswer(answer, given, number);
    ssize_t sent;
    do
        sent = send(numbers, answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof answer);
}

void AnswerWorker(pid_t worker)
{
    kill(worker, SIGUSR1);
}
