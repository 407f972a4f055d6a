#include "station/Sha256.h"

#include <cstdio>

CSha256::CSha256()
{
    sha256_init(&m_Context);
}

void CSha256::Add(const unsigned char* bytes, size_t count)
{
    sha256_update(&m_Context, count, bytes);
}

void CSha256::Finish(char* hex)
{
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&m_Context, sizeof digest, digest);
    for (unsigned i = 0; i < sizeof digest; ++i)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
}

bool Sha256OfStream(FILE* file, char* hex)
{
    CSha256 digest;
    unsigned char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0)
        digest.Add(buffer, count);
    digest.Finish(hex);
    // fread returns 0 both at the end and on an error. After an error `hex` still holds a digest,
    // of the part that was read, so the result must be checked.
    return !ferror(file);
}

bool Sha256OfFile(const char* path, char* hex)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return false;
    bool read = Sha256OfStream(file, hex);
    fclose(file);
    return read;
}
