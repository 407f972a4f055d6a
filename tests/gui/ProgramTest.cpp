// The program torviflash-gui as a user starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Process.h"
#include "TempDir.h"

namespace {

// Without a display Qt would abort with a hint to reinstall the program.
TEST(GuiProgram, WithoutADisplayItSaysSoAndEndsWithStatusTwo)
{
    TempDir dir;
    dir.Write("TorviFl.ini", "a.hex\n/dev/ttyUSB0\n");
    ProcessResult result = RunProcess({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                       "-u", "QT_QPA_PLATFORM", TORVIFLASH_GUI_PATH},
                                      dir.Path());
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.err, "torviflash-gui: no display to show the window on "
                          "(neither DISPLAY nor WAYLAND_DISPLAY is set);\n"
                          "torviflash flashes from a console.\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir.Read("TorviFl.ini"), "a.hex\n/dev/ttyUSB0\n");
}

// --help and --version answer on standard output and exit 0 without a
// display, and without a window.
TEST(GuiProgram, HelpAndVersionAnswerWithoutAWindow)
{
    struct Case {
        const char* option;
        std::vector<std::string> mentions;
    } cases[] = {
        {"--help", {"Usage: torviflash-gui", "--help", "--version"}},
        {"-h", {"Usage: ", "--version"}},
        {"--version", {"torviflash-gui (TORVI Flash) "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        TempDir dir;
        ProcessResult result = RunProcess({"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY",
                                           "-u", "QT_QPA_PLATFORM", TORVIFLASH_GUI_PATH, c.option},
                                          dir.Path());
        EXPECT_EQ(result.status, 0) << result.err;
        for (const std::string& part : c.mentions)
            EXPECT_NE(result.out.find(part), std::string::npos) << result.out;
        EXPECT_EQ(result.err, "");
        EXPECT_FALSE(dir.Exists("TorviFl.ini"));
    }
}

// Standard error in a file at its size limit: what the program says there
// is lost, and the program goes on as it would.
TEST(GuiProgram, StandardErrorAtItsFileSizeLimitDoesNotEndTheProgram)
{
    TempDir dir;
    ProcessResult result = RunProcess(
        {"/bin/sh", "-c", "exec prlimit --fsize=0 \"$0\" \"$@\" 2>err", "/usr/bin/env", "-u",
         "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", TORVIFLASH_GUI_PATH},
        dir.Path());
    EXPECT_EQ(result.status, 2) << "ended by SIGXFSZ when -1";
    EXPECT_EQ(dir.Read("err"), "");
}

}  // namespace
