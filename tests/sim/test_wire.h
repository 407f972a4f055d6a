// What the host sends, built independently of the emulator: a table-driven
// CRC-16/ARC and the 67-byte frames.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

constexpr std::size_t kFrameBytes = 67;
constexpr std::size_t kPageBytes = 64;
constexpr std::size_t kPages = 144;
constexpr std::size_t kImageBytes = kPages * kPageBytes;

using Bytes = std::vector<std::uint8_t>;

std::uint16_t TableCrc16Arc(const std::uint8_t* data, std::size_t size);

// 64 bytes that differ from page to page and from seed to seed.
Bytes PageData(unsigned page, unsigned seed = 0);
// Index byte, the data, CRC low byte, CRC high byte.
Bytes Frame(unsigned page, const Bytes& data);
inline Bytes Frame(unsigned page) { return Frame(page, PageData(page)); }
// The same frame with its CRC spoiled.
Bytes BadCrcFrame(unsigned page);
Bytes EndFrame();

Bytes Join(const std::vector<Bytes>& parts);
inline Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace simtest
