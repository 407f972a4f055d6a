#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "OutputCapture.h"
#include "RecordingView.h"
#include "TempDir.h"

namespace {

// A static object of default priority that uses the port while it is
// constructed: it must find the port already constructed, so that the port
// does not forget the descriptor opened here when its own construction runs
// later.
struct CEarlyPortUser {
    CEarlyPortUser()
    {
        snprintf(m_Path, sizeof m_Path, "/tmp/torvi-early-XXXXXX");
        int fd = mkstemp(m_Path);
        if (fd < 0)
            return;
        close(fd);
        // Not a terminal: Open fails at the settings and keeps the file open.
        Serial.Open(m_Path);
    }
    ~CEarlyPortUser() { unlink(m_Path); }
    // Descriptors of this process open on the file.
    unsigned OpenOnFile() const
    {
        unsigned count = 0;
        for (int fd = 0; fd < 1024; ++fd) {
            char link[64], target[PATH_MAX];
            snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            ssize_t n = readlink(link, target, sizeof target - 1);
            if (n > 0 && std::string(target, size_t(n)) == m_Path)
                ++count;
        }
        return count;
    }
    char m_Path[64];
} g_EarlyPortUser;

TEST(StaticObjects, ThePortIsConstructedBeforeTheObjectsThatUseIt)
{
    ASSERT_EQ(g_EarlyPortUser.OpenOnFile(), 1u);
    Serial.Close();
    EXPECT_EQ(g_EarlyPortUser.OpenOnFile(), 0u) << "the port lost the descriptor it opened";
}

// A front end that supplies only the pause.
class CQuietView : public CTorvi {
public:
    void TimeWait(unsigned int) override {}
};

static_assert(sizeof CTorvi::m_Port == 255, "a device name of 254 characters and its NUL");
static_assert(sizeof CTorvi::m_HexFile == 1024, "a path of 1023 characters and its NUL");
static_assert(sizeof CTorvi::m_IniFile == 1024, "a path of 1023 characters and its NUL");
static_assert(sizeof CTorvi::m_RAM == 9216, "144 pages of 64 bytes");

TEST(FlasherObject, DefaultsAfterConstruction)
{
    CRecordingView flasher;
    EXPECT_FALSE(flasher.m_Cancel);
    EXPECT_STREQ(flasher.m_Port, "");
    EXPECT_STREQ(flasher.m_HexFile, "");
    EXPECT_STREQ(flasher.m_IniFile, "");
    EXPECT_EQ(flasher.m_FlashTimeout, 1u);
    EXPECT_EQ(flasher.m_ConnectTimeout, 10u);
    EXPECT_EQ(flasher.m_MaxTry, 10u);
    EXPECT_FALSE(flasher.m_ParametersChecked) << "no settings are kept before a run";
    EXPECT_EQ(flasher.m_Outcome, RunOutcome::NotRun);
    EXPECT_TRUE(std::all_of(std::begin(flasher.m_RAM), std::end(flasher.m_RAM),
                            [](unsigned char b) { return b == 0; }));
    EXPECT_TRUE(flasher.calls.empty());
}

// The flasher prints nothing itself: a view that overrides only TimeWait
// shows nothing, and the run takes the same course as with a view that
// records what it is told.
TEST(FlasherObject, ViewWithOnlyTimeWaitRunsTheSameCourse)
{
    TempDir dir;
    std::string hex = dir.Write("a.hex", ":020010000102EB\r\n:00000001FF\r\n");

    CQuietView quiet;
    snprintf(quiet.m_HexFile, sizeof quiet.m_HexFile, "%s", hex.c_str());
    CRecordingView recording;
    snprintf(recording.m_HexFile, sizeof recording.m_HexFile, "%s", hex.c_str());

    bool quietLoaded = false;
    EXPECT_EQ(StdoutOf([&] { quietLoaded = quiet.BuildRAM(); }), "");
    EXPECT_TRUE(quietLoaded);
    EXPECT_TRUE(recording.BuildRAM());
    EXPECT_EQ(0, memcmp(quiet.m_RAM, recording.m_RAM, sizeof quiet.m_RAM));
    EXPECT_EQ(quiet.m_StartPage, recording.m_StartPage);
    EXPECT_EQ(quiet.m_EndPage, recording.m_EndPage);
}

}  // namespace
