// The torvi-sim program run as a process: its command line, its output
// files and how it ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "HexWriter.h"
#include "HostPort.h"
#include "Process.h"
#include "SideBySide.h"
#include "TempDir.h"
#include "WireReference.h"

#ifndef TORVI_SIM_PATH
#error "TORVI_SIM_PATH must name the torvi-sim binary"
#endif

namespace {

using std::chrono::milliseconds;

// Starts the simulator binary as a child process and checks what can be seen from outside: its
// output streams, exit status, pty and files. Tests that talk to it go through Program: Start()
// spawns it and opens the line it names, the host port sends the connect text and frames, and
// Wait() collects the exit status. Reports are read only after Wait(), once the process has ended.
// Tests of the command line use RunToEnd() instead and opens no line. Exit status 0 stands for a
// normal end, 1 for a failed setup and 2 for a refused command line.
const std::string PROGRAM = TORVI_SIM_PATH;

// Reads in binary, so "\r\n" and 0xFF bytes compare as they were written. A file that cannot be
// opened gives "", and a missing output then shows up as a failed comparison in the caller.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// readlink() puts no terminator after the target, so the string is built from the returned length.
// On failure that length is -1, and the n > 0 test has to come before the cast to an unsigned
// size.
bool IsLinkTo(const std::string& link, const std::string& target)
{
    char buffer[256] = {};
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    return n > 0 && target == std::string(buffer, static_cast<std::size_t>(n));
}

// lstat() looks at the link itself. stat() would follow it, and a link left behind to a pty that
// is gone would count as not existing.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// `status` as Process.h gives it: the exit status, or -1 after a signal.
bool ExitedWith(int status, int code)
{
    return status >= 0 && status == code;
}

// Runs the program to its end; its exit status.
int RunToEnd(std::vector<std::string> arguments, std::string* out, std::string* err)
{
    // Callers pass the options only; the binary's path has to stand in front of them.
    arguments.insert(arguments.begin(), PROGRAM);
    ProcessResult result = RunProcess(arguments, "/");
    *out = result.out;
    *err = result.err;
    return result.status;
}

// Starts the program and opens the line it prints.
struct Program {
    // False when the child does not start, prints no line, or prints one that the host port cannot
    // open. Tests assert on it, since the rest of a test needs the open line.
    bool Start(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), PROGRAM);
        if (!child.Start(arguments, "/"))
            return false;
        // The pty's name differs from run to run, so the printed line is how a test learns it. It
        // is kept in `path` for tests that close the host and open it again.
        path = child.ReadOutputLine();
        return !path.empty() && host.Open(path);
    }
    // Reads two characters, the length of "OK", "CK" and "ER"; longer replies such as "XOK" need
    // host.Read() with their own length. The text for a failed write equals none of the replies,
    // so the caller's comparison fails and prints it.
    std::string Send(const Bytes& frame)
    {
        return host.Write(frame) ? host.Read(2) : "write failed";
    }
    // Waits for the program to end by itself; its exit status, or -2 when
    // it did not within GENEROUS (it is killed then).
    int Wait()
    {
        // A plain wait would hang the whole test run on a program that never ends, so the wait has
        // a limit, passed as seconds in a double.
        const bool ended = child.WaitForExit(std::chrono::duration<double>(GENEROUS).count());
        if (!ended)
            child.Signal(SIGKILL);
        // Needed after a kill as well: it collects the status and the standard error. The status
        // of a killed child is replaced by -2 below, which keeps a timeout apart from the -1 of a
        // program that died from a signal by itself.
        ProcessResult result = child.Wait();
        err = result.err;
        return ended ? result.status : -2;
    }

    ChildProcess child;
    std::string path;
    HostPort host;
    std::string err;  // its standard error, once Wait() returned
};

