/*
 * Puts a file's mode and group number into words for messages.
 */
#include "serial/FileFacts.h"

#include <grp.h>
#include <sys/stat.h>

#include <cstdio>

namespace {

constexpr size_t GROUP_BUFFER_SIZE = 4096;

}  // namespace

const char* KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "no regular file";
}

bool GroupName(gid_t group, char* name, size_t size)
{
    struct group entry;
    struct group* found = nullptr;
    char buffer[GROUP_BUFFER_SIZE];
    // An unknown group may give 0 with `found` null, so both are tested.
    if (getgrgid_r(group, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return false;
    int length = snprintf(name, size, "%s", found->gr_name);
    // snprintf answers the uncut length: 256 letters in 256 bytes lose one, and 256 < 256 is
    // false.
    return length >= 0 && size_t(length) < size;
}
