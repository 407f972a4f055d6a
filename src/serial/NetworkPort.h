// The line to a device behind a serial server: a TCP connection, raw or
// with telnet and COM-PORT-OPTION (RFC 2217), which sets the far line to the
// boot loader's 2400 baud, 8 data bits, no parity, one stop bit, no flow
// control, DTR and RTS on. Every wait is bounded; every buffer has a fixed
// size, whatever the server sends.
#ifndef TORVI_NETWORK_PORT_H
#define TORVI_NETWORK_PORT_H

#include <cstddef>

#include "serial/Line.h"
#include "serial/LineTime.h"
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

class CNetworkPort : public CLine {
public:
    CNetworkPort() = default;
    // A port still open when it goes drops its connection; only Close lets
    // the last bytes cross the far line first.
    ~CNetworkPort() override;
    CNetworkPort(const CNetworkPort&) = delete;
    CNetworkPort& operator=(const CNetworkPort&) = delete;

    // Connects and, for rfc2217://, sets up the far line. A server that does
    // not speak RFC 2217 fails where a file that is no terminal does, at the
    // settings.
    bool Open(const char* name, PortStep& failed) override;
    // Once the server has taken the last bytes and they could have crossed
    // the far line, closes the connection.
    void Close() override;
    // The far line's settings are the server's: there is nothing to put back.
    void PutLineBack() override {}
    bool IsOpen() const { return m_Socket >= 0; }

    // As a serial read with VTIME: returns as soon as a byte is there.
    int Read(char* buffer, unsigned count, long long milliseconds) override;
    // Writes all `count` bytes or fails; answers `count`.
    int Write(const char* buffer, unsigned count) override;
    // Each write hands its bytes to the socket whole: nothing waits here.
    bool Drain() override { return !Gone(); }
    // Drops the device's bytes that have arrived, as a terminal's new
    // settings do.
    void Timeout(unsigned tenths) override;
    // As Timeout, and the server drops what it holds from the device too
    // (PURGE-DATA).
    void DiscardInput() override;
    // rfc2217:// sets the far line's speed (SET-BAUDRATE) once the bytes
    // written could have crossed it. socket:// carries the bytes at the
    // server's own speed, which must be the boot loader's: it runs at 2400
    // baud only.
    bool SetSpeed(unsigned baud) override;

    // Whether the connection dropped in the middle of a run.
    bool Gone() const override { return m_Gone; }
    // The network's cause of the last failure, whatever the step.
    void DescribeFailure(char* reason, size_t size, PortStep step,
                         const char* device) const override;

private:
    static constexpr size_t RAW_SIZE = 512;

    NetworkCause OpenNamed();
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
    int TransferFailed(NetworkCause cause);
    void DropArrived();
    void AwaitFarLineIdle();

    int m_Socket = -1;
    bool m_Telnet = false;
    // The far line's speed as the port set it.
    unsigned m_Baud = 2400;
    NetworkName m_Name;
    // The last failure: its cause, and errno or the resolver's code behind it.
    NetworkCause m_Cause = NetworkCause::None;
    int m_Error = 0;
    bool m_Gone = false;
    CTelnetCodec m_Codec;
    unsigned char m_Raw[RAW_SIZE] = {};
    size_t m_RawAt = 0;
    size_t m_RawLength = 0;
    // The far line's model, from when the server has the bytes.
    CLineTime m_Wire;
};

#endif
