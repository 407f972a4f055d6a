/*
 * Turns a format name into a kind and a byte width, and derives from these the highest number that
 * fits and the bytes that encode it. ParseSerialFormat fills what Highest and Write read. Write
 * checks no range, so the number must be held against Highest first.
 */
#include "station/SerialFormat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "store/RunStore.h"

bool ParseSerialFormat(const char* text, CSerialFormat& format)
{
    struct Known {
        const char* name;
        CSerialFormat::Kind kind;
        unsigned width;
    } const known[] = {
        {"u16le", CSerialFormat::Kind::LittleEndian, 2},
        {"u32le", CSerialFormat::Kind::LittleEndian, 4},
        {"u64le", CSerialFormat::Kind::LittleEndian, 8},
        {"u32be", CSerialFormat::Kind::BigEndian, 4},
    };
    for (const Known& one : known) {
        if (strcmp(text, one.name) == 0) {
            format.kind = one.kind;
            format.width = one.width;
            snprintf(format.name, sizeof format.name, "%s", one.name);
            return true;
        }
    }
    if (strncmp(text, "ascii:", 6) != 0)
        return false;
    const char* digits = text + 6;
    char* end = nullptr;
    unsigned long count = strtoul(digits, &end, 10);
    // strtoul alone would take blanks, a sign or no digits, so the first character is checked too,
    // which also refuses "ascii:0" and "ascii:08". An overflowing count comes back as ULONG_MAX
    // and fails the limit.
    if (digits[0] < '1' || digits[0] > '9' || *end != '\0' || count > SERIAL_ASCII_DIGITS)
        return false;
    format.kind = CSerialFormat::Kind::Ascii;
    format.width = unsigned(count);
    snprintf(format.name, sizeof format.name, "ascii:%lu", count);
    return true;
}

unsigned long long CSerialFormat::Highest() const
{
    unsigned long long highest = 0;
    if (kind == Kind::Ascii) {
        for (unsigned i = 0; i < width; ++i)
            highest = highest * 10 + 9;
    } else {
        // Shifting a 64-bit value by 64 is undefined, so 8 bytes have their own case; width 2
        // gives 65535.
        highest = width >= 8 ? ~0ULL : (1ULL << (8 * width)) - 1;
    }
    return highest < STORE_NUMBER_LIMIT ? highest : STORE_NUMBER_LIMIT;
}

void CSerialFormat::Write(unsigned long long number, unsigned char* out) const
{
    for (unsigned i = 0; i < width; ++i) {
        switch (kind) {
        case Kind::LittleEndian:
            out[i] = (unsigned char)(number >> (8 * i));
            break;
        case Kind::BigEndian:
            out[width - 1 - i] = (unsigned char)(number >> (8 * i));
            break;
        case Kind::Ascii:
            // The lowest digit comes first, so the field fills from its end: 42 in width 4 becomes
            // "0042".
            out[width - 1 - i] = (unsigned char)('0' + number % 10);
            number /= 10;
            break;
        }
    }
}
