// torvi-line: the production line's day in a web browser, read from the
// stations' run store.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "flasher/TorviVersion.h"
#include "line/LineOptions.h"
#include "line/LineServer.h"
#include "line/LineStore.h"
#include "serial/ErrorLine.h"
#include "store/RunStore.h"

namespace {

// SIGINT and SIGTERM end the server; a thread of its own waits for them, so
// that no handler runs inside the server's threads.
sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

int main(int argc, char* argv[])
{
    CLineOptions options;
    std::string error;
    if (!ParseLineOptions(argc, argv, options, error)) {
        WriteErrorLine("torvi-line: %s\n", error.c_str());
        WriteErrorLine("Try 'torvi-line --help'.\n");
        return 2;
    }
    if (options.help) {
        fputs(LineUsage(), stdout);
        return 0;
    }
    if (options.version) {
        fputs("torvi-line (TORVI Flash) " TORVI_VERSION "\n", stdout);
        return 0;
    }
    // A client that goes away mid-answer is the server's to notice, not a
    // signal that ends the program.
    signal(SIGPIPE, SIG_IGN);
    sigset_t signals = StopSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    CLineStore store;
    if (!store.Open(options.store.c_str())) {
        WriteErrorLine("torvi-line: the store %s cannot be read: %s\n",
                       IsPostgresUrl(options.store.c_str()) ? "(postgresql://...)"
                                                            : options.store.c_str(),
                       store.Why().c_str());
        return 2;
    }
    CLineServer server(store);
    if (!server.Bind(options.host, options.port, error)) {
        WriteErrorLine("torvi-line: cannot listen on %s port %d: %s\n", options.host.c_str(),
                       options.port, error.c_str());
        return 2;
    }
    if (!IsLoopback(options.host))
        WriteErrorLine("torvi-line: listening on %s, not on loopback only: every machine that "
                       "reaches it sees the line's records\n",
                       server.Url().c_str());
    printf("%s\n", server.Url().c_str());
    fflush(stdout);

    std::thread stopper([&server, signals] {
        int signal = 0;
        sigwait(&signals, &signal);
        server.Stop();
    });
    bool served = server.Serve();
    // Wakes the waiting thread when the server ended by itself.
    kill(getpid(), SIGTERM);
    stopper.join();
    return served ? 0 : 2;
}
