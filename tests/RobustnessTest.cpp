// A device that vanishes in the middle of a flashing run, and an interrupt.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "EmulatorProcess.h"
#include "ProgramOutput.h"
#include "TempDir.h"

namespace {

const std::string PROGRAM = TORVIFLASH_PATH;

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::string Settings(const std::string& hex, const std::string& device, unsigned connectTime,
                     unsigned maxTry)
{
    return hex + "\n" + device + "\n" + std::to_string(connectTime) +
           " \t\t#Timeout Connect\n1 \t\t#Timeout Flash ('t')\n" + std::to_string(maxTry) +
           " \t\t#MaxTry for flashing\n";
}

TEST(Robustness, DeviceThatVanishesEndsTheRunWithinItsTries)
{
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    Emulator device({"--vanish-after", "1"});
    ASSERT_FALSE(device.Device().empty());
    const unsigned tries = 3;
    dir.Write("TorviFl.ini", Settings(hex, device.Device(), 2, tries));

    ProcessResult run = RunProcess({PROGRAM}, dir.Path());

    std::string out = AfterBanner(run.out);
    EXPECT_NE(
        out.find("Sending Page 001 of 003 --> . flashed !\nSending Page 002 of 003 --> .t.t.t\n"
                 "TIMEOUT !\n TORVI dead --> FLASH damaged !!\nPress RETURN to Exit\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(run.status, 1);
    // One message per failed write, one write per try; a line that has hung
    // up reads as empty, which is no failure of its own.
    EXPECT_EQ(Count(run.err, "\nTORVI Flash: Can't write to " + device.Device() + "\n"), tries)
        << run.err;
    EXPECT_EQ(Count(run.err, "TORVI Flash: "), tries) << run.err;
    // Each try waits at most two seconds for its reply and three more for a
    // late one, then pauses 350 ms; the margin is for a busy machine.
    EXPECT_LT(run.seconds, tries * 5.35 + 10.0);
    // The reads of a hung-up line return at once; the flasher must still
    // wait out each read's time instead of spinning (which would take the
    // whole processor). The figure itself belongs to the benchmark.
    EXPECT_LT(run.processorSeconds, 0.05 * run.seconds);
}

TEST(Robustness, InterruptEndsTheRunAtOnceAndKeepsTheSettingsFile)
{
    TempDir dir;
    std::string hex = dir.Write("three.hex", ThreePageHex());
    Emulator device({"--never-answer"});
    ASSERT_FALSE(device.Device().empty());
    const std::string settings = Settings(hex, device.Device(), 60, 10);
    dir.Write("TorviFl.ini", settings);

    ChildProcess flasher;
    ASSERT_TRUE(flasher.Start({PROGRAM}, dir.Path()));
    // The connect line is open once the program has started to poll.
    std::string line;
    while ((line = flasher.ReadOutputLine()).find("Bulding  RAM --> OK !") == std::string::npos)
        ASSERT_FALSE(line.empty() && flasher.HasExited());
    flasher.Signal(SIGINT);
    ProcessResult run = flasher.Wait();

    EXPECT_EQ(run.status, -1) << "ended by the signal";
    EXPECT_LT(run.seconds, 30.0) << "not after the connect time of 60 s";
    EXPECT_EQ(dir.Read("TorviFl.ini"), settings);
}

}  // namespace
