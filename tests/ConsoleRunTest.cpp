// The console program as a process against the boot loader emulator.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "Process.h"
#include "ProgramOutput.h"
#include "PtyPair.h"
#include "SettingsText.h"
#include "SideBySide.h"
#include "SimLine.h"
#include "TempDir.h"

namespace {

const std::string PROGRAM = TORVIFLASH_PATH;

TEST(ConsoleRun, TranscriptOfARunWithALateAnswerAndAMissingReply)
{
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    // The wire time of the line puts each connect answer into the poll
    // after its request: the answer to the third arrives in the fourth.
    Emulator device({"--answer-on", "3", "--wire-time", "--fault", "2:1:silent"});
    ASSERT_FALSE(device.Device().empty());

    ProcessResult run = RunProcess({PROGRAM, device.Device(), hex}, dir.Path());

    EXPECT_EQ(AfterBanner(run.out), ".\n"
                                    "Open " +
                                        device.Device() +
                                        " --> OK !\n"
                                        "Bulding  RAM --> OK !.\n"
                                        "Connect to TORVI --> ....OK !\n"
                                        "Sending Page 000 of 003 --> . flashed !\n"
                                        "Sending Page 001 of 003 --> . flashed !\n"
                                        "Sending Page 002 of 003 --> .t. flashed !\n"
                                        "Sending Page 003 of 003 --> . flashed !\n"
                                        "All Pages flashed !!\n"
                                        "TORVI ready to start !!.\n"
                                        "Press RETURN to Exit\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// Each run takes its device, file and short timings from the settings file.
TEST(ConsoleRun, ExitStatusTellsTheOutcome)
{
    TempDir dir;
    std::string good = dir.Write("good.hex", ThreePageHex());
    std::string bad = dir.Write("bad.hex", "not a hex file\r\n");
    std::string missingDevice = dir.File("ttyNone");
    struct Case {
        const char* name;
        std::vector<std::string> emulator;  // none: the device is missing
        std::string hex;
        std::string tail;  // the end of standard output
        int status;
        std::string err = "";
    } cases[] = {
        {"flashed",
         {"--answer-on", "1"},
         good,
         "All Pages flashed !!\nTORVI ready to start !!.\nPress RETURN to Exit\n",
         0},
        {"device missing",
         {},
         good,
         ".\nOpen " + missingDevice + " --> Failed !\nPress RETURN to Exit\n",
         1,
         "\nTORVI Flash: Could not open " + missingDevice + "\nAlready in use ?!?!\n" +
             NoSuchDeviceReason()},
        {"hex file refused",
         {"--answer-on", "1"},
         bad,
         "Bulding  RAM --> Wrong file format !\nPress RETURN to Exit\n",
         1,
         "\nTORVI Flash: line 1: the line begins with 'n', not with the ':' of a record\n"},
        {"no answer", {"--never-answer"}, good, "Timeout !\nPress RETURN to Exit\n", 1},
        {"page rejected in every try",
         {"--answer-on", "1", "--fault", "0:1:ck", "--fault", "0:2:er"},
         good,
         "Sending Page 000 of 003 --> .c.v\nTIMEOUT !\n TORVI dead --> FLASH damaged !!\n"
         "Press RETURN to Exit\n",
         1,
         "\nTORVI Flash: The device refused page 0 (\"ER\") in 1 of its 2 tries: it does not "
         "write that page. Check that the HEX file is meant for this device and stays within "
         "its application area.\n"},
        {"garbled replies in every try",
         {"--answer-on", "1", "--fault", "1:1:junk", "--fault", "1:2:junk"},
         good,
         "Sending Page 001 of 003 --> .t.t\nTIMEOUT !\n TORVI dead --> FLASH damaged !!\n"
         "Press RETURN to Exit\n",
         1,
         "\nTORVI Flash: The device did not answer page 1 in 2 of its 2 tries (no reply within "
         "the reply wait): it may have left its boot loader or lost power. Check the device and "
         "the cable; a device slower than the reply wait needs a longer one (line 4 of "
         "TorviFl.ini; torvi-station: --reply-timeout).\n\nTORVI Flash: 4 bytes that are no reply "
         "came during the tries of page 1: the line's speed may differ from 2400 8N1 (a serial "
         "server set to another speed, say)\n"},
        {"end frame answered once",
         {"--answer-on", "1", "--fault", "end:1:ck"},
         good,
         "Sending Page 003 of 003 --> . flashed !\nAll Pages flashed !!\nTORVI ready to start "
         "!!.\nPress RETURN to Exit\n",
         0},
        {"end frame answered every time",
         {"--answer-on", "1", "--fault", "end:1:ck", "--fault", "end:2:er"},
         good,
         "Sending Page 003 of 003 --> . flashed !\nTIMEOUT !\n TORVI dead --> FLASH damaged !!\n"
         "Press RETURN to Exit\n",
         1,
         "\nTORVI Flash: The device rejected the end frame 2 times (\"CK\" 1, \"ER\" 1, another "
         "reply 0), so it stays in its boot loader: \"CK\" is a frame that the line damaged, "
         "\"ER\" one that the device refused, another reply a device still busy with a page. "
         "Check the cable and flash again.\n"},
    };
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Emulator> device;
        std::string path = missingDevice;
        if (!c.emulator.empty()) {
            device.reset(new Emulator(c.emulator));
            path = device->Device();
        }
        // Each run in a folder of its own, with its own settings file.
        TempDir folder;
        folder.Write("TorviFl.ini", SettingsText(c.hex, path, 2, 1, 2));

        ProcessResult run = RunProcess({PROGRAM}, folder.Path());

        std::string out = AfterBanner(run.out);
        ASSERT_GE(out.size(), c.tail.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, c.err);
        // A run that ends flashed has left the device with a taken end frame.
        if (device && c.status == 0) {
            EXPECT_TRUE(device->EndsAfterTheTransfer());
        }
    });
}

// A program that holds the device open without its lock is named on
// standard error when the connect time runs out; the test, which holds the
// pseudo-terminal's master as an emulator does, is the line's far end and
// is not.
TEST(ConsoleRun, ConnectTimeoutNamesAnotherReaderOfTheDevice)
{
    TempDir dir;
    PtyPair line;
    OtherReader reader(line.SlavePath());
    ASSERT_FALSE(reader.Named().empty());
    dir.Write("TorviFl.ini",
              SettingsText(dir.Write("end.hex", ":00000001FF\n"), line.SlavePath(), 1, 1, 1));

    ProcessResult run = RunProcess({PROGRAM}, dir.Path());

    std::string out = AfterBanner(run.out);
    EXPECT_NE(out.find("Timeout !\nPress RETURN to Exit\n"), std::string::npos) << out;
    EXPECT_EQ(run.err, "\nTORVI Flash: Another program has the device open too and may take the "
                       "device's answers: " +
                           reader.Named() + "; end it and flash again.\n");
    EXPECT_EQ(run.status, 1);
}

// A transfer whose output goes nowhere still goes on to its end: the
// emulator receives every page and the end frame, and the exit status is
// that of the flash.
TEST(ConsoleRun, ClosedOutputsAndHangUpsDoNotStopTheTransfer)
{
    // Reached after the connect line and before the end of the transfer.
    const size_t outputLimit = 300;
    enum class How { Plain, ReaderGone, HangUpSignal };
    struct Case {
        const char* name;
        How how;
        std::string shell;  // sh runs the program as this command line
    } cases[] = {
        {"standard output a pipe whose reader is gone", How::ReaderGone, ""},
        {"| head -c 1", How::Plain, "{ \"$0\" \"$@\"; echo $? >status; } | head -c 1"},
        {"standard output on a full disk", How::Plain, "exec \"$0\" \"$@\" >/dev/full"},
        {"standard output into a file that reaches its size limit", How::Plain,
         "exec prlimit --fsize=" + std::to_string(outputLimit) + " \"$0\" \"$@\" >out"},
        {"standard input, output and error closed", How::Plain, "exec \"$0\" \"$@\" <&- >&- 2>&-"},
        {"hang-up of the terminal during the transfer", How::HangUpSignal, ""},
    };
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string hex = dir.Write("three.hex", ThreePageHex());
        Emulator device({"--image", dir.File("image.bin"), "--report", dir.File("report.txt")});
        ASSERT_FALSE(device.Device().empty());
        std::vector<std::string> argv {PROGRAM, device.Device(), hex};
        if (!c.shell.empty())
            argv = {"/bin/sh", "-c", c.shell, PROGRAM, device.Device(), hex};

        ChildProcess flasher;
        ASSERT_TRUE(flasher.Start(argv, dir.Path()));
        if (c.how == How::ReaderGone)
            flasher.CloseOutput();
        if (c.how == How::HangUpSignal) {
            // The connect line is whole once the first page is under way.
            std::string line;
            while ((line = flasher.ReadOutputLine()).find("Connect to TORVI") == std::string::npos)
                ASSERT_FALSE(line.empty() && flasher.HasExited());
            flasher.Signal(SIGHUP);
        }
        ProcessResult run = flasher.Wait();

        if (c.shell.find("head") != std::string::npos) {
            EXPECT_EQ(run.out, "C") << "the first byte of the banner";
            EXPECT_EQ(dir.Read("status"), "0\n");
        } else {
            EXPECT_EQ(run.status, 0);
        }
        if (c.shell.find("prlimit") != std::string::npos) {
            EXPECT_EQ(dir.Read("out").size(), outputLimit) << "the limit was reached";
        }
        EXPECT_TRUE(device.EndsAfterTheTransfer());
        EXPECT_TRUE(dir.Read("image.bin") == ThreePageImage()) << "the whole image arrived";
        std::string report = dir.Read("report.txt");
        EXPECT_NE(report.find("\npage_frames=4\n"), std::string::npos) << report;
        EXPECT_NE(report.find("\nend_frames=1\n"), std::string::npos) << report;
    });
}

