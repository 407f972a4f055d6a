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

// An S-record line begins with 'S' and its type digit; what follows is the
// reader's to judge, so that a damaged record is told by its line.
bool BeginsWithSRecord(const char* head, size_t length)
{
    return length >= 2 && head[0] == 'S' && head[1] >= '0' && head[1] <= '9';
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

FileFormat FormatOfHead(const char* head, size_t length)
{
    if (length == 0 || head[0] == ':' || BeginsWithUtf16Mark(head, length))
        return FileFormat::IntelHexOrText;
    if (length >= sizeof ELF_MAGIC && memcmp(head, ELF_MAGIC, sizeof ELF_MAGIC) == 0)
        return FileFormat::Elf;
    if (BeginsWithSRecord(head, length))
        return FileFormat::SRecords;
    if (HoldsBinaryBytes(head, length))
        return FileFormat::Binary;
    return FileFormat::IntelHexOrText;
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

FileFormat FormatOf(FILE* file)
{
    char head[HEAD_SIZE];
    if (fseek(file, 0, SEEK_SET) != 0)
        return FileFormat::IntelHexOrText;
    size_t length = fread(head, 1, sizeof head, file);
    FileFormat format = FormatOfHead(head, length);
    // Going back clears the end of input that a short file reached.
    if (fseek(file, 0, SEEK_SET) != 0)
        return FileFormat::IntelHexOrText;
    return format;
}

bool DescribeOtherFormat(FILE* file, const char* path, char* reason, size_t size)
{
    if (fseek(file, 0, SEEK_SET) != 0)
        return false;
    char head[HEAD_SIZE];
    size_t length = fread(head, 1, sizeof head, file);
    if (FormatOfHead(head, length) != FileFormat::Binary)
        return false;
    char word[COMMAND_PATH_SIZE];
    ShellWord(path, word, sizeof word);
    const char* out = OutputName(path);
    snprintf(reason, size,
             "the file holds binary data, not Intel HEX: make Intel HEX of it with \"srec_cat "
             "%s -binary -offset %s -o %s -intel\" (%s: where the application area begins; "
             "give the address of the file's first byte if it is another) and flash %s",
             word, BINARY_OFFSET, out, BINARY_OFFSET, out);
    return true;
}
