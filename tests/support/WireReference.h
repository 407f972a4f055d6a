// What the host sends, built independently of the flasher and of the
// emulator: CRC-16/ARC from its parameters, with the check values that
// every CRC of the line must give, and the 67-byte frames.
#ifndef TORVI_TEST_WIRE_REFERENCE_H
#define TORVI_TEST_WIRE_REFERENCE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t FRAME_BYTES = 67;
constexpr std::size_t PAGE_BYTES = 64;
constexpr std::size_t PAGES = 144;
constexpr std::size_t IMAGE_BYTES = PAGES * PAGE_BYTES;

// CRC-16/ARC as its parameters define it, written apart from the
// emulator's and the flasher's: width 16, polynomial 0x8005 fed most
// significant bit first, initial value 0, each input byte and the result
// bit-reversed, no final xor.
inline unsigned Reflected(unsigned value, int bits)
{
    unsigned reflected = 0;
    for (int bit = 0; bit < bits; ++bit)
        if (value & (1u << bit))
            reflected |= 1u << (bits - 1 - bit);
    return reflected;
}

inline unsigned BitwiseCrc(const std::uint8_t* data, std::size_t size)
{
    unsigned crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= Reflected(data[i], 8) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return Reflected(crc, 16);
}

inline unsigned BitwiseCrc(const Bytes& bytes)
{
    return BitwiseCrc(bytes.data(), bytes.size());
}

// The published check value of CRC-16/ARC and those of the line's own
// blocks; the reference gives them all (tests/sim/CrcFrameTest.cpp).
struct CrcCheck {
    const char* name;
    Bytes data;
    unsigned crc;
};

inline std::vector<CrcCheck> CrcCheckValues()
{
    Bytes erasedPage0 {0x00};
    erasedPage0.insert(erasedPage0.end(), PAGE_BYTES, 0xFF);
    Bytes zeroPage1 {0x01};
    zeroPage1.insert(zeroPage1.end(), PAGE_BYTES, 0x00);
    return {
        {"\"123456789\" (the check value of CRC-16/ARC)",
         Bytes {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xBB3D},
        {"page 0 erased", erasedPage0, 0x9041},
        {"page 1 of zeros", zeroPage1, 0x9031},
        {"65 bytes 0xFF (the end frame's)", Bytes(65, 0xFF), 0x7010},
        {"65 zeros", Bytes(65, 0x00), 0x0000},
        {"nothing", Bytes {}, 0x0000},
    };
}

// 64 bytes that differ from page to page and from seed to seed.
inline Bytes PageData(unsigned page, unsigned seed = 0)
{
    Bytes data(PAGE_BYTES);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(page * 7 + i * 13 + seed * 101 + 1);
    return data;
}

// Index byte, the data, CRC low byte, CRC high byte.
inline Bytes Frame(unsigned page, const Bytes& data)
{
    Bytes frame;
    frame.push_back(std::uint8_t(page));
    frame.insert(frame.end(), data.begin(), data.end());
    const unsigned crc = BitwiseCrc(frame);
    frame.push_back(std::uint8_t(crc & 0xFF));
    frame.push_back(std::uint8_t(crc >> 8));
    return frame;
}

inline Bytes Frame(unsigned page)
{
    return Frame(page, PageData(page));
}

// The same frame with its CRC spoiled.
inline Bytes BadCrcFrame(unsigned page)
{
    Bytes frame = Frame(page);
    frame[65] ^= 0x5A;
    return frame;
}

inline Bytes EndFrame()
{
    return Bytes(FRAME_BYTES, 0xFF);
}

inline Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

#endif
