/*
 * Hashes the page range a device is sent, and makes a path absolute by text alone.
 */
#include "station/PinnedImage.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "station/Sha256.h"

void ImageSha256(const CDeviceImage& image, char* hex)
{
    CSha256 digest;
    // Pages 3 to 7 are hashed as 3 to 8, held to LAST_PAGE.
    unsigned last = std::min(image.endPage + 1, LAST_PAGE);
    if (image.startPage <= last)
        digest.Add(image.bytes + image.startPage * PAGE_SIZE,
                   (last - image.startPage + 1) * PAGE_SIZE);
    digest.Finish(hex);
}

bool AbsoluteName(const char* path, char* out, size_t size)
{
    if (path[0] == '/')
        return size_t(snprintf(out, size, "%s", path)) < size;
    char folder[PATH_SIZE];
    if (!getcwd(folder, sizeof folder))
        return false;
    const char* name = strncmp(path, "./", 2) == 0 ? path + 2 : path;
    const char* slash = strcmp(folder, "/") == 0 ? "" : "/";
    // snprintf returns the full length, so a name cut short gives false.
    return size_t(snprintf(out, size, "%s%s%s", folder, slash, name)) < size;
}
