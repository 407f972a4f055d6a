// What both fuzz targets share: the check that traps, and their files in
// one temporary directory per process.
#ifndef TORVI_FUZZ_FILES_H
#define TORVI_FUZZ_FILES_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

inline void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

inline const char* TempBase()
{
    const char* base = getenv("TMPDIR");
    if (base && base[0] != '\0')
        return base;
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// Makes `dir` a new directory named after `prefix` under the temporary base.
inline void MakeFuzzDir(char* dir, size_t size, const char* prefix)
{
    int length = snprintf(dir, size, "%s/%s-XXXXXX", TempBase(), prefix);
    Require(length > 0 && size_t(length) < size);
    Require(mkdtemp(dir) != nullptr);
}

inline void PathIn(char* path, size_t size, const char* dir, const char* name)
{
    int length = snprintf(path, size, "%s/%s", dir, name);
    Require(length > 0 && size_t(length) < size);
}

inline void WriteFile(const char* path, const uint8_t* data, size_t size)
{
    FILE* file = fopen(path, "wb");
    Require(file != nullptr);
    Require(fwrite(data, 1, size, file) == size);
    Require(fclose(file) == 0);
}

#endif
