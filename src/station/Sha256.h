// SHA-256 of a file, for the records: which firmware a board got. The
// digest is nettle's.
#ifndef TORVI_STATION_SHA256_H
#define TORVI_STATION_SHA256_H

#include <nettle/sha2.h>

#include <cstddef>
#include <cstdio>

class CSha256 {
public:
    CSha256();
    void Add(const unsigned char* bytes, size_t count);
    // The digest as 64 lower-case hex digits and a NUL in `hex` (65 bytes).
    void Finish(char* hex);

private:
    struct sha256_ctx m_Context;
};

// The digest of what is left to read of `file` into `hex` (65 bytes); false
// when a read failed.
bool Sha256OfStream(FILE* file, char* hex);
// The digest of the file at `path` into `hex` (65 bytes); false when it
// cannot be read.
bool Sha256OfFile(const char* path, char* hex);

#endif
