// Servers on localhost for the ports behind a serial server: ser2net in
// front of the emulator, a relay that adds a round trip, and scripted
// servers that misbehave. Every port comes from the kernel (FreeLocalPort),
// so that tests running in parallel do not meet.
#ifndef TORVI_TEST_NETWORK_SERVERS_H
#define TORVI_TEST_NETWORK_SERVERS_H

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "Process.h"
#include "TempDir.h"

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
unsigned FreeLocalPort();
// Whether something listens on 127.0.0.1:`port` within `seconds`, as the
// kernel's table of sockets shows; connects to nothing.
bool AwaitListening(unsigned port, double seconds = 10);
// The path of ser2net, empty when it is not installed.
std::string Ser2netPath();

// ser2net with one connection: `accepter` ("tcp" or "telnet(rfc2217),tcp")
// on a free port of 127.0.0.1, in front of `device` opened at `line`
// ("9600n81").
class Ser2net {
public:
    Ser2net(const std::string& accepter, const std::string& device, const std::string& line);
    ~Ser2net();
    bool Listening() const { return m_Listening; }
    unsigned Port() const { return m_Port; }
    // Ends it at once, as a crash or a power cut of the server would.
    void Kill();

private:
    TempDir m_Dir;
    ChildProcess m_Child;
    unsigned m_Port = 0;
    bool m_Listening = false;
};

// Accepts one connection on a free port of 127.0.0.1 and hands it to
// `serve` on a thread of its own; the thread sees `Stopping()` once the
// server is destroyed, and the connection is closed after `serve` returns.
class ScriptedServer {
public:
    using Script = std::function<void(int connection, const std::atomic<bool>& stopping)>;
    explicit ScriptedServer(Script serve);
    ~ScriptedServer();
    unsigned Port() const { return m_Port; }

private:
    int m_Listener = -1;
    unsigned m_Port = 0;
    std::atomic<bool> m_Stopping {false};
    std::thread m_Thread;
};

// A server that never answers: it accepts every connection on a free port
// of 127.0.0.1, takes what comes and sends nothing, as a database host
// whose server hangs would. The connections are closed when it is
// destroyed.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    unsigned Port() const { return m_Port; }
    // The connections accepted, and those of them that the other end has
    // closed since.
    unsigned Accepted() const { return m_Accepted; }
    unsigned HungUp() const { return m_HungUp; }

private:
    void Serve();

    int m_Listener = -1;
    unsigned m_Port = 0;
    std::atomic<unsigned> m_Accepted {0};
    std::atomic<unsigned> m_HungUp {0};
    std::atomic<bool> m_Stopping {false};
    std::thread m_Thread;
};

// Passes one connection through to 127.0.0.1:`target`, each direction
// `oneWay` late: a network with twice that round trip.
class DelayRelay {
public:
    DelayRelay(unsigned target, std::chrono::milliseconds oneWay);
    ~DelayRelay();
    unsigned Port() const { return m_Server.Port(); }

private:
    ScriptedServer m_Server;
};

#endif
