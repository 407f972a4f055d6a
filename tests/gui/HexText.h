// Intel HEX text for the tests: 16-byte data records and the end-of-file
// record, with CRLF line ends.
#ifndef TORVI_TEST_HEX_TEXT_H
#define TORVI_TEST_HEX_TEXT_H

#include <cstdio>
#include <string>
#include <vector>

inline std::string HexRecord(unsigned address, unsigned type, const unsigned char* data,
                             unsigned count)
{
    unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
    char field[16];
    snprintf(field, sizeof field, ":%02X%04X%02X", count, address, type);
    std::string line = field;
    for (unsigned i = 0; i < count; ++i) {
        snprintf(field, sizeof field, "%02X", data[i]);
        line += field;
        sum += data[i];
    }
    snprintf(field, sizeof field, "%02X\r\n", (256 - sum % 256) % 256);
    return line + field;
}

inline std::string IntelHex(const std::vector<unsigned char>& bytes)
{
    const unsigned recordSize = 16;
    std::string text;
    for (unsigned at = 0; at < bytes.size(); at += recordSize) {
        unsigned count = unsigned(bytes.size()) - at < recordSize ? unsigned(bytes.size()) - at
                                                                   : recordSize;
        text += HexRecord(at, 0x00, bytes.data() + at, count);
    }
    return text + HexRecord(0, 0x01, nullptr, 0);
}

// Firmware bytes that differ from page to page and from erased flash.
inline std::vector<unsigned char> Firmware(unsigned size)
{
    std::vector<unsigned char> bytes(size);
    for (unsigned i = 0; i < size; ++i)
        bytes[i] = (unsigned char)(i * 7 + 3);
    return bytes;
}

#endif
