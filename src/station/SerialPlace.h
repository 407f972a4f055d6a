// Where a device's serial number goes in its image. The place must lie in
// the pages that the HEX file sends, and the file must hold nothing there
// or only 0xFF bytes (a placeholder): a wrong address must never overwrite
// code.
#ifndef TORVI_STATION_SERIAL_PLACE_H
#define TORVI_STATION_SERIAL_PLACE_H

#include <cstddef>

#include "flasher/Torvi.h"
#include "station/SerialFormat.h"

struct CSerialPlace {
    unsigned address = 0;
    CSerialFormat format;
};

// The image as the HEX file left it: its bytes, which of them a record
// set, and its page range.
struct CLoadedImage {
    const unsigned char* bytes = nullptr;
    const bool* held = nullptr;
    unsigned startPage = 0;
    unsigned endPage = 0;
};

// An address in the image, decimal or hexadecimal with 0x; false when
// `text` is neither or lies beyond the image.
bool ParseSerialAddress(const char* text, unsigned& address);

// True when the number may go at `place`; else false with `why`.
bool CheckSerialPlace(const CSerialPlace& place, const CLoadedImage& image, char* why, size_t size);

// Writes `number` at its place in `bytes` (IMAGE_SIZE of them).
void PlaceSerial(const CSerialPlace& place, unsigned long long number, unsigned char* bytes);

#endif
