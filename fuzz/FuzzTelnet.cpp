// libFuzzer target for the telnet decoder of the ports behind a serial
// server: what a server sends, whatever it is, decodes without a crash, with
// the answers to the server in their fixed room.
//
// Each input is used twice. As the server's bytes themselves: decoded in one
// go and again in pieces whose sizes the input's first byte sets, with the
// answers taken out between pieces, both must give the device's bytes that a
// small reference reader of the same rules finds. As a script: pairs of
// bytes choose the device's bytes and telnet commands (negotiation,
// sub-options, IAC escapes) that a server would send between them; decoded,
// the wire must give exactly the device's bytes, each once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzFiles.h"
#include "serial/TelnetCodec.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Feeds `wire` to `codec` in pieces of `piece` bytes (0: all at once),
// sending part of the answers after each piece; answers the device's bytes.
Bytes Decode(CTelnetCodec& codec, const unsigned char* wire, size_t size, size_t piece)
{
    Bytes data;
    size_t step = piece == 0 ? size : piece;
    for (size_t at = 0; at < size; at += step) {
        size_t end = at + step < size ? at + step : size;
        for (size_t i = at; i < end; ++i) {
            unsigned char byte;
            if (codec.Take(wire[i], byte))
                data.push_back(byte);
        }
        Require(codec.ReplyLength() <= CTelnetCodec::REPLY_SIZE);
        codec.Sent(codec.ReplyLength() / 2);
    }
    return data;
}

// The rules, read straight off the bytes: IAC IAC is a 0xFF of the device;
// IAC and a verb take one option byte; IAC SB runs to IAC SE, and another
// IAC command inside it ends it as that command; any other IAC command is
// one byte.
Bytes Reference(const unsigned char* wire, size_t size)
{
    Bytes data;
    size_t at = 0;
    auto command = [&](unsigned char verb) {
        if (verb >= telnet::WILL && verb <= telnet::DONT) {
            ++at;  // the option
            return false;
        }
        return verb == telnet::SB;
    };
    bool inSub = false;
    while (at < size) {
        unsigned char byte = wire[at++];
        if (inSub) {
            if (byte != telnet::IAC || at >= size)
                continue;
            unsigned char next = wire[at++];
            if (next == telnet::SE)
                inSub = false;
            else if (next != telnet::IAC)
                inSub = command(next);
            continue;
        }
        if (byte != telnet::IAC) {
            data.push_back(byte);
            continue;
        }
        if (at >= size)
            break;
        unsigned char next = wire[at++];
        if (next == telnet::IAC)
            data.push_back(next);
        else
            inSub = command(next);
    }
    return data;
}

void CheckRawStream(const uint8_t* input, size_t size)
{
    if (size == 0)
        return;
    size_t piece = input[0] % 17;
    const unsigned char* wire = input + 1;
    size -= 1;
    CTelnetCodec whole;
    CTelnetCodec pieces;
    Bytes once = Decode(whole, wire, size, 0);
    Bytes split = Decode(pieces, wire, size, piece);
    Require(once == split);
    Require(once == Reference(wire, size));
}

void PushEscaped(Bytes& wire, unsigned char byte)
{
    wire.push_back(byte);
    if (byte == telnet::IAC)
        wire.push_back(telnet::IAC);
}

// One step of the script: the device's byte, or a command of the server.
void Step(unsigned char op, unsigned char argument, Bytes& wire, Bytes& data)
{
    switch (op % 6) {
    case 0:
    case 1:
        data.push_back(argument);
        PushEscaped(wire, argument);
        break;
    case 2:
        wire.insert(wire.end(),
                    {telnet::IAC, (unsigned char)(telnet::WILL + (op >> 3) % 4), argument});
        break;
    case 3: {
        // A sub-option of `op >> 3` bytes, its 0xFF escaped: COM-PORT-OPTION
        // answers and notifications among them.
        unsigned char option = argument == telnet::IAC ? telnet::COM_PORT_OPTION : argument;
        wire.insert(wire.end(), {telnet::IAC, telnet::SB, option});
        for (unsigned i = 0; i < unsigned(op >> 3); ++i)
            PushEscaped(wire, (unsigned char)(argument + i * 97));
        wire.insert(wire.end(), {telnet::IAC, telnet::SE});
        break;
    }
    case 4:
        // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA and a stray SE.
        wire.insert(wire.end(), {telnet::IAC, (unsigned char)(telnet::SE + argument % 10)});
        break;
    default:
        for (unsigned i = 0; i < unsigned(argument % 5); ++i) {
            data.push_back(telnet::IAC);
            PushEscaped(wire, telnet::IAC);
        }
        break;
    }
}

void CheckScript(const uint8_t* input, size_t size)
{
    Bytes wire, data;
    for (size_t at = 0; at + 1 < size; at += 2)
        Step(input[at], input[at + 1], wire, data);
    for (size_t piece : {size_t(0), size_t(1), size_t(size % 7 + 2)}) {
        CTelnetCodec codec;
        codec.Offer();
        Require(Decode(codec, wire.data(), wire.size(), piece) == data);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckRawStream(data, size);
    CheckScript(data, size);
    return 0;
}
