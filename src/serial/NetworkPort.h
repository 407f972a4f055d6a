// The line to a device behind a serial server: a TCP connection, raw or
// with telnet and COM-PORT-OPTION (RFC 2217), which sets the far line to the
// boot loader's 2400 baud, 8 data bits, no parity, one stop bit, no flow
// control, DTR and RTS on. Every wait is bounded; every buffer has a fixed
// size, whatever the server sends.
#ifndef TORVI_NETWORK_PORT_H
#define TORVI_NETWORK_PORT_H

#include <cstddef>

#include "serial/NetworkName.h"
#include "serial/NetworkReason.h"
#include "serial/TelnetCodec.h"

// The bounds, in milliseconds: the connection; the server's yes to
// COM-PORT-OPTION; its answers to the line settings (a server that does not
// answer them is taken as it is); a write the server does not take; the
// server's receipt of the last bytes at the close.
constexpr unsigned NETWORK_CONNECT_MS = 5000;
constexpr unsigned NETWORK_NEGOTIATION_MS = 3000;
constexpr unsigned NETWORK_SETTINGS_MS = 1000;
constexpr unsigned NETWORK_WRITE_MS = 2000;
constexpr unsigned NETWORK_CLOSE_MS = 2000;

class CNetworkPort {
public:
    // Connects and, for rfc2217://, sets up the far line; None when the port
    // is open. The cause's detail is in Error().
    NetworkCause Open(const NetworkName& name);
    // Once the server has taken the last bytes and they could have crossed
    // the far line, closes the connection.
    void Close();
    bool IsOpen() const { return m_Socket >= 0; }

    // Waits up to `milliseconds` for the device's bytes, as a serial read
    // with VTIME does: returns as soon as one is there, 0 after the wait,
    // -1 with `cause` when the connection failed.
    int Read(char* buffer, unsigned count, long long milliseconds, NetworkCause& cause);
    // Writes all `count` bytes or fails with `cause`; answers `count`.
    int Write(const char* buffer, unsigned count, NetworkCause& cause);
    // Drops the device's bytes that have arrived and are not read yet.
    void DropArrived();
    // As DropArrived, and the server drops what it holds from the device
    // too (PURGE-DATA).
    void DiscardInput();

    // errno, or the resolver's code, behind the last failure.
    int Error() const { return m_Error; }

private:
    static constexpr size_t RAW_SIZE = 512;

    NetworkCause Connect(const NetworkName& name);
    NetworkCause ConnectTo(const struct addrinfo& address, long long deadline);
    NetworkCause SetUpFarLine();
    NetworkCause AwaitServer(long long deadline, bool (*done)(const CTelnetCodec&), bool& reached);
    bool Receive(long long milliseconds, NetworkCause& cause);
    unsigned TakeDecoded(char* buffer, unsigned count);
    void DropDecoded();
    void SendReplies();
    bool SendAll(const unsigned char* bytes, size_t count, NetworkCause& cause);
    NetworkCause Failed(int error);
    void AwaitFarLineIdle();
    void CountOnTheWire(unsigned bytes);

    int m_Socket = -1;
    bool m_Telnet = false;
    int m_Error = 0;
    CTelnetCodec m_Codec;
    unsigned char m_Raw[RAW_SIZE] = {};
    size_t m_RawAt = 0;
    size_t m_RawLength = 0;
    // The far line's model, as the serial port keeps it, on the monotonic
    // clock in microseconds.
    long long m_LineBusyUntil = 0;
    long long m_LastWriteAt = 0;
    long long m_LastWriteBytes = 0;
};

#endif
