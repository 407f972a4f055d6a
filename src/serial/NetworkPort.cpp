#include "serial/NetworkPort.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serial/LineSpeed.h"
#include "serial/PollUntil.h"

namespace {

// What a write escapes at a time; what a discard drops at most, so that a
// server that floods cannot hold the flasher in it.
constexpr unsigned WRITE_CHUNK = 256;
constexpr size_t MOST_DISCARDED = 64 * 1024;

NetworkCause ConnectFailure(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return NetworkCause::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return NetworkCause::Unreachable;
    case ETIMEDOUT:
        return NetworkCause::TimedOut;
    default:
        return NetworkCause::System;
    }
}

bool ConnectionGone(int error)
{
    return error == ECONNRESET || error == EPIPE || error == ETIMEDOUT || error == ENOTCONN ||
           error == ECONNABORTED || error == EHOSTUNREACH || error == ENETUNREACH;
}

bool ComPortSettled(const CTelnetCodec& codec)
{
    return codec.ComPortAccepted() || codec.ComPortRefused();
}

// The server handles the requests in order, before the device's bytes
// that follow them; a server that does not answer DTR and RTS on a line
// without modem lines (ser2net on a pseudo-terminal) is not waited for.
bool LineSettingsAnswered(const CTelnetCodec& codec)
{
    return codec.LineSettingsAnswered();
}

void PutBigEndian(unsigned long value, unsigned char* bytes)
{
    for (int i = 3; i >= 0; --i, value >>= 8)
        bytes[i] = (unsigned char)(value & 0xFF);
}

}  // namespace

bool CNetworkPort::Open(const char* name, PortStep& failed)
{
    m_Gone = false;
    m_Cause =
        ParseNetworkName(name, m_Name) == NameKind::Network ? OpenNamed() : NetworkCause::Malformed;
    if (m_Cause == NetworkCause::None)
        return true;
    failed = m_Cause == NetworkCause::NotRfc2217 || m_Cause == NetworkCause::RefusedRfc2217
                 ? PortStep::Settings
                 : PortStep::Open;
    return false;
}

NetworkCause CNetworkPort::OpenNamed()
{
    m_Telnet = m_Name.scheme == NetworkScheme::Rfc2217;
    m_Baud = 2400;
    m_Codec.Reset();
    m_RawAt = m_RawLength = 0;
    m_Wire.Reset();
    m_Error = 0;
    NetworkCause cause = Connect(m_Name);
    if (cause == NetworkCause::None && m_Telnet)
        cause = SetUpFarLine();
    if (cause != NetworkCause::None && m_Socket >= 0) {
        close(m_Socket);
        m_Socket = -1;
    }
    return cause;
}

// Each address of the name in turn, within one bound for them all; the
// cause of the last one tells.
NetworkCause CNetworkPort::Connect(const NetworkName& name)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* addresses = nullptr;
    int resolved = getaddrinfo(name.host, name.service, &hints, &addresses);
    if (resolved != 0) {
        m_Error = resolved == EAI_SYSTEM ? errno : resolved;
        return resolved == EAI_SYSTEM ? NetworkCause::System : NetworkCause::Unresolved;
    }
    long long deadline = MonotonicMilliseconds() + NETWORK_CONNECT_MS;
    NetworkCause cause = NetworkCause::TimedOut;
    for (const struct addrinfo* at = addresses; at; at = at->ai_next) {
        cause = ConnectTo(*at, deadline);
        if (cause == NetworkCause::None)
            break;
    }
    freeaddrinfo(addresses);
    return cause;
}

