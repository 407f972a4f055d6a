// A device that vanishes in the middle of a flashing run, and an interrupt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "EmulatorProcess.h"
#include "ProgramOutput.h"
#include "SettingsText.h"
#include "TempDir.h"

namespace {

const std::string PROGRAM = TORVIFLASH_PATH;

// A line that hung up cannot come back under the flasher's handle: the run
// ends in the try in which that is seen, with the page's failure texts and
// the port's failure shown once, however many tries were left.
TEST(Robustness, DeviceThatVanishesEndsTheRunAtOnce)
{
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    Emulator device({"--vanish-after", "1"});
    ASSERT_FALSE(device.Device().empty());
    dir.Write("TorviFl.ini", SettingsText(hex, device.Device(), 2, 1, 10));

    ProcessResult run = RunProcess({PROGRAM}, dir.Path());

    std::string out = AfterBanner(run.out);
    EXPECT_NE(out.find("Sending Page 001 of 003 --> . flashed !\nSending Page 002 of 003 --> \n"
                       "TIMEOUT !\n TORVI dead --> FLASH damaged !!\nPress RETURN to Exit\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Occurrences(run.err, "TORVI Flash: "), 1u) << run.err;
    EXPECT_NE(run.err.find("The device went away"), std::string::npos) << run.err;
    // Well within one try of two seconds and a pause; the margin is for a
    // busy machine.
    EXPECT_LT(run.seconds, 10.0);
}

// Ctrl-C and SIGTERM end the program at once, while a hang-up does not;
// the line first gets its earlier settings back.
TEST(Robustness, InterruptEndsTheRunAtOnceAndKeepsTheSettingsFile)
{
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        std::string hex = dir.Write("three.hex", ThreePageHex());
        Emulator device({"--never-answer"});
        ASSERT_FALSE(device.Device().empty());
        const std::string settings = SettingsText(hex, device.Device(), 60, 1, 10);
        dir.Write("TorviFl.ini", settings);
        // A line left cooked by the user's terminal program, as it was.
        int terminal = open(device.Device().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(terminal, 0);
        struct termios cooked;
        ASSERT_EQ(tcgetattr(terminal, &cooked), 0);
        cooked.c_lflag = ICANON | ECHO;
        cooked.c_cflag |= HUPCL;
        ASSERT_EQ(tcsetattr(terminal, TCSANOW, &cooked), 0);

        ChildProcess flasher;
        ASSERT_TRUE(flasher.Start({PROGRAM}, dir.Path()));
        // The connect line is open once the program has started to poll.
        std::string line;
        while ((line = flasher.ReadOutputLine()).find("Bulding  RAM --> OK !") == std::string::npos)
            ASSERT_FALSE(line.empty() && flasher.HasExited());
        flasher.Signal(signal);
        ProcessResult run = flasher.Wait();

        EXPECT_EQ(run.status, -1) << "ended by the signal";
        EXPECT_LT(run.seconds, 30.0) << "not after the connect time of 60 s";
        EXPECT_EQ(dir.Read("TorviFl.ini"), settings);
        struct termios after;
        ASSERT_EQ(tcgetattr(terminal, &after), 0);
        EXPECT_EQ(after.c_lflag, tcflag_t(ICANON | ECHO)) << "the line is cooked again";
        EXPECT_EQ(after.c_cflag & HUPCL, 0u) << "and does not drop DTR and RTS";
        close(terminal);
    }
}

// A HEX path that names anything but a regular file ends the run at once
// with the missing-file text and why, and the settings stay as they were.
// Before, /dev/zero was read without end and a FIFO waited for a writer.
TEST(Robustness, HexFileThatIsNoRegularFileEndsTheRunAtOnce)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo.hex").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", dir.File("zero.hex").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("folder.hex").c_str(), 0700), 0);
    dir.Write("no-end.hex", ThreePageHex().substr(0, ThreePageHex().size() - 13));
    dir.Write("no-line-feed.hex", ThreePageHex().substr(0, ThreePageHex().size() - 1));
    struct Case {
        std::string path;
        std::string reason;  // "%s": the path
    } cases[] = {
        {"/dev/zero", "%s is a device, not a regular file"},
        {"/dev/full", "%s is a device, not a regular file"},
        {dir.File("zero.hex"), "%s is a device, not a regular file"},
        {dir.File("fifo.hex"), "%s is a FIFO (named pipe), not a regular file"},
        {dir.File("folder.hex"), "%s is a folder, not a regular file"},
        {dir.File("no-end.hex"), "%s ends without the end-of-file record :00000001FF"},
        {dir.File("no-line-feed.hex"),
         "the last line of %s has no line feed, so it is not read: every line, the end-of-file "
         "record's too, must end with one"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Emulator device({});
        ASSERT_FALSE(device.Device().empty());
        const std::string settings = SettingsText(c.path, device.Device(), 2, 1, 2);
        dir.Write("TorviFl.ini", settings);

        ProcessResult run = RunProcess({PROGRAM}, dir.Path());

        EXPECT_EQ(run.status, 1);
        EXPECT_LT(run.seconds, 10.0);
        std::string out = AfterBanner(run.out);
        EXPECT_NE(
            out.find("\nBulding  RAM --> " + c.path + " does not exist !\nPress RETURN to Exit\n"),
            std::string::npos)
            << out;
        std::string reason = c.reason;
        reason.replace(reason.find("%s"), 2, c.path);
        EXPECT_EQ(run.err, "\nTORVI Flash: " + reason + "\n");
        EXPECT_EQ(dir.Read("TorviFl.ini"), settings);
    }
}

}  // namespace
