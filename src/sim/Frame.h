// The units that travel on the TORVI boot loader line: the 67-byte page
// frame and its checks, the end frame, the connect request and answer, and
// the page replies.
#ifndef TORVI_SIM_FRAME_H
#define TORVI_SIM_FRAME_H

#include <cstddef>
#include <cstdint>

namespace torvisim {

constexpr std::size_t PAGE_SIZE = 64;
constexpr std::size_t PAGE_COUNT = 144;
constexpr std::size_t IMAGE_SIZE = PAGE_SIZE * PAGE_COUNT;  // 9216
constexpr std::size_t FRAME_SIZE = 67;  // index byte, 64 data bytes, CRC low, CRC high
constexpr std::size_t CRC_OFFSET = 65;  // the CRC covers bytes 0..64
constexpr std::uint8_t END_FRAME_FILL = 0xFF;

constexpr char CONNECT_REQUEST[] = "Flash";  // host -> device, once per poll
constexpr std::size_t CONNECT_REQUEST_SIZE = sizeof(CONNECT_REQUEST) - 1;
constexpr char DEVICE_ANSWER[] = "TORVI";  // device -> host, "I am here"

constexpr char REPLY_ACCEPTED[] = "OK";
constexpr char REPLY_BAD_CRC[] = "CK";
constexpr char REPLY_ERROR[] = "ER";
constexpr char REPLY_JUNK[] = "XY";  // two bytes that are no reply at all
constexpr char REPLY_NOISE[] = "X";  // a junk byte in front of a reply

// `frame` points at FRAME_SIZE bytes.
bool IsEndFrame(const std::uint8_t* frame);
bool HasValidCrc(const std::uint8_t* frame);
inline unsigned FrameIndex(const std::uint8_t* frame)
{
    return frame[0];
}

}  // namespace torvisim

#endif  // TORVI_SIM_FRAME_H
