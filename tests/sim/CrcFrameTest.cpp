// The emulator's own bitwise CRC and its frame checks.
#include <gtest/gtest.h>

#include "WireReference.h"
#include "sim/Crc.h"
#include "sim/Frame.h"

namespace {

// The emulator's CRC against the check values; the reference that builds
// the tests' frames gives them too.
TEST(SimCrc, GivesTheCheckValues)
{
    for (const CrcCheck& check : CrcCheckValues()) {
        SCOPED_TRACE(check.name);
        EXPECT_EQ(torvisim::Crc16Arc(check.data.data(), check.data.size()), check.crc);
        EXPECT_EQ(BitwiseCrc(check.data), check.crc) << "the reference";
    }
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
