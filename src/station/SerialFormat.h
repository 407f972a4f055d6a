// How a serial number is written into a device's image: its bytes and the
// highest number they hold.
//   u16le, u32le, u64le: unsigned, little-endian, 2, 4 or 8 bytes;
//   u32be: unsigned, big-endian, 4 bytes;
//   ascii:N: N decimal digits (1 to 18), zero-padded, no NUL.
#ifndef TORVI_STATION_SERIAL_FORMAT_H
#define TORVI_STATION_SERIAL_FORMAT_H

#include <cstddef>

struct CSerialFormat {
    enum class Kind { LittleEndian, BigEndian, Ascii };
    Kind kind = Kind::LittleEndian;
    unsigned width = 4;
    // The name it was given by, for the texts.
    char name[16] = "u32le";

    // The highest number the format holds (no more than the store keeps).
    unsigned long long Highest() const;
    // Writes `number` (at most Highest()) into `out`, Width() bytes.
    void Write(unsigned long long number, unsigned char* out) const;
};

constexpr unsigned SERIAL_ASCII_DIGITS = 18;

// Reads a format's name; false when it names none.
bool ParseSerialFormat(const char* text, CSerialFormat& format);

#endif