// One transfer with all output options together. The expected image and hex text are built here
// from the page data, independently of the simulator, and compared byte for byte.
TEST(SimProgram, WritesImageHexAndReportAtTheEndFrame)
{
    TempDir dir;
    const std::string image = dir.File("image.bin");
    const std::string hex = dir.File("image.hex");
    const std::string report = dir.File("report.txt");
    const std::string link = dir.File("ttyTORVI");
    Program program;
    ASSERT_TRUE(
        program.Start({"--image", image, "--hex", hex, "--report", report, "--link", link}));
    // rfind() with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(program.path.rfind("/dev/pts/", 0), 0u) << program.path;
    EXPECT_TRUE(IsLinkTo(link, program.path));
    ASSERT_TRUE(program.host.Connect());
    // The first two pages and the last one: page 143 starts at 143 * 64 = 9152 and ends with the
    // image, so the gap between 1 and 143 has to stay erased.
    const unsigned pages[] = {0, 1, 143};
    for (unsigned page : pages)
        ASSERT_EQ(program.Send(Frame(page)), "OK");
    ASSERT_TRUE(program.host.Write(EndFrame()));
    const int status = program.Wait();
    EXPECT_TRUE(ExitedWith(status, 0)) << status << " " << program.err;

    // Starts out as erased flash, all 0xFF; the pages sent are then copied over it.
    std::string expectedImage(IMAGE_BYTES, '\xFF');
    std::string expectedHex;
    for (unsigned page : pages) {
        const Bytes data = PageData(page);
        std::copy(data.begin(), data.end(), expectedImage.begin() + page * 64);
        // Four records of 16 bytes for each page: page 1 gives addresses 64, 80, 96 and 112. The
        // erased pages between 1 and 143 get no records, so the file holds twelve data records and
        // the end record.
        for (unsigned offset = 0; offset < 64; offset += 16)
            expectedHex += HexRecord(page * 64 + offset, 0x00, &data[offset], 16);
    }
    // The end-of-file record of Intel HEX: no data, address 0, type 01, checksum FF.
    expectedHex += ":00000001FF\r\n";
    EXPECT_EQ(ReadFile(image), expectedImage);
    EXPECT_EQ(ReadFile(hex), expectedHex);
    const std::string counters = ReadFile(report);
    // Three page frames and the end frame make 4 frames, but only 3 replies, as the end frame gets
    // none and the "TORVI" answer is not counted as one. The newline in each text keeps "frames=4"
    // from matching a longer number such as 40.
    for (const char* line : {"connect_requests=1\n", "frames=4\n", "page_frames=3\n",
                             "end_frames=1\n", "pages_received=3\n", "replies_sent=3\n"}) {
        EXPECT_NE(counters.find(line), std::string::npos) << line << " in\n" << counters;
    }
    // The link was there while the program ran and has to go with it, or it would name a pty that
    // no longer exists.
    EXPECT_FALSE(Exists(link));
}

// Exit status 0 shows that the signal was handled: a process killed by it would give -1. The
// report is still written, but the image depends on an end frame.
TEST(SimProgram, StopsCleanlyOnSignals)
{
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string report = dir.File("report.txt");
        const std::string link = dir.File("ttyTORVI");
        const std::string image = dir.File("image.bin");
        Program program;
        ASSERT_TRUE(program.Start({"--report", report, "--link", link, "--image", image}));
        ASSERT_TRUE(program.host.Connect());
        // Sent only after the connect was answered, so the program is known to be serving the line
        // and has one request to report.
        ASSERT_TRUE(program.child.Signal(signal));
        const int status = program.Wait();
        EXPECT_TRUE(ExitedWith(status, 0)) << status;
        const std::string counters = ReadFile(report);
        EXPECT_NE(counters.find("connect_requests=1\n"), std::string::npos) << counters;
        EXPECT_NE(counters.find("end_frames=0\n"), std::string::npos) << counters;
        EXPECT_FALSE(Exists(link));
        EXPECT_FALSE(Exists(image)) << "no end frame, no image";
    }
}

