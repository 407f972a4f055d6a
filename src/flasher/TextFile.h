// The files around the flasher, the HEX file and the settings file, belong
// to the user: they are read only when they are regular files, so that a
// device or a FIFO never holds a run up, read line by line, and replaced
// whole or not at all, never written through a link.
#ifndef TORVI_TEXT_FILE_H
#define TORVI_TEXT_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>

// Size of the line buffer that ReadLine fills, terminating NUL included.
constexpr unsigned LINE_BUFFER_SIZE = 1024;
constexpr unsigned PATH_SIZE = 1024;
// Room for a one-line reason around a whole path.
constexpr unsigned REASON_TEXT_SIZE = PATH_SIZE + 256;

// ReadLine results.
constexpr int LINE_READ = 1;
constexpr int LINE_END_OF_INPUT = -1;
constexpr int LINE_TOO_LONG = 0;

// Reads one line, line feed included, into `line`, which must hold
// LINE_BUFFER_SIZE bytes. LINE_READ: a whole line and a NUL are stored.
// LINE_END_OF_INPUT: the input ended before a line feed. LINE_TOO_LONG:
// the line did not fit; it has been consumed through its line feed and
// `line` holds only its first LINE_BUFFER_SIZE - 2 characters and a NUL
// (no line feed), so that a caller can refuse it rather than take a
// piece of it as data.
int ReadLine(char* line, FILE* file);

// The length of `line`'s text before its line end: a line feed, or a
// carriage return and a line feed. False for a line that a NUL ends before
// its line feed: it has no text to take whole.
bool TextBeforeLineEnd(const char* line, size_t& length);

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
