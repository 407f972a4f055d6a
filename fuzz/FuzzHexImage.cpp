// libFuzzer target for the image loader BuildRAM. Each input is written
// to a file and loaded into a flasher whose image holds a known pattern,
// which the load must clear; for Intel HEX the outcome is compared with a
// small reference reader of the same rules, and any difference, or any
// write outside the flasher object, traps. S-records and ELF files reach
// their readers too, held to what every load keeps.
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
// The input file: one temporary directory per process, removed at exit.

char g_dir[512];
char g_hexPath[600];

void RemoveFiles()
{
    unlink(g_hexPath);
    rmdir(g_dir);
}

void MakeTempDir()
{
    if (g_dir[0] != '\0')
        return;
    MakeFuzzDir(g_dir, sizeof g_dir, "torvi-fuzz-hex");
    PathIn(g_hexPath, sizeof g_hexPath, g_dir, "image.hex");
    atexit(RemoveFiles);
}

void WriteInput(const uint8_t* data, size_t size)
{
    WriteFile(g_hexPath, data, size);
}

// ---------------------------------------------------------------------------
// The flasher under test: it records its callbacks, at most a few of them.

enum class Call { Message, Success, Error, Other };

constexpr unsigned MAX_CALLS = 8;
constexpr unsigned CALL_TEXT_SIZE = PATH_SIZE + 64;

class CFuzzFlasher : public CTorvi {
public:
    void Status(char* text) override { Record(Call::Other, text); }
    void MessageText(char* text) override { Record(Call::Message, text); }
    void WarningText(char* text) override { Record(Call::Other, text); }
    void SuccessText(char* text) override { Record(Call::Success, text); }
    void ErrorText(char* text) override { Record(Call::Error, text); }
    void Progress(unsigned int value) override
    {
        (void)value;
        Record(Call::Other, "");
    }
    void ViewUpdate() override { Record(Call::Other, ""); }
    void TimeWait(unsigned int milliseconds) override
    {
        (void)milliseconds;
        Record(Call::Other, "");
    }

    unsigned callCount = 0;
    Call calls[MAX_CALLS];
    char texts[MAX_CALLS][CALL_TEXT_SIZE];

private:
    void Record(Call kind, const char* text)
    {
        if (callCount < MAX_CALLS) {
            calls[callCount] = kind;
            snprintf(texts[callCount], CALL_TEXT_SIZE, "%s", text ? text : "(null)");
        }
        ++callCount;
    }
};

// The flasher between two canary blocks, built and destroyed in place so
// that the canaries can be checked after its destructor too.
constexpr size_t CANARY_SIZE = 64;
constexpr unsigned char CANARY = 0xA5;

struct Guarded {
    unsigned char before[CANARY_SIZE];
    alignas(CFuzzFlasher) unsigned char storage[sizeof(CFuzzFlasher)];
    unsigned char after[CANARY_SIZE];
};

