// libFuzzer target for the settings file: reader InitCTorvi and writer (the
// flasher's destructor). Each input is written to a file and read into a
// flasher; the five fields are compared with a small reference reader of the
// same rules; the fields are then written to a second file (lines kept as
// they were read where their values did not change), read back and written
// again, which must give the same fields and the same file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "FuzzFiles.h"
#include "flasher/Torvi.h"

namespace {

// ---------------------------------------------------------------------------
// The files: one temporary directory per process, removed at exit.

char g_dir[512];
char g_inputPath[600];
char g_writtenPath[600];
char g_rewrittenPath[600];

void RemoveFiles()
{
    unlink(g_inputPath);
    unlink(g_writtenPath);
    unlink(g_rewrittenPath);
    rmdir(g_dir);
}

void MakeTempDir()
{
    if (g_dir[0] != '\0')
        return;
    MakeFuzzDir(g_dir, sizeof g_dir, "torvi-fuzz-ini");
    PathIn(g_inputPath, sizeof g_inputPath, g_dir, "input.ini");
    PathIn(g_writtenPath, sizeof g_writtenPath, g_dir, "written.ini");
    PathIn(g_rewrittenPath, sizeof g_rewrittenPath, g_dir, "rewritten.ini");
    atexit(RemoveFiles);
}

// Reads a whole file of at most `capacity` bytes; returns its size.
size_t ReadFile(const char* path, unsigned char* buffer, size_t capacity)
{
    FILE* file = fopen(path, "rb");
    Require(file != nullptr);
    size_t size = fread(buffer, 1, capacity, file);
    Require(fgetc(file) == EOF);  // nothing beyond the capacity
    Require(fclose(file) == 0);
    return size;
}

// ---------------------------------------------------------------------------
// The flasher under test, between two canary blocks, built and destroyed in
// place so that the canaries can be checked after its destructor (the
// writer) too.

class CFuzzFlasher : public CTorvi {
public:
    void TimeWait(unsigned int milliseconds) override { (void)milliseconds; }
};

constexpr size_t CANARY_SIZE = 64;
constexpr unsigned char CANARY = 0x5A;

struct Guarded {
    unsigned char before[CANARY_SIZE];
    alignas(CFuzzFlasher) unsigned char storage[sizeof(CFuzzFlasher)];
    unsigned char after[CANARY_SIZE];
    CFuzzFlasher* flasher;
};

Guarded* MakeGuarded(const char* iniFile)
{
    Guarded* guarded = new Guarded;
    memset(guarded->before, CANARY, CANARY_SIZE);
    memset(guarded->after, CANARY, CANARY_SIZE);
    guarded->flasher = new (guarded->storage) CFuzzFlasher;
    snprintf(guarded->flasher->m_IniFile, PATH_SIZE, "%s", iniFile);
    return guarded;
}

void RequireCanaries(const Guarded& guarded)
{
    for (size_t i = 0; i < CANARY_SIZE; ++i)
        Require(guarded.before[i] == CANARY && guarded.after[i] == CANARY);
}

// Destroys the flasher, which writes its settings to `writeTo` as after a
// run that checked them.
void DestroyWriting(Guarded* guarded, const char* writeTo)
{
    snprintf(guarded->flasher->m_IniFile, PATH_SIZE, "%s", writeTo);
    guarded->flasher->m_ParametersChecked = true;
    guarded->flasher->~CFuzzFlasher();
    RequireCanaries(*guarded);
    delete guarded;
}

// ---------------------------------------------------------------------------
// The five fields, and the reference reader. It walks the raw input line by
// line (a line ends with its line feed; text after the last one is not
// read) and applies the reader's rules to the first five lines.

struct Fields {
    char hexFile[PATH_SIZE];
    char port[PORT_NAME_SIZE];
    unsigned connectTimeout;
    unsigned flashTimeout;
    unsigned maxTry;
};

void FieldsOf(const CTorvi& flasher, Fields& fields)
{
    memset(&fields, 0, sizeof fields);
    Require(strnlen(flasher.m_HexFile, sizeof flasher.m_HexFile) < sizeof flasher.m_HexFile);
    Require(strnlen(flasher.m_Port, sizeof flasher.m_Port) < sizeof flasher.m_Port);
    memcpy(fields.hexFile, flasher.m_HexFile, strlen(flasher.m_HexFile));
    memcpy(fields.port, flasher.m_Port, strlen(flasher.m_Port));
    fields.connectTimeout = flasher.m_ConnectTimeout;
    fields.flashTimeout = flasher.m_FlashTimeout;
    fields.maxTry = flasher.m_MaxTry;
}

bool SameFields(const Fields& a, const Fields& b)
{
    return strcmp(a.hexFile, b.hexFile) == 0 && strcmp(a.port, b.port) == 0 &&
           a.connectTimeout == b.connectTimeout && a.flashTimeout == b.flashTimeout &&
           a.maxTry == b.maxTry;
}

constexpr size_t LONGEST_LINE = LINE_BUFFER_SIZE - 2;  // characters before the LF
constexpr unsigned NUMBER_MAX = 2147483647u;
constexpr unsigned NUMBER_MIN_AS_STORED = 2147483648u;  // -2^31 as unsigned

// A name line: one carriage return before its line feed taken off, then
// taken whole if it fits and holds no NUL, else ignored.
void ReferenceText(const uint8_t* line, size_t length, char* field, size_t fieldSize)
{
    if (length > 0 && line[length - 1] == '\r')
        --length;
    if (length >= fieldSize || memchr(line, '\0', length) != nullptr)
        return;
    memcpy(field, line, length);
    field[length] = '\0';
}

bool IsBlank(uint8_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// A timing line: blanks, a sign, decimal digits, clamped to 32 bits signed
// and stored as unsigned; no digits leave the field. The line feed is a
// blank; a NUL ends the text.
void ReferenceNumber(const uint8_t* line, size_t length, unsigned& field)
{
    size_t at = 0;
    while (at < length && line[at] != '\0' && IsBlank(line[at]))
        ++at;
    bool negative = at < length && line[at] == '-';
    if (at < length && (line[at] == '-' || line[at] == '+'))
        ++at;
    if (at >= length || !IsDigit(line[at]))
        return;
    while (at + 1 < length && line[at] == '0' && IsDigit(line[at + 1]))
        ++at;  // leading zeros
    uint64_t magnitude = 0;
    unsigned digits = 0;
    for (; at < length && IsDigit(line[at]); ++at, ++digits)
        if (digits < 11)
            magnitude = magnitude * 10 + (line[at] - '0');
    if (digits > 10)
        magnitude = uint64_t(1) << 40;  // far beyond either end
    if (negative)
        field = magnitude >= NUMBER_MIN_AS_STORED ? NUMBER_MIN_AS_STORED
                                                  : unsigned(0u - unsigned(magnitude));
    else
        field = magnitude > NUMBER_MAX ? NUMBER_MAX : unsigned(magnitude);
}

// `length` counts the characters before the line feed.
void ReferenceLine(unsigned number, const uint8_t* line, size_t length, Fields& fields)
{
    if (length > LONGEST_LINE)
        return;  // does not fit the line buffer: skipped, but counted
    switch (number) {
    case 1:
        if (length >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0) {
            line += 3;  // the file's byte order mark
            length -= 3;
        }
        ReferenceText(line, length, fields.hexFile, sizeof fields.hexFile);
        break;
    case 2:
        ReferenceText(line, length, fields.port, sizeof fields.port);
        break;
    case 3:
        ReferenceNumber(line, length + 1, fields.connectTimeout);
        break;
    case 4:
        ReferenceNumber(line, length + 1, fields.flashTimeout);
        break;
    case 5:
        ReferenceNumber(line, length + 1, fields.maxTry);
        break;
    default:
        break;
    }
}

void Reference(const uint8_t* data, size_t size, Fields& fields)
{
    size_t at = 0;
    for (unsigned number = 1; number <= 5 && at < size; ++number) {
        const void* feed = memchr(data + at, '\n', size - at);
        if (!feed)
            return;
        size_t end = size_t(static_cast<const uint8_t*>(feed) - data);
        ReferenceLine(number, data + at, end - at, fields);
        at = end + 1;
    }
}

// An empty name is written as its placeholder, unless its line is kept as
// it was read.
bool SameName(const char* readBack, const char* written, const char* placeholder)
{
    return strcmp(readBack, written) == 0 ||
           (written[0] == '\0' && strcmp(readBack, placeholder) == 0);
}

// ---------------------------------------------------------------------------
// The run.

void CheckRead(const uint8_t* data, size_t size, Fields& read)
{
    Fields expected;
    {
        CFuzzFlasher defaults;  // m_IniFile empty: writes nothing
        FieldsOf(defaults, expected);
    }
    Reference(data, size, expected);

    Guarded* guarded = MakeGuarded(g_inputPath);
    Require(guarded->flasher->InitCTorvi());
    RequireCanaries(*guarded);
    Require(strcmp(guarded->flasher->m_IniFile, g_inputPath) == 0);
    FieldsOf(*guarded->flasher, read);
    Require(SameFields(read, expected));
    DestroyWriting(guarded, g_writtenPath);
}

// The written file read back gives the same fields; written again it is the
// same file.
void CheckRoundTrip(const Fields& written)
{
    Guarded* guarded = MakeGuarded(g_writtenPath);
    Require(guarded->flasher->InitCTorvi());
    RequireCanaries(*guarded);
    Fields readBack;
    FieldsOf(*guarded->flasher, readBack);
    Require(SameName(readBack.hexFile, written.hexFile, "Hex Filename "));
    Require(SameName(readBack.port, written.port, "Interface "));
    Require(readBack.connectTimeout == written.connectTimeout &&
            readBack.flashTimeout == written.flashTimeout && readBack.maxTry == written.maxTry);
    DestroyWriting(guarded, g_rewrittenPath);

    constexpr size_t MOST = SETTINGS_LINES * LINE_BUFFER_SIZE;
    static unsigned char first[MOST];
    static unsigned char second[MOST];
    size_t firstSize = ReadFile(g_writtenPath, first, sizeof first);
    size_t secondSize = ReadFile(g_rewrittenPath, second, sizeof second);
    Require(firstSize == secondSize && memcmp(first, second, firstSize) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MakeTempDir();
    WriteFile(g_inputPath, data, size);
    static Fields read;  // large: kept out of the stack
    CheckRead(data, size, read);
    CheckRoundTrip(read);
    return 0;
}
