// What the system tells of a file, in the words the messages use: its kind
// and the name of its group.
#ifndef TORVI_FILE_FACTS_H
#define TORVI_FILE_FACTS_H

#include <sys/types.h>

#include <cstddef>

// Room for a group's name, terminating NUL included.
constexpr size_t GROUP_NAME_SIZE = 256;

// The kind of file that `mode` (st_mode) describes, as "a folder", "a FIFO
// (named pipe)", "a device" and so on; "no regular file" for a mode that
// tells no kind.
const char* KindOf(mode_t mode);

// The name of `group` into `name`; false when the system knows no such
// group or its name does not fit.
bool GroupName(gid_t group, char* name, size_t size);

#endif