// Both transfers write page 5 with different data, so the image shows which of them was stored
// last. The host closes and reopens the same path in between, as two separate runs of a flasher
// would.
TEST(SimProgram, KeepRunningServesTheNextTransfer)
{
    TempDir dir;
    const std::string image = dir.File("image.bin");
    const std::string report = dir.File("report.txt");
    Program program;
    ASSERT_TRUE(program.Start({"--keep-running", "--image", image, "--report", report}));
    for (unsigned seed : {1u, 2u}) {
        ASSERT_TRUE(program.host.Connect()) << "transfer " << seed;
        ASSERT_EQ(program.Send(Frame(5, PageData(5, seed))), "OK");
        ASSERT_TRUE(program.host.Write(EndFrame()));
        program.host.Close();
        ASSERT_TRUE(program.host.Open(program.path));
    }
    // Answered again: the second end frame was handled and its image written.
    ASSERT_TRUE(program.host.Connect());
    const Bytes data = PageData(5, 2);
    // Page 5 is bytes 320 to 383 of the image. It has to hold the data of seed 2, not that of the
    // first transfer.
    EXPECT_EQ(ReadFile(image).substr(5 * 64, 64), std::string(data.begin(), data.end()));
    // With --keep-running an end frame does not end the program, so the test has to stop it before
    // it can read the report.
    ASSERT_TRUE(program.child.Signal(SIGTERM));
    EXPECT_TRUE(ExitedWith(program.Wait(), 0));
    const std::string counters = ReadFile(report);
    EXPECT_NE(counters.find("end_frames=2\n"), std::string::npos) << counters;
    // The report's counters run on over transfers: one connect for each of the two, and the third
    // one above.
    EXPECT_NE(counters.find("connect_requests=3\n"), std::string::npos) << counters;
}