bool CanariesIntact(const Guarded& guarded)
{
    for (size_t i = 0; i < CANARY_SIZE; ++i)
        if (guarded.before[i] != CANARY || guarded.after[i] != CANARY)
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// The reference reader. It walks the raw input line by line (a line ends
// with its line feed) and applies the loader's rules in their order. A NUL
// ends a line's text as it does for the loader, which reads C strings.

const char* const WRONG_FORMAT = "Wrong file format !";
const char* const LINE_LENGTH = "HEX file line length ERROR !";
const char* const CHECKSUM = "HEX file chksum ERROR !";
const char* const TOO_LARGE = "Hex file too large or address error !!";
// Null in Expected::error: the missing-file text with the path.
const char* const END_OF_INPUT = nullptr;

constexpr size_t LONGEST_LINE = LINE_BUFFER_SIZE - 2;   // characters before the LF
constexpr unsigned LOADABLE_END = 7171;                 // a record ends at or below
constexpr unsigned LAST_SENDABLE_PAGE = LAST_PAGE - 1;  // the page after it is sent too

struct Expected {
    bool accepted = false;
    const char* error = END_OF_INPUT;
    unsigned startPage = 0xFFFFFFFF;
    // The highest page in which a record begins, and the page of the
    // highest byte that a data record sets (0 before any).
    unsigned highestStartPage = 0;
    unsigned lastDataPage = 0;
    // The link sends one page past the range, so the range reaches the
    // page before the last data byte's, or the highest start page.
    unsigned EndPage() const
    {
        return lastDataPage > highestStartPage + 1 ? lastDataPage - 1 : highestStartPage;
    }
    unsigned char image[IMAGE_SIZE];
};

// One line's text as the loader sees it: up to the first NUL, else through
// the line feed.
struct LineText {
    const uint8_t* text;
    size_t length;

    int Digit(size_t at) const
    {
        if (at >= length)
            return -1;
        uint8_t c = text[at];
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // `digits` hex digits from `at`; -1 if any is missing or no digit.
    long Field(size_t at, unsigned digits) const
    {
        long value = 0;
        for (unsigned i = 0; i < digits; ++i) {
            int digit = Digit(at + i);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }
};

LineText TextOf(const uint8_t* line, size_t withLineFeed)
{
    const void* nul = memchr(line, '\0', withLineFeed);
    size_t length = nul ? size_t(static_cast<const uint8_t*>(nul) - line) : withLineFeed;
    return {line, length};
}

// Outcome of one line: keep going, or the load has ended.
enum class Step { Next, Accepted, Refused };

Step Refuse(Expected& expected, const char* error)
{
    expected.error = error;
    return Step::Refused;
}

// The length a record's text must have: 2n + 11 characters, then the line
// feed alone or one line end character and the line feed. A text cut by a
// NUL has no line feed; the loader then takes a NUL right after the
// checksum as the end of the record (":02003000CAFE06" NUL "zz" CR LF loads
// CA FE), and so does this reader.
bool HasRecordLength(const LineText& line, unsigned count)
{
    size_t record = 2 * count + 11;
    if (line.length > 0 && line.text[line.length - 1] == '\n')
        return line.length == record + 1 || line.length == record + 2;
    return line.length == record;
}

struct Record {
    unsigned count, address, type;
    unsigned char bytes[256];
};

// The tests that every record passes whatever its type: hexadecimal
// fields, length, checksum, a type of Intel HEX.
Step WholeRecord(const LineText& line, Record& record, Expected& expected)
{
    long count = line.Field(1, 2);
    long address = line.Field(3, 4);
    long type = line.Field(7, 2);
    if (count < 0 || address < 0 || type < 0)
        return Refuse(expected, WRONG_FORMAT);
    if (!HasRecordLength(line, unsigned(count)))
        return Refuse(expected, LINE_LENGTH);
    unsigned sum = unsigned(count + (address >> 8) + (address & 0xFF) + type);
    for (long i = 0; i < count; ++i) {
        long byte = line.Field(size_t(9 + 2 * i), 2);
        if (byte < 0)
            return Refuse(expected, WRONG_FORMAT);
        record.bytes[i] = (unsigned char)byte;
        sum += unsigned(byte);
    }
    long checksum = line.Field(size_t(9 + 2 * count), 2);
    if (checksum < 0)
        return Refuse(expected, WRONG_FORMAT);
    if (unsigned((checksum + sum) & 0xFF) != 0)
        return Refuse(expected, CHECKSUM);
    if (type > 5)
        return Refuse(expected, WRONG_FORMAT);
    record.count = unsigned(count);
    record.address = unsigned(address);
    record.type = unsigned(type);
    return Step::Next;
}

Step OneLine(const uint8_t* line, size_t withLineFeed, Expected& expected)
{
    if (withLineFeed - 1 > LONGEST_LINE)
        return Refuse(expected, line[0] == ':' ? LINE_LENGTH : WRONG_FORMAT);
    LineText text = TextOf(line, withLineFeed);
    if (text.length == 0 || text.text[0] != ':')
        return Refuse(expected, WRONG_FORMAT);
    Record record;
    if (WholeRecord(text, record, expected) == Step::Refused)
        return Step::Refused;

    unsigned page = record.address / PAGE_SIZE;
    if (page < expected.startPage)
        expected.startPage = page;
    if (page > expected.highestStartPage)
        expected.highestStartPage = page;
    if (record.type == 0 && record.count > 0) {
        unsigned last = (record.address + record.count - 1) / PAGE_SIZE;
        if (last > expected.lastDataPage)
            expected.lastDataPage = last;
    }

    if (record.type == 0) {
        if (record.address + record.count > LOADABLE_END)
            return Refuse(expected, TOO_LARGE);
        memcpy(expected.image + record.address, record.bytes, record.count);
        return Step::Next;
    }
    if (page > LAST_SENDABLE_PAGE)
        return Refuse(expected, TOO_LARGE);
    if (record.type == 1)
        return Step::Accepted;
    // The base must be 0: the device takes 16-bit addresses only.
    if ((record.type == 2 || record.type == 4) &&
        (record.count != 2 || record.bytes[0] != 0 || record.bytes[1] != 0))
        return Refuse(expected, TOO_LARGE);
    return Step::Next;
}

void Reference(const uint8_t* data, size_t size, Expected& expected)
{
    size_t at = 0;
    while (at < size) {
        const void* feed = memchr(data + at, '\n', size - at);
        if (!feed)
            break;  // the input ends inside a line
        size_t end = size_t(static_cast<const uint8_t*>(feed) - data) + 1;
        Step step = OneLine(data + at, end - at, expected);
        if (step == Step::Accepted) {
            expected.accepted = true;
            return;
        }
        if (step == Step::Refused)
            return;
        at = end;
    }
    expected.error = END_OF_INPUT;
}

// ---------------------------------------------------------------------------
// The run.

unsigned char PatternAt(unsigned address)
{
    return (unsigned char)(address * 167u + 0x3Du);
}

void FillPattern(unsigned char* image)
{
    for (unsigned i = 0; i < IMAGE_SIZE; ++i)
        image[i] = PatternAt(i);
}

// The fields BuildRAM must leave as they were.
struct Untouched {
    char port[PORT_NAME_SIZE];
    char hexFile[PATH_SIZE];
    char iniFile[PATH_SIZE];
    unsigned flashTimeout, connectTimeout, maxTry;
    bool cancel, checked;
    RunOutcome outcome;
};

void Snapshot(const CTorvi& flasher, Untouched& fields)
{
    memcpy(fields.port, flasher.m_Port, sizeof fields.port);
    memcpy(fields.hexFile, flasher.m_HexFile, sizeof fields.hexFile);
    memcpy(fields.iniFile, flasher.m_IniFile, sizeof fields.iniFile);
    fields.flashTimeout = flasher.m_FlashTimeout;
    fields.connectTimeout = flasher.m_ConnectTimeout;
    fields.maxTry = flasher.m_MaxTry;
    fields.cancel = flasher.m_Cancel;
    fields.outcome = flasher.m_Outcome;
    fields.checked = flasher.m_ParametersChecked;
}

bool SameFields(const CTorvi& flasher, const Untouched& fields)
{
    return memcmp(fields.port, flasher.m_Port, sizeof fields.port) == 0 &&
           memcmp(fields.hexFile, flasher.m_HexFile, sizeof fields.hexFile) == 0 &&
           memcmp(fields.iniFile, flasher.m_IniFile, sizeof fields.iniFile) == 0 &&
           fields.flashTimeout == flasher.m_FlashTimeout &&
           fields.connectTimeout == flasher.m_ConnectTimeout && fields.maxTry == flasher.m_MaxTry &&
           fields.cancel == flasher.m_Cancel && fields.outcome == flasher.m_Outcome &&
           fields.checked == flasher.m_ParametersChecked;
}

void CheckCalls(const CFuzzFlasher& flasher, bool accepted, const Expected& expected)
{
    Require(flasher.callCount == 2);
    Require(flasher.calls[0] == Call::Message);
    Require(strcmp(flasher.texts[0], "Bulding  RAM --> ") == 0);
    if (accepted) {
        Require(flasher.calls[1] == Call::Success);
        Require(strcmp(flasher.texts[1], "OK !") == 0);
        return;
    }
    Require(flasher.calls[1] == Call::Error);
    char missing[CALL_TEXT_SIZE];
    snprintf(missing, sizeof missing, "%s does not exist !", g_hexPath);
    Require(strcmp(flasher.texts[1], expected.error ? expected.error : missing) == 0);
}

// Above the loadable area the image stays clear, whatever the input.
void CheckClearAbove(const CTorvi& flasher)
{
    for (unsigned i = LOADABLE_END; i < IMAGE_SIZE; ++i)
        Require(flasher.m_RAM[i] == 0);
}

void CheckImage(const CTorvi& flasher, const Expected& expected)
{
    CheckClearAbove(flasher);
    Require(memcmp(flasher.m_RAM, expected.image, IMAGE_SIZE) == 0);
}

// A range that the link can send, the page after it included.
void CheckSendable(const CTorvi& flasher)
{
    Require(flasher.m_StartPage <= flasher.m_EndPage);
    Require(flasher.m_EndPage + 1 <= LAST_PAGE);
}

void CheckRange(const CTorvi& flasher, const Expected& expected)
{
    CheckSendable(flasher);
    Require(flasher.m_StartPage == expected.startPage);
    Require(flasher.m_EndPage == expected.EndPage());
}

// The loader reads an input that begins as S-records or as an ELF file in
// that format. The reference reader knows Intel HEX only: such a load is
// held to what every load keeps, one outcome, a clear image above the
// loadable area and a range that can be sent.
bool ReadAsOtherFormat(const uint8_t* data, size_t size)
{
    const char elfMagic[] = {0x7F, 'E', 'L', 'F'};
    return (size >= 4 && memcmp(data, elfMagic, sizeof elfMagic) == 0) ||
           (size >= 2 && data[0] == 'S' && data[1] >= '0' && data[1] <= '9');
}

void CheckOtherFormat(const CFuzzFlasher& flasher, bool accepted)
{
    Require(flasher.callCount == 2);
    Require(flasher.calls[0] == Call::Message);
    Require(flasher.calls[1] == (accepted ? Call::Success : Call::Error));
    CheckClearAbove(flasher);
    if (accepted)
        CheckSendable(flasher);
}

void RunOne(const uint8_t* data, size_t size, Expected& expected)
{
    memset(expected.image, 0, sizeof expected.image);
    bool other = ReadAsOtherFormat(data, size);
    if (!other)
        Reference(data, size, expected);

    Guarded* guarded = new Guarded;
    memset(guarded->before, CANARY, CANARY_SIZE);
    memset(guarded->after, CANARY, CANARY_SIZE);
    CFuzzFlasher* flasher = new (guarded->storage) CFuzzFlasher;
    FillPattern(flasher->m_RAM);
    snprintf(flasher->m_HexFile, sizeof flasher->m_HexFile, "%s", g_hexPath);
    Untouched fields;
    Snapshot(*flasher, fields);

    bool accepted = flasher->BuildRAM();

    Require(CanariesIntact(*guarded));
    Require(SameFields(*flasher, fields));
    if (other) {
        CheckOtherFormat(*flasher, accepted);
    } else {
        Require(accepted == expected.accepted);
        CheckCalls(*flasher, accepted, expected);
        CheckImage(*flasher, expected);
        if (accepted)
            CheckRange(*flasher, expected);
    }

    flasher->~CFuzzFlasher();  // m_IniFile is empty: nothing is written
    Require(CanariesIntact(*guarded));
    delete guarded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MakeTempDir();
    WriteInput(data, size);
    static Expected expected;  // large: kept out of the stack
    expected = Expected();
    RunOne(data, size, expected);
    return 0;
}
