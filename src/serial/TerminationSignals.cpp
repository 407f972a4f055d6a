/*
 * A one-shot signal handler reaches the port through a global pointer, puts its line back and
 * raises the same signal again.
 */
#include "serial/TerminationSignals.h"

#include <signal.h>

namespace {

CPosixSerial* volatile g_Port = nullptr;

void PutBackAndEnd(int signal)
{
    CPosixSerial* port = g_Port;
    if (port)
        port->PutLineBack();
    // The handler was reset to the default when it was called.
    raise(signal);
}

}  // namespace

void PutLineBackOnTermination(CPosixSerial& port)
{
    g_Port = &port;
    struct sigaction action = {};
    action.sa_handler = PutBackAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    // With both blocked, a second signal cannot cut the restoring short.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
