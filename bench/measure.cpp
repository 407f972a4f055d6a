// Runs one program and reports what it cost, as key=value lines on standard
// error: wall time from fork to exit, user and system processor time and
// peak resident memory of the child (wait4, which counts the children it
// waited for too), the child's own VmHWM as last seen in /proc (a
// cross-check that the peak is the program's own and not the forked copy
// of this wrapper), and the processor time of the child alone, without its
// children, read from /proc once it has exited and before it is reaped,
// and when it exited on the monotonic clock.
//
// usage: torvi-measure OUTPUT-FILE PROGRAM [ARGUMENT]...
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long SAMPLE_NS = 20 * 1000 * 1000;
constexpr unsigned STATUS_LINE_SIZE = 256;
constexpr unsigned PROC_PATH_SIZE = 64;

double NowMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double TimevalMs(const struct timeval& value)
{
    return double(value.tv_sec) * 1e3 + double(value.tv_usec) / 1e3;
}

// VmHWM of `pid` in KiB, or -1 once it is gone.
long ReadHighWater(pid_t pid)
{
    char path[PROC_PATH_SIZE];
    snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE* file = fopen(path, "r");
    if (!file)
        return -1;
    char line[STATUS_LINE_SIZE];
    long kib = -1;
    while (fgets(line, sizeof line, file))
        if (strncmp(line, "VmHWM:", 6) == 0)
            kib = strtol(line + 6, nullptr, 10);
    fclose(file);
    return kib;
}

struct OwnTimes {
    double userMs = -1;
    double sysMs = -1;
};

// The processor time of `pid` itself (fields 14 and 15 of its stat, after
// the command name in parentheses), its children's left out.
OwnTimes ReadOwnTimes(pid_t pid)
{
    OwnTimes times;
    char path[PROC_PATH_SIZE];
    snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE* file = fopen(path, "r");
    if (!file)
        return times;
    char stat[1024] = {};
    size_t length = fread(stat, 1, sizeof stat - 1, file);
    fclose(file);
    stat[length] = '\0';
    const char* fields = strrchr(stat, ')');
    unsigned long long user = 0, sys = 0;
    if (fields && sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu",
                         &user, &sys) == 2) {
        double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
        times.userMs = double(user) * tick;
        times.sysMs = double(sys) * tick;
    }
    return times;
}

// Waits for SIGCHLD, sampling the child's VmHWM meanwhile.
long AwaitExit(pid_t pid, const sigset_t& childSignal)
{
    struct timespec sample = {0, SAMPLE_NS};
    long highWater = -1;
    for (;;) {
        long seen = ReadHighWater(pid);
        if (seen > 0)
            highWater = seen;
        if (sigtimedwait(&childSignal, nullptr, &sample) == SIGCHLD)
            return highWater;
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUTPUT-FILE PROGRAM [ARGUMENT]...\n", argv[0]);
        return 2;
    }
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childSignal, nullptr);

    double start = NowMs();
    pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid == 0) {
        sigprocmask(SIG_UNBLOCK, &childSignal, nullptr);
        execv(argv[2], argv + 2);
        _exit(127);
    }
    long highWater = AwaitExit(pid, childSignal);
    OwnTimes own = ReadOwnTimes(pid);  // a zombie's stat still holds them
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    wait4(pid, &status, 0, &usage);
    double end = NowMs();
    double wall = end - start;

    FILE* out = fopen(argv[1], "w");
    if (!out)
        return 2;
    fprintf(out, "wall_ms=%.3f\nuser_ms=%.3f\nsys_ms=%.3f\nmaxrss_kib=%ld\nvmhwm_kib=%ld\n", wall,
            TimevalMs(usage.ru_utime), TimevalMs(usage.ru_stime), usage.ru_maxrss, highWater);
    fprintf(out, "self_user_ms=%.3f\nself_sys_ms=%.3f\n", own.userMs, own.sysMs);
    // On the monotonic clock, as the emulator's end_frame_at_us.
    fprintf(out, "exit_at_us=%.0f\n", end * 1000);
    fprintf(out, "exit_status=%d\n",
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    fclose(out);
    return 0;
}