NetworkCause CNetworkPort::ConnectTo(const struct addrinfo& address, long long deadline)
{
    m_Socket = socket(address.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_Socket < 0)
        return Failed(errno);
    int error = 0;
    if (connect(m_Socket, address.ai_addr, address.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            error = ETIMEDOUT;
            if (PollUntil(m_Socket, POLLOUT, deadline) != 0) {
                socklen_t length = sizeof error;
                if (getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
    }
    if (error != 0) {
        close(m_Socket);
        m_Socket = -1;
        m_Error = error;
        return ConnectFailure(error);
    }
    // A frame goes out at once, not when the next one would fill a segment.
    int on = 1;
    setsockopt(m_Socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return NetworkCause::None;
}

// The telnet options, then the boot loader's line settings. A server that
// never says yes to COM-PORT-OPTION is no RFC 2217 server; one that says yes
// but does not answer the settings is taken as it is, once its bound is out.
NetworkCause CNetworkPort::SetUpFarLine()
{
    m_Codec.Offer();
    SendReplies();
    bool settled = false;
    NetworkCause cause =
        AwaitServer(MonotonicMilliseconds() + NETWORK_NEGOTIATION_MS, ComPortSettled, settled);
    if (cause != NetworkCause::None)
        return cause;
    if (m_Codec.ComPortRefused())
        return NetworkCause::RefusedRfc2217;
    if (!m_Codec.ComPortAccepted())
        return NetworkCause::NotRfc2217;

    unsigned char baud[4];
    PutBigEndian(m_Baud, baud);
    const unsigned char eight = 8, noParity = 1, oneStop = 1;
    const unsigned char noFlowControl = 1, dtrOn = 8, rtsOn = 11;
    m_Codec.Request(telnet::SET_BAUDRATE, baud, sizeof baud);
    m_Codec.Request(telnet::SET_DATASIZE, &eight, 1);
    m_Codec.Request(telnet::SET_PARITY, &noParity, 1);
    m_Codec.Request(telnet::SET_STOPSIZE, &oneStop, 1);
    m_Codec.Request(telnet::SET_CONTROL, &noFlowControl, 1);
    m_Codec.Request(telnet::SET_CONTROL, &dtrOn, 1);
    m_Codec.Request(telnet::SET_CONTROL, &rtsOn, 1);
    SendReplies();
    bool answered = false;
    return AwaitServer(MonotonicMilliseconds() + NETWORK_SETTINGS_MS, LineSettingsAnswered,
                       answered);
}

// Takes in what the server sends, answering its commands and dropping the
// device's bytes, until `done` holds or the deadline has passed (`reached`
// tells which). A connection that ends here ended early.
NetworkCause CNetworkPort::AwaitServer(long long deadline, bool (*done)(const CTelnetCodec&),
                                       bool& reached)
{
    for (;;) {
        reached = done(m_Codec);
        long long left = deadline - MonotonicMilliseconds();
        if (reached || left <= 0)
            return NetworkCause::None;
        NetworkCause cause = NetworkCause::None;
        if (!Receive(left, cause))
            return cause == NetworkCause::Dropped ? NetworkCause::ClosedEarly : cause;
        DropDecoded();
        SendReplies();
    }
}

// One wait and one receive into the raw buffer, which must be empty.
bool CNetworkPort::Receive(long long milliseconds, NetworkCause& cause)
{
    if (m_Socket < 0) {
        m_Error = EBADF;
        cause = NetworkCause::System;
        return false;
    }
    if (PollUntil(m_Socket, POLLIN, MonotonicMilliseconds() + milliseconds) == 0)
        return true;
    ssize_t got = recv(m_Socket, m_Raw, sizeof m_Raw, 0);
    if (got > 0) {
        m_RawAt = 0;
        m_RawLength = size_t(got);
        return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    // The end of the stream: the server closed the connection.
    cause = Failed(got == 0 ? EPIPE : errno);
    return false;
}

NetworkCause CNetworkPort::Failed(int error)
{
    m_Error = error;
    return ConnectionGone(error) ? NetworkCause::Dropped : NetworkCause::System;
}

unsigned CNetworkPort::TakeDecoded(char* buffer, unsigned count)
{
    unsigned got = 0;
    while (got < count && m_RawAt < m_RawLength) {
        unsigned char byte = m_Raw[m_RawAt++];
        unsigned char data;
        if (!m_Telnet)
            buffer[got++] = char(byte);
        else if (m_Codec.Take(byte, data))
            buffer[got++] = char(data);
    }
    return got;
}

// The commands among the bytes are still taken: only the device's bytes go.
void CNetworkPort::DropDecoded()
{
    char dropped[RAW_SIZE];
    while (TakeDecoded(dropped, sizeof dropped) > 0) {}
    m_RawAt = m_RawLength = 0;
}

int CNetworkPort::Read(char* buffer, unsigned count, long long milliseconds)
{
    long long deadline = MonotonicMilliseconds() + milliseconds;
    unsigned got = TakeDecoded(buffer, count);
    while (got == 0) {
        long long left = deadline - MonotonicMilliseconds();
        NetworkCause cause = NetworkCause::None;
        if (!Receive(left > 0 ? left : 0, cause))
            return TransferFailed(cause);
        got = TakeDecoded(buffer, count);
        if (got == 0 && MonotonicMilliseconds() >= deadline)
            break;
    }
    SendReplies();
    return int(got);
}

int CNetworkPort::Write(const char* buffer, unsigned count)
{
    if (m_Socket < 0) {
        m_Error = EBADF;
        return TransferFailed(NetworkCause::System);
    }
    SendReplies();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(buffer);
    for (unsigned at = 0; at < count; at += WRITE_CHUNK) {
        unsigned chunk = count - at < WRITE_CHUNK ? count - at : WRITE_CHUNK;
        unsigned char encoded[2 * WRITE_CHUNK];
        size_t length = chunk;
        if (m_Telnet)
            length = telnet::Escape(bytes + at, chunk, encoded);
        else
            memcpy(encoded, bytes + at, chunk);
        NetworkCause cause = NetworkCause::None;
        if (!SendAll(encoded, length, cause))
            return TransferFailed(cause);
    }
    m_Wire.CountOnTheWire(count);
    return int(count);
}

int CNetworkPort::TransferFailed(NetworkCause cause)
{
    m_Cause = cause;
    m_Gone = m_Gone || cause == NetworkCause::Dropped;
    return -1;
}

void CNetworkPort::DescribeFailure(char* reason, size_t size, PortStep step,
                                   const char* device) const
{
    (void)step;
    (void)device;
    DescribeNetworkFailure(reason, size, m_Cause, m_Error, m_Name);
}

bool CNetworkPort::SendAll(const unsigned char* bytes, size_t count, NetworkCause& cause)
{
    long long deadline = MonotonicMilliseconds() + NETWORK_WRITE_MS;
    for (size_t done = 0; done < count;) {
        ssize_t put = send(m_Socket, bytes + done, count - done, MSG_NOSIGNAL);
        if (put > 0) {
            done += size_t(put);
            continue;
        }
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            cause = Failed(errno);
            return false;
        }
        if (PollUntil(m_Socket, POLLOUT, deadline) == 0 && MonotonicMilliseconds() >= deadline) {
            m_Error = ETIMEDOUT;
            cause = NetworkCause::Stalled;
            return false;
        }
    }
    return true;
}

// The answers to the server go out as far as the socket takes them now; a
// server that does not read them gets the rest later, or never.
void CNetworkPort::SendReplies()
{
    if (m_Socket < 0 || m_Codec.ReplyLength() == 0)
        return;
    ssize_t put =
        send(m_Socket, m_Codec.Replies(), m_Codec.ReplyLength(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put > 0)
        m_Codec.Sent(size_t(put));
}

void CNetworkPort::DropArrived()
{
    DropDecoded();
    for (size_t dropped = 0; m_Socket >= 0 && dropped < MOST_DISCARDED;) {
        ssize_t got = recv(m_Socket, m_Raw, sizeof m_Raw, MSG_DONTWAIT);
        if (got <= 0)
            break;  // an end or an error stays for the next read to find
        m_RawAt = 0;
        m_RawLength = size_t(got);
        DropDecoded();
        dropped += size_t(got);
    }
    SendReplies();
}

void CNetworkPort::Timeout(unsigned tenths)
{
    (void)tenths;  // the port hands each read its timeout
    DropArrived();
}

void CNetworkPort::DiscardInput()
{
    if (m_Telnet && m_Socket >= 0) {
        const unsigned char receiveBuffer = 1;  // the server's buffer of the device's bytes
        m_Codec.Request(telnet::PURGE_DATA, &receiveBuffer, 1);
        SendReplies();
    }
    DropArrived();
}

bool CNetworkPort::SetSpeed(unsigned baud)
{
    if (m_Socket < 0 || !UsualBaud(baud))
        return false;
    if (!m_Telnet || baud == m_Baud)
        return baud == m_Baud;
    SendReplies();
    AwaitFarLineIdle();
    unsigned char value[4];
    PutBigEndian(baud, value);
    m_Codec.Request(telnet::SET_BAUDRATE, value, sizeof value);
    SendReplies();
    m_Baud = baud;
    return !Gone();
}

CNetworkPort::~CNetworkPort()
{
    if (m_Socket >= 0)
        close(m_Socket);
}

void CNetworkPort::Close()
{
    if (m_Socket < 0)
        return;
    SendReplies();
    AwaitFarLineIdle();
    // What the server still sent is read first: a close with unread bytes
    // would reset the connection instead of ending it.
    shutdown(m_Socket, SHUT_WR);
    DropArrived();
    close(m_Socket);
    m_Socket = -1;
    m_RawAt = m_RawLength = 0;
}

// The server has the last bytes once it has acknowledged them (the socket's
// output queue is empty). The far line then needs up to their wire time at
// 2400 baud, counted from that moment; the line model of the writes before
// is shifted by the network's delay, so that a port that has been quiet for
// long closes at once.
void CNetworkPort::AwaitFarLineIdle()
{
    long long deadline = MonotonicMilliseconds() + NETWORK_CLOSE_MS;
    for (;;) {
        int queued = 0;
        if (ioctl(m_Socket, SIOCOUTQ, &queued) != 0 || queued == 0 ||
            MonotonicMilliseconds() >= deadline)
            break;
        if (PollUntil(m_Socket, POLLERR | POLLHUP, MonotonicMilliseconds() + 5) != 0)
            break;
    }
    long long acknowledged = MonotonicMicroseconds();
    m_Wire.AwaitIdle(acknowledged, acknowledged - m_Wire.LastWriteAt());
}