// Each failure of the port says, on a line of its own after its text, what
// caused it and what to do.
TEST(ConsoleRun, PortFailuresSayWhy)
{
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    Emulator held({});
    ASSERT_FALSE(held.Device().empty());
    int holder = open(held.Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    std::string self;
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, self);
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    ASSERT_LT(dir.File("socket").size(), sizeof address.sun_path);
    strcpy(address.sun_path, dir.File("socket").c_str());
    ASSERT_EQ(bind(listener, (const struct sockaddr*)&address, sizeof address), 0);

    struct Case {
        const char* name;
        std::string device;
        std::string text;
        std::string reason;
    } cases[] = {
        {"no such device", dir.File("ttyUSB9"), "Could not open %s\nAlready in use ?!?!\n",
         NoSuchDeviceReason()},
        {"held by another program", held.Device(), "Could not open %s\nAlready in use ?!?!\n",
         "The device is held by another program: " + self + " (process " +
             std::to_string(getpid()) + "); end it or wait until it is done.\n"},
        {"a regular file", hex, "Can't write port settings on %s\n",
         "Not a terminal: a regular file was named, not a serial device.\n"},
        {"a device that is no terminal", "/dev/null", "Can't write port settings on %s\n",
         "Not a terminal: another kind of device was named, not a serial device.\n"},
        {"a folder", dir.File("folder"), "Could not open %s\nAlready in use ?!?!\n",
         "Not a terminal: a folder was named, not a serial device.\n"},
        {"a socket", dir.File("socket"), "Could not open %s\nAlready in use ?!?!\n",
         "Not a terminal: a socket was named, not a serial device.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult run = RunProcess({PROGRAM, c.device, hex}, dir.Path());
        std::string text = c.text;
        text.replace(text.find("%s"), 2, c.device);
        EXPECT_EQ(run.err, "\nTORVI Flash: " + text + c.reason);
        EXPECT_EQ(run.status, 1);
    }
    close(holder);
    close(listener);
}

// A run puts back the speed the line had before it, but only once its end
// frame has left the wire: an adapter may still be sending the frame when
// tcdrain() returns. The emulator reads the line's settings as each byte
// arrives, so an end frame that the change caught would arrive garbled and
// end no transfer.
TEST(ConsoleRun, EndFrameLeavesTheWireBeforeTheLineGoesBackToItsSpeed)
{
    TempDir dir;
    // One page: the end frame is the point, not the pages before it.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    torvisim::Options options;
    options.wireTime = true;
    SimLine line(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(line.Opened());
    HostPort before;
    ASSERT_TRUE(before.OpenAsIs(line.Path()));
    ASSERT_TRUE(before.SetLine(9600));
    before.Close();

    ProcessResult run = RunProcess({PROGRAM, line.Path(), hex}, dir.Path());

    EXPECT_EQ(run.status, 0) << AfterBanner(run.out);
    HostPort after;
    ASSERT_TRUE(after.OpenAsIs(line.Path()));
    EXPECT_EQ(after.Baud(), 9600u) << "the run put the line's speed back";
    EXPECT_EQ(line.WaitForResult(GENEROUS), torvisim::RunResult::EndOfTransfer);
    const torvisim::Report report = line.CurrentReport();
    EXPECT_EQ(report.garbledBytes, 0u);
    EXPECT_EQ(report.endFrames, 1u);
    ASSERT_FALSE(report.wire.empty());
    EXPECT_EQ(report.wire.back(), EndFrame());
    EXPECT_EQ(std::string(report.image.begin(), report.image.end()), PagesImage(1));
}

}  // namespace
