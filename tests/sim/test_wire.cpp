/*
 * Builds the bytes a host puts on the line: patterned pages, frames with index and CRC, and the
 * end frame.
 */
#include "test_wire.h"

namespace simtest {

namespace {

std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned value = byte;
    // Reflected CRC, low bit first; byte 1 ends as 0xC0C1 after its eight steps.
    for (int i = 0; i < 8; ++i) value = (value & 1u) ? (value >> 1) ^ 0xA001u : value >> 1;
    table[byte] = static_cast<std::uint16_t>(value);
  }
  return table;
}

}  // namespace

std::uint16_t TableCrc16Arc(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint16_t, 256> table = MakeTable();
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
  return crc;
}

Bytes PageData(unsigned page, unsigned seed) {
  Bytes data(kPageBytes);
  // The cast keeps the sum modulo 256: page 1 with seed 0 starts 8, 21, 34.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(page * 7 + i * 13 + seed * 101 + 1);
  return data;
}

Bytes Frame(unsigned page, const Bytes& data) {
  Bytes frame;
  frame.push_back(static_cast<std::uint8_t>(page));
  frame.insert(frame.end(), data.begin(), data.end());
  const std::uint16_t crc = TableCrc16Arc(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

Bytes BadCrcFrame(unsigned page) {
  Bytes frame = Frame(page);
  // Byte 65 is the CRC low byte, after the index and 64 data bytes, so index and data stay intact.
  frame[65] ^= 0x5A;
  return frame;
}

// Its first byte, 255, lies beyond the last page index, 143.
Bytes EndFrame() { return Bytes(kFrameBytes, 0xFF); }

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace simtest
