/*
 * Builds Intel HEX text from the image, record by record, with a running byte sum that yields each
 * checksum. Pages not received are left out, so the file has address gaps there instead of 0xFF
 * data.
 */
#include "sim/intel_hex.h"

#include <cstdio>

namespace torvisim {

namespace {

constexpr std::uint8_t kDataRecord = 0x00;
constexpr std::uint8_t kEndOfFileRecord = 0x01;

void AppendHexByte(std::string& text, std::uint8_t value, unsigned& sum) {
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(value));
  text += digits;
  sum += value;
}

}  // namespace

std::string HexRecord(std::uint16_t address, std::uint8_t type, const std::uint8_t* data, std::size_t size) {
  std::string text = ":";
  unsigned sum = 0;
  AppendHexByte(text, static_cast<std::uint8_t>(size), sum);
  AppendHexByte(text, static_cast<std::uint8_t>(address >> 8), sum);
  AppendHexByte(text, static_cast<std::uint8_t>(address & 0xFF), sum);
  AppendHexByte(text, type, sum);
  for (std::size_t i = 0; i < size; ++i) AppendHexByte(text, data[i], sum);
  unsigned ignored = 0;
  // The checksum brings the record's byte sum to 0 modulo 256. The end record sums to 1 and gets
  // FF; a sum of 0 gives 0x100, which the cast turns into 00.
  AppendHexByte(text, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)), ignored);
  text += "\r\n";
  return text;
}

std::string IntelHex(const std::array<std::uint8_t, kImageSize>& image,
                     const std::array<bool, kPageCount>& received) {
  std::string text;
  for (std::size_t page = 0; page < kPageCount; ++page) {
    if (!received[page]) continue;
    for (std::size_t offset = 0; offset < kPageSize; offset += kHexRecordBytes) {
      // Page 1 yields four records, at 0x0040, 0x0050, 0x0060 and 0x0070. The highest address is
      // below 9216, so 16 bits are enough.
      const std::size_t address = page * kPageSize + offset;
      text += HexRecord(static_cast<std::uint16_t>(address), kDataRecord, image.data() + address, kHexRecordBytes);
    }
  }
  text += HexRecord(0, kEndOfFileRecord, nullptr, 0);
  return text;
}

}  // namespace torvisim
