// The device vanishing: the line closes after a chosen page.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "SimLine.h"
#include "TempDir.h"

namespace {

using torvisim::RunResult;

// lstat() looks at the link itself. With stat(), a link left behind that points to a vanished
// device would look absent, and the check for its removal would pass wrongly.
bool Exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The hangup is awaited first, so that the write below surely meets a closed line.
void ExpectLineGone(SimLine& rig)
{
    EXPECT_EQ(rig.host.WaitForHangup(), 0) << "a read at the hangup returns 0";
    // Cleared so that EIO can come from this write alone, not from an earlier call.
    errno = 0;
    EXPECT_EQ(rig.host.WriteOnce(Frame(0)), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(rig.WaitForResult(GENEROUS), RunResult::Vanished);
}

TEST(SimVanish, LineClosesRightAfterThePage)
{
    // 0 is the lowest page that can be chosen, and 2 lets earlier pages pass with the line still
    // open.
    for (unsigned lastPage : {0u, 2u}) {
        SCOPED_TRACE(lastPage);
        TempDir dir;
        torvisim::Options options;
        options.vanishAfterPage = static_cast<int>(lastPage);
        options.linkPath = dir.File("ttyTORVI");
        SimLine rig(options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(Exists(options.linkPath));
        ASSERT_TRUE(rig.host.Connect());
        // The chosen page is still answered "OK"; the line closes after that reply. For lastPage 2
        // that makes 3 pages and 3 replies.
        for (unsigned page = 0; page <= lastPage; ++page)
            EXPECT_EQ(rig.Send(Frame(page)), "OK") << page;
        ExpectLineGone(rig);
        EXPECT_FALSE(Exists(options.linkPath)) << "the link goes with the device";
        const torvisim::Report report = rig.CurrentReport();
        EXPECT_EQ(report.PagesReceived(), lastPage + 1);
        EXPECT_EQ(report.repliesSent, lastPage + 1);
        // The end is remembered: another Run() reports it again and does not serve.
        EXPECT_EQ(rig.Sim().Run(), RunResult::Vanished);
    }
}

TEST(SimVanish, OnlyAnAcceptedPageCounts)
{
    torvisim::Options options;
    options.vanishAfterPage = 1;
    options.faults = {{1, 1, torvisim::Fault::CK}};
    SimLine rig(options, SimLine::ONE_TRANSFER);
    ASSERT_TRUE(rig.OpenHost());
    ASSERT_TRUE(rig.host.Connect());
    // Try 1 is a good frame refused by the rule, try 2 fails its CRC, and try 3 is accepted. The
    // replies to tries 2 and 3 show that the line stayed open until then. Page 0 is not sent at
    // all, so the page's number counts, not how many pages came.
    EXPECT_EQ(rig.Send(Frame(1)), "CK");
    EXPECT_EQ(rig.Send(BadCrcFrame(1)), "CK");
    EXPECT_EQ(rig.Send(Frame(1)), "OK");
    ExpectLineGone(rig);
}

}  // namespace
