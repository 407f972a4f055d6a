// The units that travel on the TORVI boot loader line and the checks on a
// 67-byte frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace torvisim {

constexpr std::size_t kPageSize = 64;
constexpr std::size_t kPageCount = 144;
constexpr std::size_t kImageSize = kPageSize * kPageCount;  // 9216
constexpr std::size_t kFrameSize = 67;   // index byte, 64 data bytes, CRC low, CRC high
constexpr std::size_t kCrcOffset = 65;   // the CRC covers bytes 0..64
constexpr std::uint8_t kEndFrameFill = 0xFF;

constexpr char kConnectRequest[] = "Flash";  // host -> device, once per poll
constexpr std::size_t kConnectRequestSize = sizeof(kConnectRequest) - 1;
constexpr char kDeviceAnswer[] = "TORVI";    // device -> host, "I am here"

constexpr char kReplyAccepted[] = "OK";
constexpr char kReplyBadCrc[] = "CK";
constexpr char kReplyError[] = "ER";
constexpr char kReplyJunk[] = "XY";          // two bytes that are no reply at all
constexpr char kReplyNoise[] = "X";          // a junk byte in front of a reply

// `frame` points at kFrameSize bytes.
bool IsEndFrame(const std::uint8_t* frame);
bool HasValidCrc(const std::uint8_t* frame);
inline unsigned FrameIndex(const std::uint8_t* frame) { return frame[0]; }

}  // namespace torvisim
