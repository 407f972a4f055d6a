#include "serial/TelnetCodec.h"

#include <cstring>

using namespace telnet;

size_t telnet::Escape(const unsigned char* data, size_t count, unsigned char* out)
{
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        out[length++] = data[i];
        if (data[i] == IAC)
            out[length++] = IAC;
    }
    return length;
}

void CTelnetCodec::Reset()
{
    *this = CTelnetCodec();
}

bool CTelnetCodec::Take(unsigned char byte, unsigned char& data)
{
    switch (m_State) {
    case DATA:
        if (byte != IAC) {
            data = byte;
            return true;
        }
        m_State = COMMAND;
        return false;
    case COMMAND:
        if (byte == IAC) {
            m_State = DATA;
            data = byte;
            return true;
        }
        Command(byte);
        return false;
    case OPTION:
        m_State = DATA;
        Negotiate(m_Verb, byte);
        return false;
    case SUB_OPTION:
    case SUB_DATA:
        if (byte == IAC)
            m_State = SUB_COMMAND;
        else if (m_SubLength < SUBOPTION_SIZE)
            m_Sub[m_SubLength++] = byte;
        return false;
    case SUB_COMMAND:
        if (byte == IAC) {
            m_State = SUB_DATA;
            if (m_SubLength < SUBOPTION_SIZE)
                m_Sub[m_SubLength++] = byte;
        } else if (byte == SE) {
            m_State = DATA;
            SubOption();
        } else {
            // A command inside a sub-option ends it unread, as a lost SE.
            Command(byte);
        }
        return false;
    }
    return false;
}

// The byte after an IAC that is not a second IAC.
void CTelnetCodec::Command(unsigned char byte)
{
    m_State = DATA;
    if (byte >= WILL && byte <= DONT) {
        m_Verb = byte;
        m_State = OPTION;
    } else if (byte == SB) {
        m_SubLength = 0;
        m_State = SUB_OPTION;
    }
    // Every other command (NOP, GA, DM, a byte below SE) has nothing to do
    // with a serial line: it is dropped.
}

// Offers of the server (WILL, WONT) are about its side, requests (DO,
// DONT) about ours. An answer goes out only where the state changes, so
// that two peers cannot loop (RFC 854).
void CTelnetCodec::Negotiate(unsigned char verb, unsigned char option)
{
    if (verb == WILL || verb == WONT)
        HisOffer(option, verb == WILL);
    else
        OurOffer(option, verb == DO);
}

void CTelnetCodec::HisOffer(unsigned char option, bool will)
{
    unsigned char& side = m_Him[option];
    if (will) {
        if (side == NO) {
            bool wanted = Wanted(option, false);
            side = wanted ? YES : NO;
            Queue3(wanted ? DO : DONT, option);
        } else {
            side = YES;
        }
    } else {
        if (side == YES)
            Queue3(DONT, option);
        side = NO;
    }
}

void CTelnetCodec::OurOffer(unsigned char option, bool doIt)
{
    unsigned char& side = m_Us[option];
    if (doIt) {
        if (side == NO) {
            bool wanted = Wanted(option, true);
            side = wanted ? YES : NO;
            Queue3(wanted ? WILL : WONT, option);
        } else {
            side = YES;
        }
    } else {
        if (side == YES)
            Queue3(WONT, option);
        if (side == WANT_YES && option == COM_PORT_OPTION)
            m_ComPortRefused = true;
        side = NO;
    }
}

// BINARY and SUPPRESS-GO-AHEAD both ways; COM-PORT-OPTION only on our side,
// where RFC 2217 puts the client.
bool CTelnetCodec::Wanted(unsigned char option, bool ours) const
{
    return option == BINARY || option == SUPPRESS_GO_AHEAD || (ours && option == COM_PORT_OPTION);
}

// The server's answers to the line settings; its notifications of the
// line's and the modem's state say nothing the flasher needs.
void CTelnetCodec::SubOption()
{
    if (m_SubLength < 2 || m_Sub[0] != COM_PORT_OPTION)
        return;
    unsigned char command = m_Sub[1];
    if (command >= SERVER_OFFSET + SET_BAUDRATE && command <= SERVER_OFFSET + SET_CONTROL)
        m_Answered |= 1u << (command - SERVER_OFFSET);
}

void CTelnetCodec::Offer()
{
    Queue3(WILL, BINARY);
    Queue3(DO, BINARY);
    Queue3(WILL, SUPPRESS_GO_AHEAD);
    Queue3(DO, SUPPRESS_GO_AHEAD);
    Queue3(WILL, COM_PORT_OPTION);
    m_Us[BINARY] = m_Him[BINARY] = WANT_YES;
    m_Us[SUPPRESS_GO_AHEAD] = m_Him[SUPPRESS_GO_AHEAD] = WANT_YES;
    m_Us[COM_PORT_OPTION] = WANT_YES;
}

void CTelnetCodec::Request(unsigned char command, const unsigned char* value, size_t length)
{
    constexpr size_t MOST_VALUE = 4;
    unsigned char bytes[4 + 2 * MOST_VALUE + 2] = {IAC, SB, COM_PORT_OPTION, command};
    size_t used = 4;
    used += Escape(value, length < MOST_VALUE ? length : MOST_VALUE, bytes + used);
    bytes[used++] = IAC;
    bytes[used++] = SE;
    Queue(bytes, used);
}

void CTelnetCodec::Queue3(unsigned char verb, unsigned char option)
{
    const unsigned char bytes[3] = {IAC, verb, option};
    Queue(bytes, sizeof bytes);
}

void CTelnetCodec::Queue(const unsigned char* bytes, size_t length)
{
    if (length > REPLY_SIZE - m_ReplyLength)
        return;
    memcpy(m_Reply + m_ReplyLength, bytes, length);
    m_ReplyLength += length;
}

void CTelnetCodec::Sent(size_t count)
{
    if (count >= m_ReplyLength) {
        m_ReplyLength = 0;
        return;
    }
    memmove(m_Reply, m_Reply + count, m_ReplyLength - count);
    m_ReplyLength -= count;
}
