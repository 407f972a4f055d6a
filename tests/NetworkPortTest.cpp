// Devices behind a serial server: the console program flashes the emulator
// through ser2net on localhost, raw and with RFC 2217, and ends by itself
// with a reason when the server is missing, goes away or misbehaves.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "HexDecode.h"
#include "HexWriter.h"
#include "NetworkServers.h"
#include "Process.h"
#include "SettingsText.h"
#include "TempDir.h"
#include "serial/PosixSerial.h"

namespace {

const std::string PROGRAM = TORVIFLASH_PATH;
const unsigned PAGES = 6;

// Pages full of 0xFF, the telnet escape: one page wholly, then every third
// byte, so that most frames hold it and some hold it twice in a row.
std::vector<unsigned char> EscapeHeavyFirmware()
{
    std::vector<unsigned char> bytes(PAGES * 64);
    for (unsigned i = 0; i < bytes.size(); ++i)
        bytes[i] = (i < 64 || i % 3 == 0) ? 0xFF : (unsigned char)(i * 7 + 3);
    return bytes;
}

bool HaveTools()
{
    return !Ser2netPath().empty() && HaveSrecCat();
}

std::string ReportValue(const std::string& report, const std::string& key)
{
    size_t at = report.find(key + "=");
    if (at == std::string::npos)
        return std::string();
    size_t from = at + key.size() + 1;
    return report.substr(from, report.find('\n', from) - from);
}

// A run of the console program on `port` with the settings file: connect
// phase `connect` s, reply wait 1 s, 3 tries.
struct NetworkRun {
    TempDir dir;
    std::string hex;

