// The firmware of a station's run, pinned at its start: the HEX file is read
// once, its bytes are hashed as read and loaded from memory, and every
// worker sends the image that came of them. A file changed on disk later
// changes nothing until the next start.
#ifndef TORVI_STATION_PINNED_IMAGE_H
#define TORVI_STATION_PINNED_IMAGE_H

#include "flasher/Torvi.h"

constexpr unsigned SHA256_TEXT_SIZE = 65;

// The HEX file that a station flashes, as its records name it: its
// absolute path and the digest of its bytes as they were read.
struct CHexFile {
    char path[PATH_SIZE] = {};
    char sha256[SHA256_TEXT_SIZE] = {};
};

// What one worker sends its device: the device's bytes and the pages the
// file set, first and last. The device is sent the pages from the first
// through the one after the last.
struct CDeviceImage {
    unsigned char bytes[IMAGE_SIZE] = {};
    unsigned startPage = 0;
    unsigned endPage = 0;
    // The page frames of a run: each page of the range and the one after it.
    unsigned Frames() const { return endPage - startPage + 2; }
};

// The image's own digest: SHA-256 of the bytes its page frames carry, from
// the first page through the one after the last, into `hex` (65 bytes).
void ImageSha256(const CDeviceImage& image, char* hex);

// `path` as an absolute name, without resolving links; false when it does
// not fit `size` bytes or the working folder is unknown.
bool AbsoluteName(const char* path, char* out, size_t size);

#endif
