// What the host sends, built independently of the flasher and of the
// emulator: a bitwise CRC-16/ARC and the 67-byte frames.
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

// CRC-16/ARC bit by bit: polynomial 0xA001 reflected, initial value 0.
inline unsigned BitwiseCrc(const std::uint8_t* data, std::size_t size)
{
    unsigned crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

inline unsigned BitwiseCrc(const Bytes& bytes)
{
    return BitwiseCrc(bytes.data(), bytes.size());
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