// The key=value lines of a report file.
std::map<std::string, std::string> ReportValues(const std::string& text)
{
    // A line is split at its first '=', so a value may contain more of them. Lines without one are
    // skipped, and a repeated key keeps its last value.
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Its counters: the values that are numbers.
std::map<std::string, unsigned long> Counters(const std::string& text)
{
    std::map<std::string, unsigned long> counters;
    for (const auto& [key, value] : ReportValues(text)) {
        // Only values made up of digits pass, so stoul() never sees text it would throw on. A list
        // that happens to be one number, such as accepted_pages=0, is kept as well.
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
            counters[key] = std::stoul(value);
    }
    return counters;
}

using CounterCheck = std::function<void(std::map<std::string, unsigned long>&)>;

// One run of the program with its own options. `arguments` must not be empty, as the trace message
// uses its first and last element.
struct DeliveryOptionCase {
    std::vector<std::string> arguments;
    std::vector<unsigned> pages;  // their frames in one write, after the connect
    // All replies in one string, in order; its length is also the number of bytes the test reads.
    const char* replies;
    milliseconds atLeast;  // from that write to the last reply byte
    // Gets the map as non-const because operator[] inserts a key that is missing, with the value
    // 0.
    CounterCheck check;
};

TEST(SimProgram, DeliveryAndBusyOptionsTakeEffect)
{
    // The lower bounds follow from the replies: "OK" has one gap between its two bytes, so
    // --byte-gap 60 needs 60 ms. Two queued frames at --late 300 are answered one after the other,
    // which takes 2 * 300 = 600 ms.
    const DeliveryOptionCase cases[] = {
        // "TORVI" and "OK": seven bytes, each in a write of its own.
        {{"--bytewise"},
         {0},
         "OK",
         milliseconds(4),
         [](auto& n) {
             EXPECT_EQ(n["bytes_to_host"], 7u);
             EXPECT_EQ(n["writes_to_host"], 7u);
         }},
        {{"--byte-gap", "60"},
         {0},
         "OK",
         milliseconds(60),
         [](auto& n) { EXPECT_EQ(n["writes_to_host"], 7u); }},
        // Each text spans 4 ms and 1 ms: one or two ticks of 300 ms each.
        {{"--chunks=300", "--byte-gap", "1"},
         {0},
         "OK",
         milliseconds(0),
         [](auto& n) {
             EXPECT_EQ(n["bytes_to_host"], 7u);
             // Two texts, "TORVI" and "OK", with at most two writes each.
             EXPECT_LE(n["writes_to_host"], 4u);
         }},
        {{"--late", "300", "--busy", "queue"},
         {1, 2},
         "OKOK",
         milliseconds(600),
         [](auto& n) {
             // The first frame is being answered when the second arrives, so just the second one
             // waits.
             EXPECT_EQ(n["queued_frames"], 1u);
             EXPECT_EQ(n["pages_received"], 2u);
         }},
        {{"--late", "1000", "--busy=drop"},
         {1, 2},
         "OK",
         milliseconds(1000),
         [](auto& n) {
             // A dropped frame still counts as a frame seen on the line, but its page is not
             // stored and gets no reply.
             EXPECT_EQ(n["dropped_frames"], 1u);
             EXPECT_EQ(n["frames"], 3u) << "two page frames and the end frame";
             EXPECT_EQ(n["pages_received"], 1u);
         }},
    };
    // The lambda captures nothing and makes its own directory, program and line, so no case can
    // touch another's files or counters.
    EachSideBySide(cases, [](const DeliveryOptionCase& c) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
        TempDir dir;
        const std::string report = dir.File("report.txt");
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"--report", report});
        Program program;
        ASSERT_TRUE(program.Start(arguments));
        ASSERT_TRUE(program.host.Connect());
        std::vector<Bytes> frames;
        for (unsigned page : c.pages)
            frames.push_back(Frame(page));
        // Taken before the write and after the connect: the time for "TORVI" is left out, and a
        // slow machine can only lengthen the span, never break the lower bound.
        const auto sent = std::chrono::steady_clock::now();
        // One write for all frames, so that the second is there while the device is still busy
        // with the first. Sent one by one after each reply, nothing would be queued or dropped.
        ASSERT_TRUE(program.host.Write(Join(frames)));
        EXPECT_EQ(program.host.Read(std::strlen(c.replies)), c.replies);
        EXPECT_GE(std::chrono::steady_clock::now() - sent, c.atLeast);
        ASSERT_TRUE(program.host.Write(EndFrame()));
        // The host's run ends: the emulator, which keeps the line while the
        // host may still listen for a reply, ends with it.
        program.host.Close();
        EXPECT_TRUE(ExitedWith(program.Wait(), 0)) << program.err;
        std::map<std::string, unsigned long> counters = Counters(ReadFile(report));
        c.check(counters);
    });
}

// The device of a run that must not end in a false success: every reply
// half a second late and in turn (the second frame, written with the first,
// waits in the queue), page 1 rejected once. Its report and image hold
// exactly the pages it answered "OK".
TEST(SimProgram, ReportAndImageTellThePagesABusyDeviceAccepted)
{
    // The order of the checks matters: replies first, then the exit, then the files, which are
    // compared with the replies the host saw.
    TempDir dir;
    const std::string image = dir.File("image.bin");
    const std::string report = dir.File("report.txt");
    Program program;
    // The fault rule reads page 1, try 1, reply "CK".
    ASSERT_TRUE(program.Start({"--late", "500", "--busy", "queue", "--fault", "1:1:ck", "--image",
                               image, "--report", report}));
    ASSERT_TRUE(program.host.Connect());
    ASSERT_TRUE(program.host.Write(Join({Frame(0), Frame(1)})));
    EXPECT_EQ(program.host.Read(4, std::chrono::seconds(20)), "OKCK");
    // The host ends the transfer although page 1 was rejected, and the program still exits with 0.
    // Only the report and the image tell that a page is missing.
    ASSERT_TRUE(program.host.Write(EndFrame()));
    program.host.Close();
    EXPECT_TRUE(ExitedWith(program.Wait(), 0)) << program.err;

    std::map<std::string, std::string> values = ReportValues(ReadFile(report));
    // A list of page numbers, not a count: page 0 was accepted.
    EXPECT_EQ(values["accepted_pages"], "0");
    EXPECT_EQ(values["queued_frames"], "1");
    EXPECT_EQ(values["end_frames"], "1");
    const std::string received = ReadFile(image);
    // Asserted before the substr() calls, which throw when their start lies beyond the end of a
    // short or missing image.
    ASSERT_EQ(received.size(), IMAGE_BYTES);
    const Bytes page0 = PageData(0);
    EXPECT_EQ(received.substr(0, 64), std::string(page0.begin(), page0.end()));
    EXPECT_EQ(received.substr(64, 64), std::string(64, '\xFF')) << "page 1 was never accepted";
}