    explicit NetworkRun(const std::string& port, int connect = 5)
    {
        hex = dir.Write("firmware.hex", IntelHex(EscapeHeavyFirmware()));
        dir.Write("TorviFl.ini", SettingsText(hex, port, connect, 1, 3));
    }
    ProcessResult Run() const { return RunProcess({PROGRAM}, dir.Path()); }
};

// The emulator's image holds the HEX file as srec_cat decodes it.
::testing::AssertionResult HoldsTheHexFile(const std::string& image, const std::string& hex)
{
    std::string expected = SrecCatImage(hex);
    if (expected.empty())
        return ::testing::AssertionFailure() << "srec_cat did not decode " << hex;
    if (image.size() < expected.size())
        return ::testing::AssertionFailure() << "the emulator wrote no image";
    for (size_t i = 0; i < expected.size(); ++i)
        if (image[i] != expected[i])
            return ::testing::AssertionFailure() << "byte " << i << " differs";
    return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Whole flashes through ser2net, which opens the emulator's line at 9600.

struct Accepter {
    const char* name;
    const char* accepter;
    const char* scheme;
    // The emulator's line at the end frame: the server's for a raw port,
    // the boot loader's for RFC 2217.
    const char* line;
    // A relay in between that adds this round trip.
    unsigned roundTripMs;
};

class ThroughSer2net : public ::testing::TestWithParam<Accepter> {};

TEST_P(ThroughSer2net, FlashesTheWholeImage)
{
    if (!HaveTools())
        GTEST_SKIP() << "ser2net or srec_cat is not installed";
    const Accepter& kind = GetParam();
    TempDir files;
    Emulator device({"--image", files.File("image.bin"), "--report", files.File("report.txt")});
    ASSERT_FALSE(device.Device().empty());
    Ser2net server(kind.accepter, device.Device(), "9600n81");
    ASSERT_TRUE(server.Listening());
    unsigned port = server.Port();
    std::unique_ptr<DelayRelay> relay;
    if (kind.roundTripMs > 0) {
        relay.reset(new DelayRelay(port, std::chrono::milliseconds(kind.roundTripMs / 2)));
        port = relay->Port();
    }

    NetworkRun run(std::string(kind.scheme) + "127.0.0.1:" + std::to_string(port));
    ProcessResult result = run.Run();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    ASSERT_TRUE(device.EndsAfterTheTransfer());
    EXPECT_TRUE(HoldsTheHexFile(files.Read("image.bin"), run.hex));
    EXPECT_EQ(ReportValue(files.Read("report.txt"), "end_frame_line"), kind.line);
}

INSTANTIATE_TEST_SUITE_P(
    Ser2net, ThroughSer2net,
    ::testing::Values(Accepter {"Raw", "tcp", "socket://", "9600 8N1", 0},
                      Accepter {"Rfc2217", "telnet(rfc2217),tcp", "rfc2217://", "2400 8N1", 0},
                      Accepter {"Rfc2217Behind100msRoundTrip", "telnet(rfc2217),tcp", "rfc2217://",
                                "2400 8N1", 100}),
    [](const ::testing::TestParamInfo<Accepter>& info) { return std::string(info.param.name); });

// Through the server too, an end frame that the device answers goes out
// again, and the run ends flashed once the device took it.
TEST(NetworkPort, AnAnsweredEndFrameGoesOutAgain)
{
    if (!HaveTools())
        GTEST_SKIP() << "ser2net or srec_cat is not installed";
    TempDir files;
    Emulator device({"--fault", "end:1:ck", "--image", files.File("image.bin"), "--report",
                     files.File("report.txt")});
    ASSERT_FALSE(device.Device().empty());
    Ser2net server("telnet(rfc2217),tcp", device.Device(), "9600n81");
    ASSERT_TRUE(server.Listening());

    NetworkRun run("rfc2217://127.0.0.1:" + std::to_string(server.Port()));
    ProcessResult result = run.Run();
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(device.EndsAfterTheTransfer());
    EXPECT_TRUE(HoldsTheHexFile(files.Read("image.bin"), run.hex));
    std::string report = files.Read("report.txt");
    EXPECT_EQ(ReportValue(report, "end_frames"), "2");
    EXPECT_EQ(ReportValue(report, "refused_end_frames"), "1");
}

// A line at another speed than 2400 8N1 gets a hint in the reason, beside
// the connect phase's "Timeout !": a raw serial server set to 9600, whose
// bytes reach the device garbled (so it never answers), and a device whose
// answer comes garbled.
TEST(NetworkPort, AWrongLineSpeedIsHinted)
{
    if (Ser2netPath().empty())
        GTEST_SKIP() << "ser2net is not installed";
    TempDir files;
    Emulator slow({"--wire-time", "--report", files.File("slow.txt")});
    Emulator garbled({"--answer-text", "\xF8\x80\xF8\xF0x"});
    ASSERT_FALSE(slow.Device().empty() || garbled.Device().empty());
    Ser2net server("tcp", slow.Device(), "9600n81");
    ASSERT_TRUE(server.Listening());
    const std::string raw = "socket://127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        const char* name;
        std::string port;
        std::string reason;
    } cases[] = {
        {"a raw server at 9600", raw,
         "TORVI Flash: nothing came from " + raw +
             ": a serial server named with socket:// keeps the line settings it was given, and "
             "its speed may differ from 2400 8N1 (ser2net: 2400n81); rfc2217:// sets them "
             "itself\n"},
        {"a garbled answer", garbled.Device(),
         " bytes came during the connect, but never \"TORVI\": the line's speed may differ "
         "from 2400 8N1 (a serial server set to another speed, say), or another program than "
         "the boot loader answers\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkRun run(c.port, 2);
        ProcessResult result = run.Run();
        EXPECT_EQ(result.status, 1) << result.out << result.err;
        EXPECT_NE(result.out.find("Timeout !\n"), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    }
    slow.EndsAfterTheTransfer(0);
    EXPECT_NE(ReportValue(files.Read("slow.txt"), "garbled_bytes"), "0") << files.Read("slow.txt");
}

// The server goes away in the middle of the transfer: the run ends within
// the try it was in, as for an unplugged adapter.
TEST(NetworkPort, ServerKilledMidRunEndsTheRunAtOnce)
{
    if (!HaveTools())
        GTEST_SKIP() << "ser2net or srec_cat is not installed";
    TempDir files;
    Emulator device({"--image", files.File("image.bin")});
    Ser2net server("telnet(rfc2217),tcp", device.Device(), "9600n81");
    ASSERT_TRUE(server.Listening());
    NetworkRun run("rfc2217://127.0.0.1:" + std::to_string(server.Port()));

    ChildProcess flasher;
    ASSERT_TRUE(flasher.Start({PROGRAM}, run.dir.Path()));
    flasher.CloseInput();  // RETURN, for the wait at the end
    // The line of page 0 ends when page 1 begins.
    std::string line;
    for (int lines = 0; lines < 100 && line.find("Sending Page 000") == std::string::npos; ++lines)
        line = flasher.ReadOutputLine();
    ASSERT_NE(line.find("flashed !"), std::string::npos) << line;
    server.Kill();
    auto killed = std::chrono::steady_clock::now();

    ASSERT_TRUE(flasher.WaitForExit(10));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    ProcessResult result = flasher.Wait();
    EXPECT_EQ(result.status, 1);
    // One try: the reply wait of 1 s and the pause after it, with room.
    EXPECT_LT(seconds, 3.0);
    EXPECT_NE(result.err.find("The connection to the serial server 127.0.0.1 dropped"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.out.find("Sending Page 002"), std::string::npos) << result.out;
}

// ---------------------------------------------------------------------------
// Ports that cannot be opened: exit 1 within seconds, with a reason.

struct Unreachable {
    const char* name;
    std::string port;
    const char* text;
    const char* reason;
};

class UnopenedPort : public ::testing::TestWithParam<Unreachable> {};

TEST_P(UnopenedPort, EndsWithItsReason)
{
    const Unreachable& kind = GetParam();
    NetworkRun run(kind.port);
    ProcessResult result = run.Run();
    EXPECT_EQ(result.status, 1);
    EXPECT_LT(result.seconds, 5.0);
    EXPECT_NE(result.err.find(std::string(kind.text) + kind.port), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(kind.reason), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Network, UnopenedPort,
    ::testing::Values(
        Unreachable {"Refused", "rfc2217://127.0.0.1:" + std::to_string(FreeLocalPort()),
                     "Could not open ", "127.0.0.1 refused the connection on port"},
        Unreachable {"RefusedRaw", "socket://127.0.0.1:" + std::to_string(FreeLocalPort()),
                     "Could not open ", "127.0.0.1 refused the connection on port"},
        Unreachable {"Unresolved", "socket://no-such-host.invalid:2217", "Could not open ",
                     "The host name no-such-host.invalid does not resolve"},
        Unreachable {"NoPort", "rfc2217://localhost", "Could not open ",
                     "is named rfc2217://HOST:PORT or socket://HOST:PORT"},
        Unreachable {"UnbracketedIpv6", "rfc2217://::1:2217", "Could not open ",
                     "an IPv6 address in brackets"}),
    [](const ::testing::TestParamInfo<Unreachable>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Servers that misbehave: the run ends by itself within the bounds of the
// port's set-up, and the flasher's memory stays what it is without them.

const unsigned char IAC = 255, WILL = 251, WONT = 252, DO = 253, DONT = 254, NOP = 241;
const unsigned char COM_PORT = 44;

bool SendAll(int connection, const std::vector<unsigned char>& bytes)
{
    return send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

void DropInput(int connection)
{
    char buffer[4096];
    while (recv(connection, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {}
}

// Sends `bytes` again and again until the client is gone.
ScriptedServer::Script Repeating(std::vector<unsigned char> bytes)
{
    return [bytes](int connection, const std::atomic<bool>& stopping) {
        std::vector<unsigned char> block;
        while (block.size() < 8192)
            block.insert(block.end(), bytes.begin(), bytes.end());
        while (!stopping && SendAll(connection, block))
            DropInput(connection);
    };
}

ScriptedServer::Script Silent()
{
    return [](int connection, const std::atomic<bool>& stopping) {
        char buffer[256];
        while (!stopping && recv(connection, buffer, sizeof buffer, 0) > 0) {}
    };
}

ScriptedServer::Script ClosingAfterTheOffer()
{
    return [](int connection, const std::atomic<bool>&) {
        char buffer[256];
        recv(connection, buffer, sizeof buffer, 0);
    };
}

// No to COM-PORT-OPTION at once, then nothing more.
ScriptedServer::Script RefusingTheComPortOption()
{
    return [](int connection, const std::atomic<bool>& stopping) {
        const std::vector<unsigned char> no = {IAC, DONT, COM_PORT};
        SendAll(connection, no);
        char buffer[256];
        while (!stopping && recv(connection, buffer, sizeof buffer, 0) > 0) {}
    };
}

std::vector<unsigned char> Garbage()
{
    std::vector<unsigned char> bytes;
    for (unsigned i = 0; i < 1000; ++i)
        bytes.push_back((unsigned char)((i * 131 + 17) % 255));  // never 0xFF
    return bytes;
}

// Yes to COM-PORT-OPTION, then NOPs without end: the port opens, and the
// connect phase finds no device.
std::vector<unsigned char> AgreesThenFloods()
{
    std::vector<unsigned char> bytes = {IAC, DO, COM_PORT};
    for (unsigned i = 0; i < 1000; ++i)
        bytes.insert(bytes.end(), {IAC, NOP});
    return bytes;
}

struct Hostile {
    const char* name;
    ScriptedServer::Script script;
    const char* text;
    const char* reason;
};

class HostileServer : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileServer, RunEndsByItselfWithBoundedMemory)
{
    const Hostile& kind = GetParam();
    ScriptedServer server(kind.script);
    std::string port = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    NetworkRun run(port, 2);
    ProcessResult result = run.Run();
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    // The set-up's bound of 3 s and the connect phase of 2 s, with room.
    EXPECT_LT(result.seconds, 8.0);
    EXPECT_NE((result.out + result.err).find(kind.text), std::string::npos)
        << result.out << result.err;
    EXPECT_NE(result.err.find(kind.reason), std::string::npos) << result.err;
    EXPECT_LT(result.maxResidentKb, 200 * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Network, HostileServer,
    ::testing::Values(Hostile {"FloodsCommands", Repeating({IAC, NOP}),
                               "Can't write port settings on", "does not speak RFC 2217"},
                      Hostile {"NegotiatesForEver",
                               Repeating({IAC, WILL, 1, IAC, WONT, 1, IAC, DO, 0, IAC, DONT, 0, IAC,
                                          DO, 24, IAC, DONT, 24}),
                               "Can't write port settings on", "does not speak RFC 2217"},
                      Hostile {"SendsGarbage", Repeating(Garbage()), "Can't write port settings on",
                               "does not speak RFC 2217"},
                      Hostile {"NeverSaysAWord", Silent(), "Can't write port settings on",
                               "does not speak RFC 2217"},
                      Hostile {"RefusesTheComPortOption", RefusingTheComPortOption(),
                               "Can't write port settings on", "refused COM-PORT-OPTION"},
                      Hostile {"ClosesDuringTheNegotiation", ClosingAfterTheOffer(),
                               "Could not open", "closed the connection while the port was set up"},
                      Hostile {"AgreesThenFloods", Repeating(AgreesThenFloods()), "Timeout !", ""}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The line's speed for the boot check: rfc2217:// asks the server for it
// with SET-BAUDRATE; socket:// runs at the server's speed, the boot
// loader's 2400 baud, and refuses any other.

// Says yes to COM-PORT-OPTION and keeps every byte the client sends.
struct RecordingServer {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<unsigned char> received;

    ScriptedServer::Script Script(bool telnet)
    {
        return [this, telnet](int connection, const std::atomic<bool>& stopping) {
            if (telnet)
                SendAll(connection, {IAC, DO, COM_PORT});
            unsigned char buffer[256];
            while (!stopping) {
                struct pollfd p = {connection, POLLIN, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                ssize_t got = recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    return;
                std::lock_guard<std::mutex> lock(mutex);
                received.insert(received.end(), buffer, buffer + got);
                arrived.notify_all();
            }
        };
    }

    // Whether `bytes` arrived within a few seconds.
    bool Holds(const std::vector<unsigned char>& bytes)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(5), [&] {
            return std::search(received.begin(), received.end(), bytes.begin(), bytes.end()) !=
                   received.end();
        });
    }
};

const unsigned char SB = 250, SE = 240, SET_BAUDRATE = 1;

TEST(NetworkPortSpeed, Rfc2217AsksTheServerForTheSpeed)
{
    RecordingServer recorder;
    ScriptedServer server(recorder.Script(true));
    CPosixSerial port;
    std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    ASSERT_TRUE(port.Open(&name[0]));
    EXPECT_TRUE(recorder.Holds({IAC, SB, COM_PORT, SET_BAUDRATE, 0, 0, 0x09, 0x60, IAC, SE}));
    EXPECT_TRUE(port.SetSpeed(115200));
    EXPECT_TRUE(recorder.Holds({IAC, SB, COM_PORT, SET_BAUDRATE, 0, 0x01, 0xC2, 0x00, IAC, SE}));
    EXPECT_FALSE(port.SetSpeed(2401));
    port.Close();
}

TEST(NetworkPortSpeed, ARawSocketRunsAtTheBootLoadersSpeedOnly)
{
    RecordingServer recorder;
    ScriptedServer server(recorder.Script(false));
    CPosixSerial port;
    std::string name = "socket://127.0.0.1:" + std::to_string(server.Port());
    ASSERT_TRUE(port.Open(&name[0]));
    EXPECT_FALSE(port.SetSpeed(9600));
    EXPECT_TRUE(port.SetSpeed(2400));
    port.Close();
}

// A port that goes while open drops its connection: the server sees it end.
TEST(NetworkPortLifetime, APortThatGoesOpenEndsItsConnection)
{
    std::promise<bool> ended;
    std::future<bool> end = ended.get_future();
    ScriptedServer server([&ended](int connection, const std::atomic<bool>& stopping) {
        while (!stopping) {
            struct pollfd wait = {connection, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0)
                continue;
            char byte;
            ssize_t got = read(connection, &byte, 1);
            if (got <= 0) {
                ended.set_value(got == 0);
                return;
            }
        }
        ended.set_value(false);
    });
    {
        CNetworkPort port;
        PortStep failed = PortStep::Open;
        std::string name = "socket://127.0.0.1:" + std::to_string(server.Port());
        ASSERT_TRUE(port.Open(name.c_str(), failed));
    }
    ASSERT_EQ(end.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(end.get());
}

}  // namespace
