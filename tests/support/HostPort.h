// The host's end of the line in tests: the pty slave opened by path and set
// raw the way the flasher does, driven with plain POSIX calls.
#ifndef TORVI_TEST_HOST_PORT_H
#define TORVI_TEST_HOST_PORT_H

#include <chrono>
#include <string>
#include <vector>

#include "WireReference.h"

using HostClock = std::chrono::steady_clock;

// What one read() returned, stamped with the time it returned.
struct Piece {
    std::string bytes;
    HostClock::time_point at;
};

std::string Joined(const std::vector<Piece>& pieces);
// When the read that returned byte `index` of the pieces returned.
HostClock::time_point ArrivalOf(const std::vector<Piece>& pieces, std::size_t index);

// Waits that end on an event; only a broken emulator makes them run out.
constexpr std::chrono::milliseconds GENEROUS(5000);

class HostPort {
public:
    HostPort() = default;
    ~HostPort();
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    bool Open(const std::string& path);
    // Opens the slave and leaves its line settings as they are.
    bool OpenAsIs(const std::string& path);
    void Close();
    int Fd() const { return m_Fd; }

    bool Write(const Bytes& bytes);
    bool Write(const std::string& text) { return Write(ToBytes(text)); }
    // One write() call; returns its result, errno as left by it.
    long WriteOnce(const Bytes& bytes);
    // tcdrain(): returns once the kernel has passed on what was written (on
    // a real port to the UART or the adapter, which may still hold it).
    bool Drain();
    // Sets the host's side of the line to `baud` (2400, 9600 or 38400), 8
    // data bits, no parity and one stop bit, or two with `twoStopBits`, as
    // a host that puts other settings back does.
    bool SetLine(unsigned baud, bool twoStopBits = false);
    // The speed the host sends at: 2400, 9600 or 38400; 0 for any other or
    // when the settings cannot be read.
    unsigned Baud() const;

    // Reads until `count` bytes came or `timeout` passed; returns what came.
    std::string Read(std::size_t count, std::chrono::milliseconds timeout = GENEROUS);
    // Reads until `count` bytes came or `timeout` passed, one piece per read().
    std::vector<Piece> ReadPieces(std::size_t count, std::chrono::milliseconds timeout = GENEROUS);
    // Everything that comes within `window` (a lower bound on the wait).
    std::string ReadDuring(std::chrono::milliseconds window);
    // One poll() and one read() of at most `max` bytes, as the host does.
    std::string ReadOnce(std::size_t max, std::chrono::milliseconds timeout);
    // Waits until the line is hung up; returns the read() result then (0 at EOF).
    long WaitForHangup(std::chrono::milliseconds timeout = GENEROUS);

    // "Flash", then the answer; true when "TORVI" came back.
    bool Connect();

private:
    int m_Fd = -1;
};

#endif