// One kind of fault and what the host reads because of it.
struct FaultOptionCase {
    const char* kind;
    const char* reply;  // to try 1 of page 0; "" = none
};

TEST(SimProgram, FaultOptionKinds)
{
    const FaultOptionCase cases[] = {
        {"ck", "CK"},    {"er", "ER"},     {"junk", "XY"},
        {"silent", ""},  {"none", ""},  // the older name of silent
        {"split", "OK"}, {"noisy", "XOK"},
    };
    EachSideBySide(cases, [](const FaultOptionCase& c) {
        SCOPED_TRACE(c.kind);
        Program program;
        // Two rules at once, in both spellings of the option. The second one is the same in each
        // case and shows that rules for different pages do not disturb each other.
        ASSERT_TRUE(program.Start({"--fault", std::string("0:1:") + c.kind, "--fault=1:2:er"}));
        ASSERT_TRUE(program.host.Connect());
        ASSERT_TRUE(program.host.Write(Frame(0)));
        if (*c.reply != '\0') {
            EXPECT_EQ(program.host.Read(std::strlen(c.reply)), c.reply);
        } else {
            // With no reply there is no length to wait for, so the test listens for a fixed time
            // and expects nothing.
            EXPECT_EQ(program.host.ReadDuring(milliseconds(300)), "");
        }
        // Try 2 of page 0 matches no rule and is answered normally, even where try 1 was already
        // accepted. Tries count per page: the next frame is try 1 of page 1, and the one after it
        // is try 2, which the second rule answers with "ER".
        EXPECT_EQ(program.Send(Frame(0)), "OK");
        EXPECT_EQ(program.Send(Frame(1)), "OK");
        EXPECT_EQ(program.Send(Frame(1)), "ER");
    });
}

TEST(SimProgram, AnswerOptions)
{
    Program program;
    ASSERT_TRUE(program.Start({"--answer-on", "2", "--answer-text", "HELLO"}));
    // Written directly, as the first of the two requests is meant to stay unanswered and the text
    // that comes later is not "TORVI".
    ASSERT_TRUE(program.host.Write(std::string("Flash")));
    EXPECT_EQ(program.host.ReadDuring(milliseconds(200)), "");
    ASSERT_TRUE(program.host.Write(std::string("Flash")));
    EXPECT_EQ(program.host.Read(5), "HELLO");
}

// The program ends without an end frame or a signal. The reply to page 0 still arrives before the
// line hangs up, and the exit status is 0, as this end was asked for.
TEST(SimProgram, VanishAfterClosesTheLineAndExits)
{
    Program program;
    ASSERT_TRUE(program.Start({"--vanish-after", "0"}));
    ASSERT_TRUE(program.host.Connect());
    EXPECT_EQ(program.Send(Frame(0)), "OK");
    EXPECT_EQ(program.host.WaitForHangup(), 0);
    EXPECT_TRUE(ExitedWith(program.Wait(), 0));
}

