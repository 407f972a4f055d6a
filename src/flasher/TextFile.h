// The files around the flasher, the HEX file and the settings file, belong
// to the user: they are read only when they are regular files, so that a
// device or a FIFO never holds a run up, and replaced whole or not at all,
// never written through a link.
#ifndef TORVI_TEXT_FILE_H
#define TORVI_TEXT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Opens `path` for reading when it names a regular file, without blocking
// on whatever else it names and before a byte of it is read. On failure
// `reason` holds one line on why; it is empty when there is no such file.
FILE* OpenTextFile(const char* path, char* reason, size_t reasonSize);

// A new, empty file in the folder of `path`, created under a name of its
// own (stored in `temporary`) that no file or link held, with the access
// rights of the regular file at `path` if there is one. Refused when `path`
// names anything but a regular file or a link, or a regular file without
// any write permission, which its owner keeps as it is (even from root).
FILE* CreateBeside(const char* path, char* temporary, size_t temporarySize, char* reason,
                   size_t reasonSize);

// Flushes `file` to the disk, closes it and renames `temporary` over `path`,
// which replaces a link there, not its target. On any failure `temporary`
// is removed and `path` stays as it was.
bool ReplaceWith(FILE* file, const char* temporary, const char* path, char* reason,
                 size_t reasonSize);

#endif
