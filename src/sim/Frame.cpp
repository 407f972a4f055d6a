/*
 * Checks a frame's content; the caller guarantees FRAME_SIZE readable bytes, as no length is
 * passed.
 */
#include "sim/Frame.h"

#include "sim/Crc.h"

namespace torvisim {

bool IsEndFrame(const std::uint8_t* frame)
{
    for (std::size_t i = 0; i < FRAME_SIZE; ++i) {
        if (frame[i] != END_FRAME_FILL)
            return false;
    }
    return true;
}

bool HasValidCrc(const std::uint8_t* frame)
{
    // Low byte first: 0x3D, 0xBB reads as 0xBB3D.
    const std::uint16_t sent =
        static_cast<std::uint16_t>(frame[CRC_OFFSET] | (frame[CRC_OFFSET + 1] << 8));
    return Crc16Arc(frame, CRC_OFFSET) == sent;
}

}  // namespace torvisim
