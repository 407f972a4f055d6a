#include "NetworkServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the listening descriptor, which the caller must close, or -1 with `port` left as it was.
int ListenOnFreePort(unsigned& port)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so bind() lets the kernel choose one, and getsockname() overwrites
    // `address` with the choice.
    if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
        if (listener >= 0)
            close(listener);
        return -1;
    }
    port = ntohs(address.sin_port);
    return listener;
}

// Whether /proc/net/tcp lists a listening socket on 127.0.0.1 or any
// address at `port`.
bool ListedAsListening(unsigned port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // The first line holds the column headings.
    std::getline(table, line);
    while (std::getline(table, line)) {
        unsigned address = 0, localPort = 0, state = 0;
        // Ports in the table are hexadecimal: 8080 appears as 1F90. Starred fields are skipped and
        // not counted, hence 3 conversions. State 0A is TCP_LISTEN.
        if (sscanf(line.c_str(), " %*d: %8X:%4X %*8X:%*4X %2X", &address, &localPort, &state) ==
                3 &&
            localPort == port && state == 0x0A)
            return true;
    }
    return false;
}

int ConnectLocal(unsigned port)
{
    int connection = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (connection >= 0 && connect(connection, (struct sockaddr*)&address, sizeof address) != 0) {
        close(connection);
        return -1;
    }
    // Without TCP_NODELAY a small write could wait for the acknowledgement of an earlier one,
    // which would distort the timing seen by a test.
    int on = 1;
    setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return connection;
}

struct Delayed {
    Clock::time_point due;
    std::string bytes;
};

// One direction of the relay: what came in, each piece sent once its delay
// is over.
struct Direction {
    int from;
    int to;
    std::deque<Delayed> queue;
    bool ended = false;
};

// Runs until both directions have ended and drained, or until `stopping` is set, which drops what
// is still queued. It closes only the connection it opened itself; `client` belongs to the caller.
void Relay(int client, unsigned target, std::chrono::milliseconds oneWay,
           const std::atomic<bool>& stopping)
{
    int server = ConnectLocal(target);
    if (server < 0)
        return;
    Direction directions[2] = {{client, server, {}}, {server, client, {}}};
    while (!stopping) {
        struct pollfd polls[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        int timeout = 50;
        Clock::time_point now = Clock::now();
        for (Direction& d : directions)
            if (!d.queue.empty()) {
                // The delay is the same for each piece, so the front of a queue is due first. With
                // 20 ms left poll() waits 20 ms, with 120 ms it waits 50, and an overdue piece
                // makes it 0.
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(d.queue.front().due - now)
                        .count();
                timeout = left < timeout ? int(left > 0 ? left : 0) : timeout;
            }
        // At end of file a socket stays readable, so poll() would return at once every time; a
        // negative descriptor makes it skip the entry.
        for (int i = 0; i < 2; ++i)
            if (directions[i].ended)
                polls[i].fd = -1;
        poll(polls, 2, timeout);
        for (int i = 0; i < 2; ++i) {
            Direction& d = directions[i];
            if (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                ssize_t got = read(d.from, buffer, sizeof buffer);
                if (got > 0)
                    d.queue.push_back({Clock::now() + oneWay, std::string(buffer, size_t(got))});
                else
                    d.ended = true;
            }
            while (!d.queue.empty() && d.queue.front().due <= Clock::now()) {
                const std::string& bytes = d.queue.front().bytes;
                if (send(d.to, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size()))
                    d.ended = true;
                d.queue.pop_front();
            }
            // The end of a stream is passed on only after its last delayed bytes, and only for
            // this direction: the other may still carry data.
            if (d.ended && d.queue.empty())
                shutdown(d.to, SHUT_WR);
        }
        if (directions[0].ended && directions[1].ended && directions[0].queue.empty() &&
            directions[1].queue.empty())
            break;
    }
    close(server);
}

}  // namespace

// The port is released before returning, so that another process can bind it. The result is 0 if
// no listener could be set up.
unsigned FreeLocalPort()
{
    unsigned port = 0;
    int listener = ListenOnFreePort(port);
    if (listener >= 0)
        close(listener);
    return port;
}

