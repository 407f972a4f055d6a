// Where a device's serial number goes in its image. The place must lie in
// the pages that the HEX file sends, and the file must hold nothing there
// or only 0xFF bytes (a placeholder): a wrong address must never overwrite
// code.
#ifndef TORVI_STATION_SERIAL_PLACE_H
#define TORVI_STATION_SERIAL_PLACE_H

#include <cstddef>

#include "flasher/Torvi.h"
#include "station/PinnedImage.h"
#include "station/SerialFormat.h"
#include "store/RunStore.h"

struct CSerialPlace {
    unsigned address = 0;
    CSerialFormat format;
};

// An address in the image, decimal or hexadecimal with 0x; false when
// `text` is neither or lies beyond the image.
bool ParseSerialAddress(const char* text, unsigned& address);

// True when the number may go at `place` in `image`, the pinned one, of
// which `held` (IMAGE_SIZE flags) says which bytes a record of the HEX file
// set; else false with `why`.
bool CheckSerialPlace(const CSerialPlace& place, const CDeviceImage& image, const bool* held,
                      char* why, size_t size);

// Gives `series` the place's layout and the highest number it holds, as
// the store checks a series against them.
void AskForLayout(const CSerialPlace& place, CSeriesRequest& series);

// Writes `number` at its place in `bytes` (IMAGE_SIZE of them).
void PlaceSerial(const CSerialPlace& place, unsigned long long number, unsigned char* bytes);

#endif
