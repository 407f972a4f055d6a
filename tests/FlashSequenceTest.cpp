/*
 * Runs the flasher against a missing device, a silent pseudo-terminal and a simulated device, and
 * compares the calls it makes on its view with the expected order. A run opens the port, builds
 * the RAM image, connects and then flashes; a phase that fails ends it with an error and a status.
 * The tests also look at what a run leaves behind, such as its outcome and a device that can be
 * locked again. The port is the global Serial, which keeps its last device name between uses.
 */
#include <gtest/gtest.h>

#include <sys/file.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "OutputCapture.h"
#include "Process.h"
#include "ProgramOutput.h"
#include "PtyPair.h"
#include "RecordingView.h"
#include "SimLine.h"
#include "TempDir.h"

namespace {

using Calls = std::vector<std::string>;

// A text too long for the field is cut to size - 1 characters and its NUL; the "%s" keeps a
// percent sign in a path from being read as a format.
void Name(char* field, size_t size, const std::string& text)
{
    snprintf(field, size, "%s", text.c_str());
}

// Whether the run left the device free for the next flasher.
bool DeviceIsFree(const std::string& path)
{
    int handle = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (handle < 0)
        return false;
    // A flock lock belongs to the open file, not to the process, so a lock still held through the
    // port's own handle makes this one fail even within the same process. LOCK_NB returns at once
    // instead of waiting, and the close gives back a lock taken here.
    bool free = flock(handle, LOCK_EX | LOCK_NB) == 0;
    close(handle);
    return free;
}

// The four calls with which a run begins, before the result of the open is known.
Calls OpenPhase(const std::string& device)
{
    return {"Progress:0", "Status:Try to initialise " + device + " ",
            "Message:Open " + device + " --> ", "ViewUpdate"};
}

Calls Joined(Calls first, const Calls& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(FlashSequence, DeviceThatCannotBeOpenedEndsTheRunAtOnce)
{
    TempDir dir;
    CRecordingView flasher;
    std::string device = dir.File("no-such-device");
    Name(flasher.m_Port, sizeof flasher.m_Port, device);
    Name(flasher.m_HexFile, sizeof flasher.m_HexFile, dir.Write("a.hex", ":00000001FF\r\n"));

    std::string shown = StderrOf([&] { flasher.Programm(); });

    EXPECT_EQ(
        flasher.calls,
        Joined(OpenPhase(device), {"Error:Failed !", "Status:Can't initialise " + device + " !"}));
    EXPECT_EQ(shown, "\nTORVI Flash: Could not open " + device + "\nAlready in use ?!?!\n" +
                         NoSuchDeviceReason());
    EXPECT_FALSE(flasher.m_Outcome == RunOutcome::Flashed);
    EXPECT_FALSE(flasher.m_ParametersChecked);
}

TEST(FlashSequence, FaultyHexFileEndsTheRunBeforeAByteIsWritten)
{
    TempDir dir;
    PtyPair line;
    CRecordingView flasher;
    Name(flasher.m_Port, sizeof flasher.m_Port, line.SlavePath());
    // Seven digits follow the colon; the shortest record needs ten: two for the count, four for
    // the address, two for the type and two for the checksum.
    Name(flasher.m_HexFile, sizeof flasher.m_HexFile, dir.Write("bad.hex", ":0000000\r\n"));
    flasher.m_ParametersChecked = true;  // as an earlier run may have left it

    flasher.Programm();

    // The first OK belongs to the port: it is opened before the HEX file is read, so a run with a
    // bad file must still release the device.
    EXPECT_EQ(flasher.calls, Joined(OpenPhase(line.SlavePath()),
                                    {"Success:OK !", "Status:Building  RAM !", "ViewUpdate",
                                     "Message:Bulding  RAM --> ", "Error:Wrong file format !",
                                     "Status:Building  RAM failed !"}));
    EXPECT_EQ(line.Received(), "");
    EXPECT_TRUE(DeviceIsFree(line.SlavePath()));
    EXPECT_FALSE(flasher.m_Outcome == RunOutcome::Flashed);
    // The flag was true before the run, so this shows that a failed load clears it.
    EXPECT_FALSE(flasher.m_ParametersChecked);
}

TEST(FlashSequence, SilentDeviceEndsTheRunAfterConnectWithoutSendingPages)
{
    TempDir dir;
    PtyPair line;
    CRecordingView flasher;
    Name(flasher.m_Port, sizeof flasher.m_Port, line.SlavePath());
    Name(flasher.m_HexFile, sizeof flasher.m_HexFile, dir.Write("a.hex", ":00000001FF\r\n"));
    flasher.m_ConnectTimeout = 1;
    flasher.realPauses = true;
    // A request left over from an earlier run does not end this one.
    flasher.m_Cancel = true;

    flasher.Programm();

    Calls& calls = flasher.calls;
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(Calls(calls.end() - 3, calls.end()),
              (Calls {"Progress:100", "Error:Timeout !", "Status:Connect to TORVI failed !"}));
    EXPECT_EQ(flasher.Only("Error"), Calls {"Timeout !"});
    EXPECT_EQ(flasher.reasons, Calls {}) << "no other program holds the line";
    for (const std::string& message : flasher.Only("Message"))
        EXPECT_EQ(message.find("Sending Page"), std::string::npos);
    std::string received = line.Received();
    EXPECT_FALSE(received.empty());
    // The search is for a byte outside the letters F, l, a, s and h. Repeated or cut-off requests
    // pass, a frame with other bytes does not.
    EXPECT_EQ(received.find_first_not_of("Flash"), std::string::npos) << "only connect requests";
    EXPECT_TRUE(DeviceIsFree(line.SlavePath()));
    EXPECT_FALSE(flasher.m_Outcome == RunOutcome::Flashed);
    EXPECT_TRUE(flasher.m_ParametersChecked) << "the port opened and the HEX file loaded";
}

// A program that holds the device open without its lock, as a terminal
// program does, may take the device's answers: it is named when the connect
// time runs out.
TEST(FlashSequence, ConnectTimeoutNamesAnotherReaderOfTheDevice)
{
    TempDir dir;
    PtyPair line;
    OtherReader reader(line.SlavePath());
    ASSERT_FALSE(reader.Named().empty());
    CRecordingView flasher;
    Name(flasher.m_Port, sizeof flasher.m_Port, line.SlavePath());
    Name(flasher.m_HexFile, sizeof flasher.m_HexFile, dir.Write("a.hex", ":00000001FF\r\n"));
    flasher.m_ConnectTimeout = 1;
    flasher.realPauses = true;

    flasher.Programm();

    Calls& calls = flasher.calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(Calls(calls.end() - 3, calls.end()),
              (Calls {"Progress:100", "Error:Timeout !", "Status:Connect to TORVI failed !"}));
    EXPECT_EQ(flasher.reasons, Calls {"Another program has the device open too and may take the "
                                      "device's answers: " +
                                      reader.Named() + "; end it and flash again."});
    // The other reader still has the device open here, yet the lock can be taken because that
    // reader holds none.
    EXPECT_TRUE(DeviceIsFree(line.SlavePath()));
}

TEST(FlashSequence, SuccessfulRunReportsEveryPhaseAndClosesThePort)
{
    TempDir dir;
    SimLine line;
    ASSERT_TRUE(line.Opened());
    CRecordingView flasher;
    flasher.realPauses = true;
    Name(flasher.m_Port, sizeof flasher.m_Port, line.Path());
    // One record puts 01 02 at address 0x0010. Its bytes 02 00 10 00 01 02 add up to 0x15, and
    // 0x100 - 0x15 gives the checksum EB.
    Name(flasher.m_HexFile, sizeof flasher.m_HexFile,
         dir.Write("a.hex", ":020010000102EB\r\n:00000001FF\r\n"));

    flasher.Programm();

    EXPECT_TRUE(flasher.m_Outcome == RunOutcome::Flashed);
    EXPECT_TRUE(flasher.m_ParametersChecked);
    const Calls& calls = flasher.calls;
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 10),
              Joined(OpenPhase(line.Path()), {"Success:OK !", "Status:Building  RAM !",
                                              "ViewUpdate", "Message:Bulding  RAM --> ",
                                              "Success:OK !", "Status:Try to connect TORVI !"}));
    EXPECT_EQ(Calls(calls.begin() + 10, calls.begin() + 13),
              (Calls {"ViewUpdate", "Progress:0", "Message:Connect to TORVI --> "}));
    // The first three statuses, for the port, the RAM and the connect, were compared above.
    Calls statuses = flasher.Only("Status");
    EXPECT_EQ(Calls(statuses.begin() + 3, statuses.end()),
              (Calls {"Flashing Firmware !", "TORVI ready to start !"}));
    EXPECT_EQ(calls.back(), "Status:TORVI ready to start !") << "no view update after it";
    auto connecting = std::find(calls.begin(), calls.end(), "Message:Connect to TORVI --> ");
    EXPECT_EQ(std::count(calls.begin(), connecting, "Progress:0"), 2)
        << "at the start and before connecting";
    EXPECT_TRUE(DeviceIsFree(line.Path()));
    torvisim::Report seen = line.AfterEndFrame();
    // The image is indexed by address, so the record's two data bytes lie at 0x10 and 0x11.
    EXPECT_EQ(seen.image[0x10], 0x01);
    EXPECT_EQ(seen.image[0x11], 0x02);
}