// Looks at least once, even with `seconds` at 0. A trial connection would not do for ser2net,
// whose configuration here allows a single one.
bool AwaitListening(unsigned port, double seconds)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    while (!ListedAsListening(port)) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string Ser2netPath()
{
    for (const char* path : {"/usr/sbin/ser2net", "/usr/bin/ser2net", "/usr/local/sbin/ser2net"})
        if (access(path, X_OK) == 0)
            return path;
    return std::string();
}

Ser2net::Ser2net(const std::string& accepter, const std::string& device, const std::string& line)
{
    m_Port = FreeLocalPort();
    std::ostringstream config;
    config << "connection: &torvi\n"
           << "  accepter: " << accepter << ",127.0.0.1," << m_Port << "\n"
           << "  connector: serialdev," << device << "," << line << ",local\n"
           << "  options:\n"
           << "    max-connections: 1\n";
    std::string file = m_Dir.Write("ser2net.yaml", config.str());
    // -n: in the foreground; -P: a pid file of its own instead of the
    // system's, which may not be writable.
    if (m_Child.Start({Ser2netPath(), "-n", "-c", file, "-P", m_Dir.File("ser2net.pid")},
                      m_Dir.Path()))
        m_Listening = AwaitListening(m_Port);
}

Ser2net::~Ser2net()
{
    Kill();
}

// SIGKILL cannot be caught, so the server gets no chance to shut down in order. The destructor
// calls this too, also after an explicit Kill().
void Ser2net::Kill()
{
    if (m_Child.Signal(SIGKILL))
        m_Child.Wait();
}

// Serves a single connection, then the thread ends. `serve` has to return soon after its flag is
// set, because the destructor joins the thread. Without a listener no thread starts and Port()
// stays 0.
ScriptedServer::ScriptedServer(Script serve)
{
    m_Listener = ListenOnFreePort(m_Port);
    if (m_Listener < 0)
        return;
    m_Thread = std::thread([this, serve]() {
        for (;;) {
            struct pollfd p = {m_Listener, POLLIN, 0};
            if (m_Stopping)
                return;
            if (poll(&p, 1, 50) <= 0)
                continue;
            int connection = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            int on = 1;
            setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            serve(connection, m_Stopping);
            close(connection);
            return;
        }
    });
}

ScriptedServer::~ScriptedServer()
{
    // The listener is closed only after the join; closed earlier, its number could be reused while
    // the thread still polls it.
    m_Stopping = true;
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_Listener >= 0)
        close(m_Listener);
}

SilentServer::SilentServer()
{
    m_Listener = ListenOnFreePort(m_Port);
    if (m_Listener >= 0)
        m_Thread = std::thread([this] { Serve(); });
}

SilentServer::~SilentServer()
{
    m_Stopping = true;
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_Listener >= 0)
        close(m_Listener);
}

// The listener and the open connections in one poll, which returns at
// least every 50 ms to see whether the server is stopping.
void SilentServer::Serve()
{
    std::vector<int> connections;
    while (!m_Stopping) {
        // Rebuilt each round with the listener at index 0. Being a copy, it lets the loop below
        // erase from `connections` safely, and a connection accepted in this round is first polled
        // in the next.
        std::vector<struct pollfd> waits = {{m_Listener, POLLIN, 0}};
        for (int connection : connections)
            waits.push_back({connection, POLLIN, 0});
        if (poll(waits.data(), waits.size(), 50) <= 0)
            continue;
        if (waits[0].revents & POLLIN) {
            int connection = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                connections.push_back(connection);
                ++m_Accepted;
            }
        }
        for (size_t at = 1; at < waits.size(); ++at) {
            if (waits[at].revents == 0)
                continue;
            char dropped[256];
            // Whatever exceeds the buffer keeps the socket readable and is taken in later rounds.
            // A result of 0 or an error counts as hung up.
            if (recv(waits[at].fd, dropped, sizeof dropped, 0) > 0)
                continue;
            close(waits[at].fd);
            connections.erase(std::find(connections.begin(), connections.end(), waits[at].fd));
            ++m_HungUp;
        }
    }
    // Connections closed here, when the server stops, do not count in HungUp().
    for (int connection : connections)
        close(connection);
}

// The target is contacted only once a client has been accepted; if that fails, the client's
// connection is simply closed.
DelayRelay::DelayRelay(unsigned target, std::chrono::milliseconds oneWay)
    : m_Server([target, oneWay](int connection, const std::atomic<bool>& stopping) {
          Relay(connection, target, oneWay, stopping);
      })
{}

DelayRelay::~DelayRelay() = default;
