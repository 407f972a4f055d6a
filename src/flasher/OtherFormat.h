// Firmware comes in other formats than Intel HEX too: a file that is one of
// them is named by its format, with the command that makes an Intel HEX
// file of it.
#ifndef TORVI_OTHER_FORMAT_H
#define TORVI_OTHER_FORMAT_H

#include <cstddef>
#include <cstdio>

// Looks at the first bytes of the open `file`, named `path`. True when they
// are those of binary data, an ELF file or Motorola S-records: `reason` then
// holds one line that names the format and the conversion. False for a file
// that begins as Intel HEX does (with ':'), or as none of them.
bool DescribeOtherFormat(FILE* file, const char* path, char* reason, size_t size);

#endif
