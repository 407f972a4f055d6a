/*
 * Checks a whole frame: end frames by their fill alone, others by CRC.
 */
#include "sim/frame.h"

#include "sim/crc16_arc.h"

namespace torvisim {

bool IsEndFrame(const std::uint8_t* frame) {
  for (std::size_t i = 0; i < kFrameSize; ++i) {
    if (frame[i] != kEndFrameFill) return false;
  }
  return true;
}

bool HasValidCrc(const std::uint8_t* frame) {
  // Low byte first: 0x34 then 0x12 gives 0x1234.
  const std::uint16_t sent = static_cast<std::uint16_t>(frame[kCrcOffset] | (frame[kCrcOffset + 1] << 8));
  return Crc16Arc(frame, kCrcOffset) == sent;
}

}  // namespace torvisim
