// The telnet layer of the ports behind a serial server: what the client
// answers to the server's negotiation, and how the names of such ports are
// taken apart. The decoding of the device's bytes is fuzzed
// (fuzz/FuzzTelnet.cpp); here are the answers, which the fuzzer cannot judge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/NetworkName.h"
#include "serial/TelnetCodec.h"

namespace {

using Bytes = std::vector<unsigned char>;
using namespace telnet;

// Telnet's option number for ECHO, which the client turns down: a server's WILL for it draws DONT.
const unsigned char ECHO_OPTION = 1;

// Feeds the server's bytes after the client's opening; answers what the
// client queued in reply to them.
Bytes AnswersTo(CTelnetCodec& codec, const Bytes& fromServer)
{
    // The opening is queued and at once marked as sent, so the queue holds nothing but the replies
    // to `fromServer` when it is read. Without this the client's own offers would head the
    // returned bytes and no expected answer would match.
    codec.Offer();
    codec.Sent(codec.ReplyLength());
    for (unsigned char byte : fromServer) {
        unsigned char data;
        // `Take` returns true when it hands out a data byte, so `fromServer` may hold telnet
        // commands only; a plain byte among them fails the test.
        EXPECT_FALSE(codec.Take(byte, data)) << "a command byte came out as data";
    }
    return Bytes(codec.Replies(), codec.Replies() + codec.ReplyLength());
}

// One exchange and the state it leaves. The two flags are not opposites: both stay false until the
// server answers the client's own com port offer with DO or DONT, and a WILL from the server
// settles neither.
struct Negotiation {
    const char* name;
    Bytes fromServer;
    Bytes answers;
    bool comPortAccepted;
    bool comPortRefused;
};

class ServerNegotiation : public ::testing::TestWithParam<Negotiation> {};

TEST_P(ServerNegotiation, IsAnsweredOncePerChange)
{
    const Negotiation& kind = GetParam();
    CTelnetCodec codec;
    EXPECT_EQ(AnswersTo(codec, kind.fromServer), kind.answers);
    EXPECT_EQ(codec.ComPortAccepted(), kind.comPortAccepted);
    EXPECT_EQ(codec.ComPortRefused(), kind.comPortRefused);
}

// `ToggledBinary` traced: the first DO agrees to what the opening offered and the second repeats
// it, so both go unanswered; the first DONT draws WONT, its repeat nothing, and the last DO draws
// WILL. Five requests, two answers. The closing lambda makes each `name` part of a test's name, so
// names must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Telnet, ServerNegotiation,
    ::testing::Values(
        // ser2net's opening: its offers and its yes to ours need no answer
        // but the refusal of ECHO.
        Negotiation {"Ser2netOpening",
                     {IAC, WILL, SUPPRESS_GO_AHEAD, IAC, DO, SUPPRESS_GO_AHEAD, IAC, WILL,
                      ECHO_OPTION, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COM_PORT_OPTION},
                     {IAC, DONT, ECHO_OPTION},
                     true,
                     false},
        Negotiation {"NoToComPort", {IAC, DONT, COM_PORT_OPTION}, {}, false, true},
        Negotiation {"UnknownRequestsRefused",
                     {IAC, DO, 24, IAC, WILL, 31},
                     {IAC, WONT, 24, IAC, DONT, 31},
                     false,
                     false},
        // Taken back and asked again: each change is answered, a repeat is not.
        Negotiation {"ToggledBinary",
                     {IAC, DO, BINARY, IAC, DO, BINARY, IAC, DONT, BINARY, IAC, DONT, BINARY, IAC,
                      DO, BINARY},
                     {IAC, WONT, BINARY, IAC, WILL, BINARY},
                     false,
                     false},
        Negotiation {"ComPortOfferedByTheServerRefused",
                     {IAC, WILL, COM_PORT_OPTION},
                     {IAC, DONT, COM_PORT_OPTION},
                     false,
                     false}),
    [](const ::testing::TestParamInfo<Negotiation>& info) { return std::string(info.param.name); });

TEST(TelnetCodec, LineSettingsCountOnceEachKindIsAnswered)
{
    CTelnetCodec codec;
    Bytes answers;
    // Baud rate 2400, data size, parity and stop size, then one control.
    const Bytes kinds[] = {{101, 0, 0, 9, 0x60}, {102, 8}, {103, 1}, {104, 1}, {105, 1}};
    // The check stands before each answer is fed, so it sees false after none to four kinds, and
    // only the fifth may turn it true. The baud rate is four bytes, high byte first: 9 * 256 +
    // 0x60 = 2400.
    for (const Bytes& answer : kinds) {
        EXPECT_FALSE(codec.LineSettingsAnswered());
        Bytes wire = {IAC, SB, COM_PORT_OPTION};
        wire.insert(wire.end(), answer.begin(), answer.end());
        wire.insert(wire.end(), {IAC, SE});
        // What counts here is the state kept in the one codec across the calls, not the replies.
        AnswersTo(codec, wire);
    }
    EXPECT_TRUE(codec.LineSettingsAnswered());
}

