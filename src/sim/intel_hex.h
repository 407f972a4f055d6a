// Intel HEX text of the received pages: 16-byte data records, CRLF line
// ends, closed by the end-of-file record ":00000001FF".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/frame.h"

namespace torvisim {

constexpr std::size_t kHexRecordBytes = 16;

// One record ":LLAAAATT<data>CC\r\n"; `size` at most 255.
std::string HexRecord(std::uint16_t address, std::uint8_t type, const std::uint8_t* data, std::size_t size);

std::string IntelHex(const std::array<std::uint8_t, kImageSize>& image,
                     const std::array<bool, kPageCount>& received);

}  // namespace torvisim