// --help and --version answer on stdout and exit 0, as a packager's and a
// script's checks expect.
TEST(SimProgram, HelpAndVersionGoToStdout)
{
    struct Case {
        const char* option;
        std::vector<const char*> mentions;
    } cases[] = {
        {"--help",
         {"Usage: torvi-sim", "--fault PAGE:TRY:KIND", "silent (no reply)", "--fault end:TRY:KIND",
          "--version"}},
        {"--version", {"torvi-sim (TORVI Flash) "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        std::string out;
        std::string err;
        EXPECT_TRUE(ExitedWith(RunToEnd({c.option}, &out, &err), 0));
        for (const char* part : c.mentions)
            EXPECT_NE(out.find(part), std::string::npos) << out;
        EXPECT_EQ(err, "");
    }
}

// A refused command line and a part of the message it has to give on standard error.
struct BadLineCase {
    std::vector<std::string> arguments;
    const char* mentions;
};

TEST(SimProgram, BadCommandLinesAreRefused)
{
    // Numbers are tried below and above what an option takes, and with trailing text: --byte-gap
    // refuses 0, 10001 and 4.2, while 1 and 60 work in the tests above. For --vanish-after, 144 is
    // one past the last page, 143.
    const BadLineCase cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"--late"}, "needs a value"},
        {{"--late", "-5"}, "--late"},
        {{"--late", "12ms"}, "--late"},
        {{"--answer-on", "0"}, "--answer-on"},
        {{"--fault", "1:0:ck"}, "--fault"},
        {{"--fault", "1:1:zz"}, "--fault"},
        {{"--fault", "1:1"}, "--fault"},
        {{"--fault", "256:1:ck"}, "--fault"},
        {{"--fault", "end:1:junk"}, "--fault"},
        {{"--fault", "end:0:ck"}, "--fault"},
        {{"--fault", "END:1:ck"}, "--fault"},
        {{"--vanish-after", "144"}, "--vanish-after"},
        {{"--never-answer", "--answer-on", "2"}, "exclude each other"},
        {{"--wire-time=yes"}, "takes no value"},
        {{"--bytewise=1"}, "takes no value"},
        {{"--byte-gap", "0"}, "--byte-gap"},
        {{"--byte-gap", "10001"}, "--byte-gap"},
        {{"--byte-gap", "4.2"}, "--byte-gap"},
        {{"--byte-gap"}, "needs a value"},
        {{"--bytewise", "--byte-gap", "5"}, "exclude each other"},
        {{"--chunks", "0"}, "--chunks"},
        {{"--chunks", "1001"}, "--chunks"},
        {{"--chunks", "16ms"}, "--chunks"},
        {{"--busy", "overlap"}, "--busy"},
        {{"--busy", "QUEUE"}, "--busy"},
        {{"--busy"}, "needs a value"},
        {{"--fault", "1:1:noise"}, "--fault"},
        {{"--greet", ""}, "--greet"},
        {{"--greet", std::string(65, 'x')}, "--greet"},
    };
    for (const BadLineCase& c : cases) {
        std::string out;
        std::string err;
        const int status = RunToEnd(c.arguments, &out, &err);
        // Status 2 keeps a wrong command line apart from status 1, which a failed setup gives.
        EXPECT_TRUE(ExitedWith(status, 2)) << c.arguments[0] << ": " << status;
        EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
        EXPECT_EQ(out, "") << "nothing on stdout, no line was opened";
    }
}

TEST(SimProgram, SetupErrorsAreReported)
{
    TempDir dir;
    const std::string plainFile = dir.File("plain");
    {
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before the program starts.
        std::ofstream(plainFile) << "keep me";
    }
    struct SetupCase {
        std::string link;
        const char* mentions;
    };
    // The options are valid here, but the link cannot be made: its directory does not exist, or a
    // plain file already has its name.
    const SetupCase cases[] = {
        {dir.File("no-such-dir/tty"), "cannot create the link"},
        {plainFile, "is not a symbolic link"},
    };
    for (const SetupCase& c : cases) {
        std::string out;
        std::string err;
        EXPECT_TRUE(ExitedWith(RunToEnd({"--link", c.link}, &out, &err), 1)) << c.link;
        EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
        EXPECT_EQ(out, "");
    }
    // The program must refuse the name and not replace the file, so its content has to be
    // unchanged after the run.
    EXPECT_EQ(ReadFile(plainFile), "keep me");
}

}  // namespace
