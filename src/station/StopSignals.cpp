/*
 * Turns SIGINT and SIGTERM into process-wide flags plus a byte in a pipe, so that a polling loop
 * wakes. Install comes first; the loop then drains the pipe before it reads the flags, so a signal
 * landing in between leaves the pipe readable for the next turn.
 */
#include "station/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

int g_Wake[2] = {-1, -1};
volatile sig_atomic_t g_Interrupts = 0;
volatile sig_atomic_t g_Terminated = 0;

void Note(int signal)
{
    // The write may change errno, which the interrupted code may still have to read.
    int saved = errno;
    if (signal == SIGINT)
        g_Interrupts = g_Interrupts + 1;
    else
        g_Terminated = 1;
    char byte = 1;
    (void)!write(g_Wake[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool CStopSignals::Install()
{
    if (g_Wake[0] < 0 && pipe2(g_Wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = Note;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    return true;
}

int CStopSignals::Handle() const
{
    return g_Wake[0];
}

void CStopSignals::Drain()
{
    char bytes[64];
    while (read(g_Wake[0], bytes, sizeof bytes) > 0) {}
}

unsigned CStopSignals::Interrupts() const
{
    return unsigned(g_Interrupts);
}

bool CStopSignals::Terminated() const
{
    return g_Terminated != 0;
}
