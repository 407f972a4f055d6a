#include "flasher/OtherFormat.h"

#include <cstring>

namespace {

// Enough of the beginning to tell the formats apart.
constexpr size_t HEAD_SIZE = 512;
// A path of up to 1023 characters in single quotes, each of them a quote.
constexpr size_t COMMAND_PATH_SIZE = 1023 * 4 + 3;
// Where the application area begins: a binary image of the firmware starts
// there unless it was cut from elsewhere.
const char* const BINARY_OFFSET = "0x0000";

const char ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};

enum class Format { IntelHexOrText, Binary, Elf, SRecords };

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// An S-record line: 'S', its type digit, then hexadecimal digits to the
// line end.
bool BeginsWithSRecord(const char* head, size_t length)
{
    if (length < 4 || head[0] != 'S' || head[1] < '0' || head[1] > '9')
        return false;
    size_t at = 2;
    while (at < length && IsHexDigit(head[at]))
        ++at;
    return at >= 4 && (at == length || head[at] == '\r' || head[at] == '\n');
}

// Text holds no NUL and no control character but the line and page ends
// and the tab.
bool HoldsBinaryBytes(const char* head, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = (unsigned char)head[i];
        if (c == 0 || (c < 0x20 && strchr("\t\n\v\f\r", c) == nullptr) || c == 0x7F)
            return true;
    }
    return false;
}

// A byte order mark of UTF-16 text: its NUL bytes do not make it binary data.
bool BeginsWithUtf16Mark(const char* head, size_t length)
{
    if (length < 2)
        return false;
    unsigned char first = (unsigned char)head[0], second = (unsigned char)head[1];
    return (first == 0xFF && second == 0xFE) || (first == 0xFE && second == 0xFF);
}

Format FormatOf(const char* head, size_t length)
{
    if (length == 0 || head[0] == ':' || BeginsWithUtf16Mark(head, length))
        return Format::IntelHexOrText;
    if (length >= sizeof ELF_MAGIC && memcmp(head, ELF_MAGIC, sizeof ELF_MAGIC) == 0)
        return Format::Elf;
    if (BeginsWithSRecord(head, length))
        return Format::SRecords;
    if (HoldsBinaryBytes(head, length))
        return Format::Binary;
    return Format::IntelHexOrText;
}

// `path` as a shell word: as it is when it holds nothing the shell would
// take apart, else in single quotes. `size` holds any path in quotes.
void ShellWord(const char* path, char* word, size_t size)
{
    const char* safe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-,:@%=";
    if (path[0] != '\0' && strspn(path, safe) == strlen(path)) {
        snprintf(word, size, "%s", path);
        return;
    }
    size_t used = 0;
    word[used++] = '\'';
    for (const char* c = path; *c != '\0'; ++c) {
        const char* piece = *c == '\'' ? "'\\''" : nullptr;
        size_t length = piece ? strlen(piece) : 1;
        if (used + length + 2 > size)
            break;
        if (piece)
            memcpy(word + used, piece, length);
        else
            word[used] = *c;
        used += length;
    }
    word[used++] = '\'';
    word[used] = '\0';
}

// The converted file goes to out.hex in the working folder, unless that is
// the name of the file to convert.
const char* OutputName(const char* path)
{
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    return strcmp(name, "out.hex") == 0 ? "converted.hex" : "out.hex";
}

}  // namespace

bool DescribeOtherFormat(FILE* file, const char* path, char* reason, size_t size)
{
    char head[HEAD_SIZE];
    if (fseek(file, 0, SEEK_SET) != 0)
        return false;
    size_t length = fread(head, 1, sizeof head, file);
    Format format = FormatOf(head, length);
    if (format == Format::IntelHexOrText)
        return false;

    char word[COMMAND_PATH_SIZE];
    ShellWord(path, word, sizeof word);
    const char* out = OutputName(path);
    switch (format) {
    case Format::Binary:
        snprintf(reason, size,
                 "the file holds binary data, not Intel HEX: make Intel HEX of it with \"srec_cat "
                 "%s -binary -offset %s -o %s -intel\" (%s: where the application area begins; "
                 "give the address of the file's first byte if it is another) and flash %s",
                 word, BINARY_OFFSET, out, BINARY_OFFSET, out);
        break;
    case Format::Elf:
        snprintf(reason, size,
                 "the file is an ELF file (a linker's output), not Intel HEX: make Intel HEX of it "
                 "with \"avr-objcopy -O ihex -j .text -j .data %s %s\" (or objcopy -O ihex with "
                 "the same options) and flash %s",
                 word, out, out);
        break;
    case Format::SRecords:
        snprintf(reason, size,
                 "the file holds Motorola S-records, not Intel HEX: make Intel HEX of it with "
                 "\"srec_cat %s -o %s -intel\" and flash %s",
                 word, out, out);
        break;
    case Format::IntelHexOrText:
        break;
    }
    return true;
}
