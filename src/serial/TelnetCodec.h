// The telnet layer of a serial server's port (RFC 854, RFC 2217), byte by
// byte and in fixed-size buffers: what comes in is split into the device's
// bytes and the server's commands, which are answered here; what goes out
// has its 0xFF bytes doubled.
#ifndef TORVI_TELNET_CODEC_H
#define TORVI_TELNET_CODEC_H

#include <cstddef>

namespace telnet {

constexpr unsigned char IAC = 255;
constexpr unsigned char DONT = 254;
constexpr unsigned char DO = 253;
constexpr unsigned char WONT = 252;
constexpr unsigned char WILL = 251;
constexpr unsigned char SB = 250;
constexpr unsigned char SE = 240;

constexpr unsigned char BINARY = 0;
constexpr unsigned char SUPPRESS_GO_AHEAD = 3;
constexpr unsigned char COM_PORT_OPTION = 44;

// COM-PORT-OPTION commands of the client; the server answers each with the
// same number plus SERVER_OFFSET.
constexpr unsigned char SET_BAUDRATE = 1;
constexpr unsigned char SET_DATASIZE = 2;
constexpr unsigned char SET_PARITY = 3;
constexpr unsigned char SET_STOPSIZE = 4;
constexpr unsigned char SET_CONTROL = 5;
constexpr unsigned char PURGE_DATA = 12;
constexpr unsigned char SERVER_OFFSET = 100;

// Writes `count` bytes of `data` into `out` with every 0xFF doubled; `out`
// holds 2 * count bytes. Answers the bytes written.
size_t Escape(const unsigned char* data, size_t count, unsigned char* out);

}  // namespace telnet

class CTelnetCodec {
public:
    // Room for the answers not yet sent; commands that do not fit are
    // dropped whole, so that a server that does not read cannot make it grow.
    static constexpr size_t REPLY_SIZE = 256;
    // The part of a sub-option that is kept; the rest is read and dropped.
    static constexpr size_t SUBOPTION_SIZE = 16;

    // Back to the state of a new connection.
    void Reset();

    // Takes one byte from the server. True when it is a byte of the device,
    // stored in `data`; false when it belongs to a telnet command.
    bool Take(unsigned char byte, unsigned char& data);

    // The client's opening: BINARY and SUPPRESS-GO-AHEAD both ways, and
    // COM-PORT-OPTION offered. Queued as replies are.
    void Offer();
    // Queues one COM-PORT-OPTION command with its value (escaped here).
    void Request(unsigned char command, const unsigned char* value, size_t length);

    const unsigned char* Replies() const { return m_Reply; }
    size_t ReplyLength() const { return m_ReplyLength; }
    // The first `count` bytes of the replies have been sent.
    void Sent(size_t count);

    // Whether the server took COM-PORT-OPTION, turned it down, or has not
    // said yet.
    bool ComPortAccepted() const { return m_Us[telnet::COM_PORT_OPTION] == YES; }
    bool ComPortRefused() const { return m_ComPortRefused; }
    // Whether the server has answered each kind of line setting: baud rate,
    // data size, parity, stop size, and at least one control request.
    bool LineSettingsAnswered() const { return m_Answered == ALL_LINE_SETTINGS; }

private:
    enum State : unsigned char { DATA, COMMAND, OPTION, SUB_OPTION, SUB_DATA, SUB_COMMAND };
    enum Side : unsigned char { NO, YES, WANT_YES };

    void Command(unsigned char byte);
    void Negotiate(unsigned char verb, unsigned char option);
    void HisOffer(unsigned char option, bool will);
    void OurOffer(unsigned char option, bool doIt);
    void SubOption();
    void Queue(const unsigned char* bytes, size_t length);
    void Queue3(unsigned char verb, unsigned char option);
    bool Wanted(unsigned char option, bool ours) const;

    State m_State = DATA;
    unsigned char m_Verb = 0;
    // Our side's and the server's side's state of each option.
    unsigned char m_Us[256] = {};
    unsigned char m_Him[256] = {};
    bool m_ComPortRefused = false;
    static constexpr unsigned ALL_LINE_SETTINGS = (1u << (telnet::SET_CONTROL + 1)) - 2;
    unsigned m_Answered = 0;
    unsigned char m_Sub[SUBOPTION_SIZE] = {};
    size_t m_SubLength = 0;
    unsigned char m_Reply[REPLY_SIZE] = {};
    size_t m_ReplyLength = 0;
};

#endif
