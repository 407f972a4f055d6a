// Page frames through the pty: accepted, rejected, recorded.
#include <gtest/gtest.h>

#include <algorithm>

#include "SimLine.h"

namespace {

using torvisim::Report;

// The 64 bytes the device holds for a page. The page must be below 144, since the iterators are
// not checked against the end of the image.
Bytes ImagePage(const Report& report, unsigned page)
{
    return Bytes(report.image.begin() + page * 64, report.image.begin() + page * 64 + 64);
}

// The page's usual data with its first bytes replaced. The start must not be longer than the page,
// as the copy does not check for room.
Bytes DataStartingWith(const std::string& start, unsigned page)
{
    Bytes data = PageData(page);
    std::copy(start.begin(), start.end(), data.begin());
    return data;
}

struct GoodCase {
    unsigned page;
    Bytes data;
};

TEST(SimPage, GoodFrameIsAnsweredOkAndRecorded)
{
    // Page 70 is 0x46, the letter F, and stands in front of the data, so with "lash" the frame
    // looks like a connect request and must still be taken as a page. Page 12 holds nothing but
    // 0xFF, just as a page that was not received, so only its received flag tells the two apart.
    const GoodCase cases[] = {
        {0, PageData(0)},
        {70, DataStartingWith("lash", 70)},  // the frame begins with "Flash"
        {143, PageData(143)},
        {12, Bytes(64, 0xFF)},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.page);
        // A new device for each row, so the counters below can be compared with 1.
        SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        const Bytes frame = Frame(c.page, c.data);
        EXPECT_EQ(rig.Send(frame), "OK");
        const Report report = rig.CurrentReport();
        EXPECT_TRUE(report.received[c.page]);
        EXPECT_EQ(report.PagesReceived(), 1u);
        EXPECT_EQ(ImagePage(report, c.page), c.data);
        EXPECT_EQ(report.frames, 1u);
        EXPECT_EQ(report.acceptedFrames, 1u);
        EXPECT_EQ(report.repliesSent, 1u);
        ASSERT_EQ(report.wire.size(), 1u);
        EXPECT_EQ(report.wire[0], frame);
    }
}

struct RejectCase {
    const char* name;
    Bytes frame;
    const char* reply;
    unsigned badCrc;
};

TEST(SimPage, RejectedFramesAreNotRecorded)
{
    Bytes flippedData = Frame(3);
    // The frame was built with its CRC before this bit is flipped, so the CRC no longer fits. The
    // page number comes first, which makes this a byte of the data.
    flippedData[10] ^= 0x80;
    // 144 is the first page past the end and 255 the highest a byte can name. Their CRC is good,
    // so they are answered "ER" and not counted as bad CRC.
    const RejectCase cases[] = {
        {"bad crc", BadCrcFrame(3), "CK", 1},
        {"damaged data", flippedData, "CK", 1},
        {"page 144", Frame(144), "ER", 0},
        {"page 255", Frame(255), "ER", 0},
    };
    for (const RejectCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        EXPECT_EQ(rig.Send(c.frame), c.reply);
        const Report report = rig.CurrentReport();
        EXPECT_EQ(report.PagesReceived(), 0u);
        EXPECT_EQ(report.acceptedFrames, 0u);
        EXPECT_EQ(report.badCrcFrames, c.badCrc);
        // A refused frame still counts as a page frame, even if its page does not exist.
        EXPECT_EQ(report.pageFrames, 1u);
        // Untouched pages read as 0xFF. Pages 144 and 255 have no place in the image, so in those
        // rows this shows that page 3 was not hit in their stead.
        EXPECT_EQ(ImagePage(report, 3), Bytes(64, 0xFF));
        // The host sends the good frame again; now it is taken.
        EXPECT_EQ(rig.Send(Frame(3)), "OK");
        EXPECT_TRUE(rig.CurrentReport().received[3]);
    }
}

struct StrayCase {
    const char* name;
    bool oneWrite;
};

TEST(SimPage, StrayRequestsBeforeTheFirstFrameAreIgnored)
{
    const StrayCase cases[] = {{"separate writes", false}, {"one write", true}};
    for (const StrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimLine rig(torvisim::Options(), SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        const Bytes flash = ToBytes("Flash");
        const Bytes frame = Frame(0);
        if (c.oneWrite) {
            // All in one write, so the device has to find where the requests end and the frame
            // begins by itself, without a pause to go by.
            ASSERT_TRUE(rig.host.Write(Join({flash, flash, frame})));
        } else {
            ASSERT_TRUE(rig.host.Write(flash));
            ASSERT_TRUE(rig.host.Write(flash));
            ASSERT_TRUE(rig.host.Write(frame));
        }
        // Had a stray request been answered, its text would come first and these two bytes would
        // not be "OK".
        EXPECT_EQ(rig.host.Read(2), "OK");
        const Report report = rig.CurrentReport();
        // One request from Connect() and the two stray ones. They are counted, but only the first
        // was answered, and they do not go down as discarded bytes.
        EXPECT_EQ(report.connectRequests, 3u);
        EXPECT_EQ(report.connectAnswers, 1u);
        EXPECT_EQ(report.frames, 1u);
        EXPECT_EQ(report.discardedBytes, 0u);
        EXPECT_TRUE(report.received[0]);
    }
}

}  // namespace
