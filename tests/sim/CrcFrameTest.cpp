// The emulator's own bitwise CRC and its frame checks.
#include <gtest/gtest.h>

#include <cstring>

#include "WireReference.h"
#include "sim/Crc.h"
#include "sim/Frame.h"

namespace {

struct CrcCase {
    const char* text;
    std::uint16_t crc;
};

TEST(SimCrc, KnownValues)
{
    const CrcCase cases[] = {
        {"123456789", 0xBB3D},  // the check value of CRC-16/ARC
        {"", 0x0000},
        {"A", 0x30C0},
        {"TORVI", 0x9F78},
    };
    for (const CrcCase& c : cases) {  // the table CRC guards the test's own frames
        const auto* data = reinterpret_cast<const std::uint8_t*>(c.text);
        EXPECT_EQ(torvisim::Crc16Arc(data, std::strlen(c.text)), c.crc) << c.text;
        EXPECT_EQ(BitwiseCrc(data, std::strlen(c.text)), c.crc) << c.text;
    }
}

TEST(SimCrc, MatchesTableCrcOnEveryPageFrame)
{
    for (unsigned page = 0; page < PAGES; ++page) {
        for (unsigned seed = 0; seed < 3; ++seed) {
            Bytes frame = Frame(page, PageData(page, seed));
            ASSERT_EQ(torvisim::Crc16Arc(frame.data(), 65), BitwiseCrc(frame.data(), 65)) << page;
        }
    }
}

TEST(SimCrc, OfSixtyFiveBytes)
{
    const Bytes erased(65, 0xFF);
    const Bytes zeros(65, 0x00);
    EXPECT_EQ(torvisim::Crc16Arc(erased.data(), erased.size()), 0x7010);
    EXPECT_EQ(torvisim::Crc16Arc(zeros.data(), zeros.size()), 0x0000);
}

struct FrameCase {
    const char* name;
    Bytes frame;
    bool valid;
    bool end;
};

TEST(SimFrame, Classification)
{
    Bytes flippedData = Frame(9);
    flippedData[30] ^= 0x01;
    Bytes almostEnd = EndFrame();
    almostEnd[66] = 0xFE;
    const FrameCase cases[] = {
        {"good page 0", Frame(0), true, false},
        {"good page 143", Frame(143), true, false},
        {"bad crc byte", BadCrcFrame(5), false, false},
        {"flipped data bit", flippedData, false, false},
        {"end frame", EndFrame(), false, true},
        {"almost an end frame", almostEnd, false, false},
    };
    for (const FrameCase& c : cases) {
        EXPECT_EQ(torvisim::HasValidCrc(c.frame.data()), c.valid) << c.name;
        EXPECT_EQ(torvisim::IsEndFrame(c.frame.data()), c.end) << c.name;
    }
}

}  // namespace
