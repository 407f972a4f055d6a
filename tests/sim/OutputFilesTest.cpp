// Intel HEX and report text of what was received.
#include <gtest/gtest.h>

#include <sstream>

#include "WireReference.h"
#include "sim/OutputFiles.h"

namespace {

// The fields of one record and its complete text, with colon, checksum and line end.
struct RecordCase {
    std::uint16_t address;
    std::uint8_t type;
    Bytes data;
    const char* text;
};

// The checksum makes the record's bytes add up to 0 modulo 256. In the last row 02 + 23 + F0 + 00
// + FF + 00 is 0x214; its low byte is 0x14, and 0x100 - 0x14 gives the EC at the end.
TEST(SimIntelHex, Records)
{
    const RecordCase cases[] = {
        {0x0100,
         0x00,
         {0x21, 0x46, 0x01, 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00, 0x7E, 0xFE, 0x09, 0xD2, 0x19,
          0x01},
         ":10010000214601360121470136007EFE09D2190140\r\n"},
        {0x0000, 0x01, {}, ":00000001FF\r\n"},
        {0x23F0, 0x00, {0xFF, 0x00}, ":0223F000FF00EC\r\n"},
    };
    // The end record has no data, so data() may be null there and goes with a size of 0.
    for (const RecordCase& c : cases) {
        EXPECT_EQ(torvisim::HexRecord(c.address, c.type, c.data.data(), c.data.size()), c.text);
    }
}

// Splits at CRLF and drops the line ends. A last line without one is not returned but fails the
// expectation below, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last CRLF";
    return lines;
}

// Adds up the bytes of a record, its checksum included, so an intact record gives 0: in
// ":00000001FF" that is 0x01 + 0xFF = 0x100, cut to 0.
unsigned RecordSum(const std::string& line)
{
    unsigned sum = 0;
    // Starts behind the colon and takes two hex digits at a time.
    for (std::size_t i = 1; i + 1 < line.size(); i += 2)
        sum += std::stoul(line.substr(i, 2), nullptr, 16);
    return sum & 0xFF;
}

TEST(SimIntelHex, OnlyReceivedPagesInSixteenByteRecords)
{
    std::array<std::uint8_t, torvisim::IMAGE_SIZE> image;
    image.fill(0xFF);
    std::array<bool, torvisim::PAGE_COUNT> received {};
    // The first and the last page, with a gap between them that must leave no records. Page 143
    // begins at 143 * 64 = 9152, which is 0x23C0.
    for (unsigned page : {0u, 143u}) {
        const Bytes data = PageData(page);
        std::copy(data.begin(), data.end(), image.begin() + page * 64);
        received[page] = true;
    }
    const std::vector<std::string> lines = Lines(torvisim::IntelHex(image, received));
    // Two pages of four 16-byte records each, and the end record. The lines are indexed below, so
    // a wrong count has to stop the test here.
    ASSERT_EQ(lines.size(), 9u);
    const char* addresses[] = {"0000", "0010", "0020", "0030", "23C0", "23D0", "23E0", "23F0"};
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(lines[i].size(), 1u + 2 * (1 + 2 + 1 + 16 + 1)) << lines[i];
        EXPECT_EQ(lines[i].substr(0, 9), std::string(":10") + addresses[i] + "00");
        EXPECT_EQ(RecordSum(lines[i]), 0u) << lines[i];
    }
    char firstByte[3];
    std::snprintf(firstByte, sizeof firstByte, "%02X", PageData(143)[0]);
    EXPECT_EQ(lines[4].substr(9, 2), firstByte);
    EXPECT_EQ(lines[8], ":00000001FF");
}

TEST(SimIntelHex, NothingReceivedIsJustTheEndRecord)
{
    // The image is zeroed here and not 0xFF: what it holds must not matter, since the received
    // flags decide which pages are written.
    std::array<std::uint8_t, torvisim::IMAGE_SIZE> image {};
    std::array<bool, torvisim::PAGE_COUNT> received {};
    EXPECT_EQ(torvisim::IntelHex(image, received), ":00000001FF\r\n");
}

TEST(SimReportText, KeyValueLines)
{
    torvisim::Report report;
    report.connectRequests = 3;
    report.frames = 146;
    report.badCrcFrames = 1;
    report.endFrames = 1;
    report.garbledBytes = 61;
    report.received[5] = true;
    report.received[6] = true;
    const std::string text = torvisim::ReportText(report);
    // The line end is part of each text, so a value must match to its last digit. replies_sent was
    // not set above and must still be printed, as 0.
    for (const char* line :
         {"connect_requests=3\n", "frames=146\n", "bad_crc_frames=1\n", "end_frames=1\n",
          "pages_received=2\n", "replies_sent=0\n", "garbled_bytes=61\n", "accepted_pages=5-6\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(text.back(), '\n');
}

struct RangesCase {
    std::vector<unsigned> pages;
    const char* text;
};

// A run of two pages is written as a range too, "3-4" and not "3,4", and a page without neighbours
// stands alone.
TEST(SimReportText, AcceptedPagesAsRanges)
{
    const RangesCase cases[] = {
        {{}, ""},
        {{0}, "0"},
        {{143}, "143"},
        {{0, 1, 2, 3, 5, 143}, "0-3,5,143"},
        {{1, 3, 4, 6, 7, 8, 142, 143}, "1,3-4,6-8,142-143"},
    };
    for (const RangesCase& c : cases) {
        std::array<bool, torvisim::PAGE_COUNT> received {};
        for (unsigned page : c.pages)
            received[page] = true;
        EXPECT_EQ(torvisim::PageRanges(received), c.text);
    }
    // Here the one run is still open when the pages end, and it has to be written out all the
    // same.
    std::array<bool, torvisim::PAGE_COUNT> all;
    all.fill(true);
    EXPECT_EQ(torvisim::PageRanges(all), "0-143");
}

}  // namespace
