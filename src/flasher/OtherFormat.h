// Firmware comes in other formats than Intel HEX too. The loader reads
// ELF files and Motorola S-records as they are; a file of binary data has
// no addresses, and is named by its format with the command that makes an
// Intel HEX file of it.
#ifndef TORVI_OTHER_FORMAT_H
#define TORVI_OTHER_FORMAT_H

#include <cstddef>
#include <cstdio>

enum class FileFormat { IntelHexOrText, Binary, Elf, SRecords };

// The format of the open `file` by its first bytes; reads them and goes
// back to its beginning. IntelHexOrText for a file that begins as Intel HEX
// does (with ':'), or as none of the others.
FileFormat FormatOf(FILE* file);

// True when the open `file`, named `path`, holds binary data: `reason` then
// holds one line that names the format and the conversion.
bool DescribeOtherFormat(FILE* file, const char* path, char* reason, size_t size);

#endif
