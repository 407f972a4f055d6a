/*
 * Collects the outcome of one firmware load: bytes are placed while the file is read, then one
 * call accepts the file or refuses it with texts cut to their buffers.
 */
#include "flasher/FirmwareImage.h"

#include <algorithm>
#include <cstring>

bool CFirmwareLoad::Loaded()
{
    loaded = true;
    return true;
}

bool CFirmwareLoad::Refuse(const char* path, const char* text, const char* why)
{
    loaded = false;
    if (text)
        snprintf(error, sizeof error, "%s", text);
    else
        snprintf(error, sizeof error, "%s does not exist !", path);
    snprintf(reason, sizeof reason, "%s", why ? why : "");
    return false;
}

bool CFirmwareLoad::RefuseAtEnd(FILE* file, const char* path, const CEndRecord& end)
{
    char why[REASON_TEXT_SIZE];
    // Stays -1 after a read error or a failed seek, which keeps an unreadable file apart from an
    // empty one, whose size is 0.
    long size = -1;
    int last = EOF;
    if (!ferror(file) && fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    if (size > 0 && fseek(file, -1, SEEK_END) == 0)
        last = fgetc(file);
    if (size < 0)
        snprintf(why, sizeof why, "%s could not be read to its end", path);
    else if (size == 0)
        snprintf(why, sizeof why, "%s is empty", path);
    else if (last != '\n')
        snprintf(why, sizeof why,
                 "the last line of %s has no line feed, so it is not read: every line, %s's "
                 "too, must end with one",
                 path, end.name);
    else
        snprintf(why, sizeof why, "%s ends without %s %s", path, end.name, end.text);
    return Refuse(path, nullptr, why);
}

// The range is not checked here: the caller must keep address + count within IMAGE_SIZE. Where two
// calls overlap, the later bytes replace the earlier.
void CFirmwareLoad::Place(unsigned address, const unsigned char* bytes, unsigned count)
{
    memcpy(image.bytes + address, bytes, count);
    std::fill(image.held + address, image.held + address + count, true);
}