// The requests run through options 100 to 199 ten times, and nothing is marked as sent, so
// refusals pile up against the queue's limit. `Offer` is not called, as its commands would break
// the check that each reply is a WONT.
TEST(TelnetCodec, RepliesThatDoNotFitAreDroppedWhole)
{
    CTelnetCodec codec;
    Bytes flood;
    for (unsigned i = 0; i < 1000; ++i)
        flood.insert(flood.end(), {IAC, DO, (unsigned char)(100 + i % 100)});
    for (unsigned char byte : flood) {
        unsigned char data;
        codec.Take(byte, data);
    }
    ASSERT_LE(codec.ReplyLength(), CTelnetCodec::REPLY_SIZE);
    // Each refusal is three bytes, so a remainder would mean one was cut short, and the server
    // would take the next byte sent for the missing option.
    EXPECT_EQ(codec.ReplyLength() % 3, 0u);
    for (size_t at = 0; at < codec.ReplyLength(); at += 3)
        EXPECT_EQ(Bytes(codec.Replies() + at, codec.Replies() + at + 2), (Bytes {IAC, WONT}));
}

TEST(TelnetCodec, EscapeDoublesEveryIac)
{
    const Bytes data = {0x00, IAC, IAC, 0x41, IAC};
    // The worst case is every byte an IAC, which doubles the length; these five bytes with three
    // IACs become eight.
    unsigned char out[2 * 5];
    size_t length = Escape(data.data(), data.size(), out);
    EXPECT_EQ(Bytes(out, out + length), (Bytes {0x00, IAC, IAC, IAC, IAC, 0x41, IAC, IAC}));
}

// ---------------------------------------------------------------------------

struct Name {
    const char* text;
    NameKind kind;
    // This and the two fields below are compared for `NameKind::Network` alone; in other rows they
    // are fillers.
    NetworkScheme scheme;
    const char* host;
    const char* service;
};

class PortName : public ::testing::TestWithParam<Name> {};

TEST_P(PortName, IsTakenApart)
{
    const Name& name = GetParam();
    NetworkName parsed;
    ASSERT_EQ(ParseNetworkName(name.text, parsed), name.kind) << name.text;
    if (name.kind != NameKind::Network)
        return;
    EXPECT_EQ(parsed.scheme, name.scheme);
    EXPECT_STREQ(parsed.host, name.host);
    EXPECT_STREQ(parsed.service, name.service);
}

const NetworkScheme RFC = NetworkScheme::Rfc2217;
const NetworkScheme RAW = NetworkScheme::Raw;

// The scheme matches in either case, but without "://" the text is a device's name. Ports run from
// 1 to 65535 and lose leading zeros, so "007" gives "7". An IPv6 address needs brackets, which are
// stripped from the host, since in "::1:80" the port could not be told from the address.
INSTANTIATE_TEST_SUITE_P(
    Names, PortName,
    ::testing::Values(Name {"/dev/ttyUSB0", NameKind::Device, RAW, "", ""},
                      Name {"rfc2217", NameKind::Device, RAW, "", ""},
                      Name {"rfc2217://labhost:3001", NameKind::Network, RFC, "labhost", "3001"},
                      Name {"RFC2217://10.0.0.7:2217", NameKind::Network, RFC, "10.0.0.7", "2217"},
                      Name {"socket://[fe80::1%eth0]:4000", NameKind::Network, RAW, "fe80::1%eth0",
                            "4000"},
                      Name {"socket://[::1]:65535", NameKind::Network, RAW, "::1", "65535"},
                      Name {"socket://host:007", NameKind::Network, RAW, "host", "7"},
                      Name {"socket://host:0", NameKind::Malformed, RAW, "", ""},
                      Name {"socket://host:65536", NameKind::Malformed, RAW, "", ""},
                      Name {"socket://host:80x", NameKind::Malformed, RAW, "", ""},
                      Name {"socket://:80", NameKind::Malformed, RAW, "", ""},
                      Name {"socket://[::1]80", NameKind::Malformed, RAW, "", ""},
                      Name {"rfc2217://::1:80", NameKind::Malformed, RAW, "", ""},
                      Name {"rfc2217://host/:80", NameKind::Malformed, RAW, "", ""},
                      Name {"rfc2217://", NameKind::Malformed, RAW, "", ""}));

}  // namespace
