/*
 * Runs the flasher binary as a child process and checks what a console user meets: banner, usage
 * text, the wait before exit and the exit status. Each run is handed a fresh temporary directory,
 * where a test can plant files beforehand and look for a settings file afterwards. Checks on a
 * finished run go through RunProcess, while the test that must look during the wait drives a
 * ChildProcess step by step.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Process.h"
#include "ProgramOutput.h"
#include "TempDir.h"

namespace {

const std::string PROGRAM = TORVIFLASH_PATH;

TEST(ProgramEntry, BannerShowsNoticeTwoEmptyLinesAndVersion)
{
    TempDir dir;
    ProcessResult run = RunProcess({PROGRAM, "help"}, dir.Path());
    const std::string notice =
        "Copyright (c) the TORVI Flash authors.\n"
        "TORVI Flash is free software under the MIT licence; see the file LICENSE.\n"
        "It comes without any warranty.\n";
    // The cut ends with the banner, so the help text after it is not compared. Output that is too
    // short fails the comparison and does not throw, since substr from 0 only clips.
    EXPECT_EQ(run.out.substr(0, notice.size() + 2 + BannerEnd().size()),
              notice + "\n\n" + BannerEnd());
}

TEST(ProgramEntry, WrongCommandLinesShowUsageAndWriteNoSettings)
{
    // The two length rows lie one past the limit: 255 and 1024 characters, where
    // LongestNamesThatFitAreTaken passes 254 and 1023.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string reason;
    } cases[] = {
        {"no arguments and no settings file", {}, "Can't find ini file !!"},
        {"one argument", {"/dev/ttyS0"}, "Torvi Flash help "},
        {"one option-like argument", {"--help"}, "Torvi Flash help "},
        {"three arguments", {"a", "b", "c"}, "too many arguments !!"},
        {"four arguments", {"a", "b", "c", "d"}, "too many arguments !!"},
        {"device name too long", {std::string(255, 'd'), "x.hex"}, "serial port name too long !!"},
        {"hex path too long", {"/dev/ttyS0", std::string(1024, 'h')}, "hex file name too long !!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<std::string> argv {PROGRAM};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        ProcessResult run = RunProcess(argv, dir.Path());
        EXPECT_EQ(AfterBanner(run.out), c.reason + "\n\n" + UsageText(PROGRAM));
        // An exit status keeps eight bits, so 255 is also how -1 shows. Runs that get past the
        // command line and fail later give 1.
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(run.err, "");
        EXPECT_FALSE(dir.Exists("TorviFl.ini"));
    }
}

TEST(ProgramEntry, LongestNamesThatFitAreTaken)
{
    TempDir dir;
    std::string device = "/" + std::string(253, 'd');
    ProcessResult run = RunProcess({PROGRAM, device, std::string(1023, 'h')}, dir.Path());
    // 2 for ".\n", 5 for "Open " and 254 for the device make 261 characters, so the name must come
    // back uncut.
    EXPECT_EQ(AfterBanner(run.out).substr(0, 2 + 5 + device.size()), ".\nOpen " + device);
    EXPECT_EQ(run.status, 1);
}

TEST(ProgramEntry, UsageLineShowsProgramNameAsInvoked)
{
    TempDir dir;
    ProcessResult run = RunProcess({PROGRAM, "a", "b", "c"}, dir.Path());
    EXPECT_NE(run.out.find("\nusage : " + PROGRAM + " [SerialPort] [filename]\n"),
              std::string::npos);
}

// The wait for the user reads until a byte that is not NUL, or the end of
// input.
TEST(ProgramEntry, WaitEndsAtEndOfInput)
{
    TempDir dir;
    ProcessResult run = RunProcess({PROGRAM, "help"}, dir.Path(), "");
    EXPECT_EQ(run.status, 255);
}

TEST(ProgramEntry, WaitIgnoresNulBytesAndEndsAtTheFirstOtherByte)
{
    TempDir dir;
    ChildProcess child;
    ASSERT_TRUE(child.Start({PROGRAM, "help"}, dir.Path()));
    // The prompt is the last line before the wait.
    while (child.ReadOutputLine() != "Press RETURN to Exit") {}
    // The explicit count is needed: built from the literal alone, the string would end at the
    // first NUL and be empty.
    child.WriteInput(std::string("\0\0\0", 3));
    // Gives the child time to read the NULs; checked at once, it could still be running merely
    // because it had not read them yet.
    usleep(300 * 1000);
    EXPECT_FALSE(child.HasExited()) << "NUL bytes ended the wait";
    child.WriteInput("x");
    EXPECT_EQ(child.Wait().status, 255);
}

// A standard descriptor that is closed at start is opened on /dev/null
// before anything else, so that neither the device nor a file named on the
// command line can take its number and receive the program's output.
TEST(ProgramEntry, ClosedStandardDescriptorsAreNotTakenByTheDevice)
{
    const char* const closings[] = {"2>&-", ">&-", "<&-", ">&- 2>&-", "<&- >&- 2>&-"};
    const std::string data = "the user's data\n";
    for (const char* closing : closings) {
        SCOPED_TRACE(closing);
        TempDir dir;
        dir.Write("v.dat", data);
        std::string hex = dir.Write("fw.hex", ":00000001FF\r\n");
        // After -c and the script, sh takes PROGRAM as $0 and the rest as "$@". The exec makes the
        // program inherit the closed descriptors, and its status becomes the run's.
        ProcessResult run = RunProcess(
            {"/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + closing, PROGRAM, "v.dat", hex},
            dir.Path());
        EXPECT_EQ(run.status, 1);
        // open returns the lowest free number, so v.dat, given as the device, could become
        // descriptor 1 or 2 and be overwritten by messages.
        EXPECT_EQ(dir.Read("v.dat"), data);
        EXPECT_FALSE(dir.Exists("TorviFl.ini"));
    }
}

}  // namespace
