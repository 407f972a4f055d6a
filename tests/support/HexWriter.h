// Intel HEX text for the tests: records with their checksum and CR LF line
// ends (or another line end), whole files of 16-byte data records, and the
// firmware they carry.
#ifndef TORVI_TEST_HEX_WRITER_H
#define TORVI_TEST_HEX_WRITER_H

#include <cstdio>
#include <string>
#include <vector>

// One record ":LLAAAATT<data>CC" and its line end.
inline std::string HexRecord(unsigned address, unsigned type, const unsigned char* data,
                             unsigned count, const char* lineEnd = "\r\n")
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
    snprintf(field, sizeof field, "%02X", (256 - sum % 256) % 256);
    return line + field + lineEnd;
}

inline std::string HexRecord(unsigned address, unsigned type,
                             const std::vector<unsigned char>& data, const char* lineEnd = "\r\n")
{
    return HexRecord(address, type, data.data(), unsigned(data.size()), lineEnd);
}

// One Motorola S-record "S<type><count><address><data><checksum>" and its
// line end, its address in as many bytes as its type holds.
inline std::string SRecord(unsigned type, unsigned long address,
                           const std::vector<unsigned char>& data, const char* lineEnd = "\r\n")
{
    static const unsigned addressBytes[] = {2, 2, 3, 4, 2, 2, 3, 4, 3, 2};
    unsigned bytes = addressBytes[type];
    unsigned count = bytes + unsigned(data.size()) + 1;
    unsigned sum = count;
    char field[16];
    snprintf(field, sizeof field, "S%u%02X", type, count);
    std::string line = field;
    for (unsigned i = bytes; i-- > 0;) {
        unsigned byte = unsigned(address >> (8 * i)) & 0xFF;
        snprintf(field, sizeof field, "%02X", byte);
        line += field;
        sum += byte;
    }
    for (unsigned char byte : data) {
        snprintf(field, sizeof field, "%02X", byte);
        line += field;
        sum += byte;
    }
    snprintf(field, sizeof field, "%02X", ~sum & 0xFF);
    return line + field + lineEnd;
}

// `bytes` from address 0 in 16-byte data records, then the end-of-file record.
inline std::string IntelHex(const std::vector<unsigned char>& bytes)
{
    const unsigned recordSize = 16;
    std::string text;
    for (unsigned at = 0; at < bytes.size(); at += recordSize) {
        unsigned count =
            unsigned(bytes.size()) - at < recordSize ? unsigned(bytes.size()) - at : recordSize;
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

// Firmware of `pages` pages with `count` erased bytes at `at`: the
// placeholder of a serial number.
inline std::string PlaceholderFirmwareHex(unsigned pages, unsigned at, unsigned count)
{
    std::vector<unsigned char> bytes = Firmware(pages * 64);
    for (unsigned i = at; i < at + count && i < bytes.size(); ++i)
        bytes[i] = 0xFF;
    return IntelHex(bytes);
}

// The byte that PagesHex puts at `address`.
inline unsigned char PagesHexByte(unsigned address)
{
    return (unsigned char)((address * 7 + (address >> 6)) & 0xFF);
}

// Records of 16 bytes that fill pages 0 to `pages` - 1, and so page frames
// 0 to `pages`.
inline std::string PagesHex(unsigned pages)
{
    std::vector<unsigned char> bytes(pages * 64);
    for (unsigned address = 0; address < bytes.size(); ++address)
        bytes[address] = PagesHexByte(address);
    return IntelHex(bytes);
}

// 12 records of 16 bytes: pages 0 to 2, and so page frames 0 to 3.
inline std::string ThreePageHex()
{
    return PagesHex(3);
}

#endif