TEST(FlashSequence, PortScanProbesThroughThePort)
{
    CRecordingView flasher;
    char found[DEVICE_NAME_SIZE] = "untouched";
    EXPECT_FALSE(flasher.PortScan(found, 65535, 1));
    EXPECT_STREQ(found, "untouched");

    // Kind 2 probes the name the port formed last: /dev/ttyUSB65535.
    EXPECT_FALSE(flasher.PortScan(found, 0, 2));
    EXPECT_STREQ(found, "untouched");

    PtyPair line;
    std::string path = line.SlavePath();
    // Opening the pseudo-terminal makes its path the name formed last, and kind 2 then probes that
    // path although the number passed is 0.
    ASSERT_TRUE(Serial.Open(const_cast<char*>(path.c_str())));
    Serial.Close();
    EXPECT_TRUE(flasher.PortScan(found, 0, 2));
    EXPECT_EQ(std::string(found), path);

    // A real device of this name could make the probe below succeed. The checks above have already
    // run when the test is skipped.
    if (access("/dev/ttyUSB0", F_OK) == 0)
        GTEST_SKIP() << "/dev/ttyUSB0 exists here";
    // The successful scan left the path in the buffer, so the marker is set again.
    strcpy(found, "untouched");
    EXPECT_FALSE(flasher.PortScan(found, 0, 1));
    EXPECT_STREQ(found, "untouched");
}

}  // namespace
