// The console program as a process against the boot loader emulator.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Process.h"
#include "ProgramOutput.h"
#include "EmulatorProcess.h"
#include "TempDir.h"

namespace {

const std::string PROGRAM = TORVIFLASH_PATH;

TEST(ConsoleRun, TranscriptOfARunWithALateAnswerAndAMissingReply)
{
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    // The wire time of the line puts each connect answer into the poll
    // after its request: the answer to the third arrives in the fourth.
    Emulator device({"--answer-on", "3", "--wire-time", "--fault", "2:1:none"});
    ASSERT_FALSE(device.Device().empty());

    ProcessResult run = RunProcess({PROGRAM, device.Device(), hex}, dir.Path());

    EXPECT_EQ(AfterBanner(run.out),
              ".\n"
              "Open " + device.Device() + " --> OK !\n"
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
    } cases[] = {
        {"flashed", {"--answer-on", "1"}, good,
         "All Pages flashed !!\nTORVI ready to start !!.\nPress RETURN to Exit\n", 0},
        {"device missing", {}, good,
         ".\nOpen " + missingDevice + " --> Failed !\nPress RETURN to Exit\n", 1},
        {"hex file refused", {"--answer-on", "1"}, bad,
         "Bulding  RAM --> Wrong file format !\nPress RETURN to Exit\n", 1},
        {"no answer", {"--never-answer"}, good, "Timeout !\nPress RETURN to Exit\n", 1},
        {"page rejected in every try",
         {"--answer-on", "1", "--fault", "0:1:ck", "--fault", "0:2:er"}, good,
         "Sending Page 000 of 003 --> .c.v\nTIMEOUT !\n TORVI dead --> FLASH damaged !!\n"
         "Press RETURN to Exit\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Emulator> device;
        std::string path = missingDevice;
        if (!c.emulator.empty()) {
            device.reset(new Emulator(c.emulator));
            path = device->Device();
        }
        dir.Write("TorviFl.ini", c.hex + "\n" + path +
                                     "\n2 \t\t#Timeout Connect\n1 \t\t#Timeout Flash ('t')\n"
                                     "2 \t\t#MaxTry for flashing\n");

        ProcessResult run = RunProcess({PROGRAM}, dir.Path());

        std::string out = AfterBanner(run.out);
        ASSERT_GE(out.size(), c.tail.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail);
        EXPECT_EQ(run.status, c.status);
        if (c.emulator.empty()) {
            EXPECT_EQ(run.err, "\nTORVI Flash: Could not open " + path + "\nAlready in use ?!?!\n");
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

}  // namespace
