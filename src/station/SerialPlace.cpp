#include "station/SerialPlace.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

bool ParseSerialAddress(const char* text, unsigned& address)
{
    bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = hex ? text + 2 : text;
    bool digit = hex ? isxdigit((unsigned char)digits[0]) : isdigit((unsigned char)digits[0]);
    if (!digit)
        return false;
    char* end = nullptr;
    errno = 0;
    // The base is given outright, so a leading zero does not mean octal: "010" is 10. An overflow
    // shows only in errno, which is why it is cleared first.
    unsigned long long value = strtoull(digits, &end, hex ? 16 : 10);
    if (*end != '\0' || errno != 0 || value >= IMAGE_SIZE)
        return false;
    address = unsigned(value);
    return true;
}

bool CheckSerialPlace(const CSerialPlace& place, const CDeviceImage& image, const bool* held,
                      char* why, size_t size)
{
    unsigned first = image.startPage * PAGE_SIZE;
    // One past the last byte sent: a 4-byte number may start at end - 4, but not at end - 3.
    unsigned end = (image.endPage + 1) * PAGE_SIZE;
    unsigned width = place.format.width;
    if (place.address < first || place.address + width > end) {
        snprintf(why, size,
                 "the serial number's %u bytes at 0x%04X lie outside the pages that the HEX file "
                 "sends, 0x%04X to 0x%04X",
                 width, place.address, first, end - 1);
        return false;
    }
    for (unsigned at = place.address; at < place.address + width; ++at) {
        // A byte that no record set passes whatever the image holds there; a set byte passes only
        // as 0xFF.
        if (held[at] && image.bytes[at] != 0xFF) {
            snprintf(why, size,
                     "the HEX file holds 0x%02X at 0x%04X, where the serial number's %u bytes go "
                     "from 0x%04X: only nothing or a placeholder of 0xFF bytes may be there",
                     image.bytes[at], at, width, place.address);
            return false;
        }
    }
    return true;
}

void AskForLayout(const CSerialPlace& place, CSeriesRequest& series)
{
    series.limit = place.format.Highest();
    series.format = place.format.name;
    series.address = place.address;
}

void PlaceSerial(const CSerialPlace& place, unsigned long long number, unsigned char* bytes)
{
    place.format.Write(number, bytes + place.address);
}
