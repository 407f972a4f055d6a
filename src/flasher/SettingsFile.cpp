#include "flasher/SettingsFile.h"

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned HEX_FILE_LINE = 1;
constexpr unsigned PORT_LINE = 2;
constexpr unsigned FIRST_TIMING_LINE = 3;

const char* const TIMING_NAMES[] = {"connect timeout", "reply timeout", "number of tries per page"};

// The field that a timing line (3 to 5) holds, or none for another line.
unsigned CSettings::*TimingField(unsigned number)
{
    switch (number) {
    case FIRST_TIMING_LINE:
        return &CSettings::connectTimeout;
    case FIRST_TIMING_LINE + 1:
        return &CSettings::replyTimeout;
    case FIRST_TIMING_LINE + 2:
        return &CSettings::tries;
    default:
        return nullptr;
    }
}

// An editor may begin a UTF-8 file with a byte order mark: it is no part of
// the HEX path on the first line.
const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";
constexpr size_t BYTE_ORDER_MARK_LENGTH = sizeof BYTE_ORDER_MARK - 1;

const char* WithoutByteOrderMark(const char* text)
{
    return strncmp(text, BYTE_ORDER_MARK, BYTE_ORDER_MARK_LENGTH) == 0
               ? text + BYTE_ORDER_MARK_LENGTH
               : text;
}

// Reads the leading decimal number as "%d" would (white space, sign,
// digits) into a signed 32-bit value, clamping what lies outside that
// range instead of overflowing.
bool LeadingNumber(const char* text, int32_t& value)
{
    while (isspace((unsigned char)*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (!isdigit((unsigned char)*text))
        return false;
    int64_t magnitude = 0;
    const int64_t limit = int64_t(INT32_MAX) + 1;
    for (; isdigit((unsigned char)*text); ++text)
        if (magnitude < limit)
            magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > limit)
        magnitude = limit;
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX)
        signedValue = INT32_MAX;
    value = int32_t(signedValue);
    return true;
}

// A line that does not fit the field, or that holds a NUL, leaves the field
// as it was: nothing is cut into it. The line's text ends before one
// carriage return, which editors on other systems end their lines with.
bool TakeText(const char* line, char* field, size_t fieldSize)
{
    size_t length;
    if (!TextBeforeLineEnd(line, length) || length >= fieldSize)
        return false;
    memcpy(field, line, length);
    field[length] = '\0';
    return true;
}

bool TextHolds(const char* line, const char* field)
{
    size_t length;
    return TextBeforeLineEnd(line, length) && strlen(field) == length &&
           memcmp(field, line, length) == 0;
}

bool NumberHolds(const char* line, unsigned int field)
{
    int32_t value;
    return LeadingNumber(line, value) && uint32_t(value) == field;
}

int AsWritten(unsigned int field)
{
    return int(int32_t(field));
}

// A line can be written back as it was read when it is text up to its line
// feed, with no NUL in it.
bool IsWholeText(const char* line)
{
    size_t length = strlen(line);
    return length > 0 && line[length - 1] == '\n';
}

// Why a name written fresh would not read back as it is; none when it
// would. The HEX path's line ends at 1022 characters.
const char* UnreadableName(const char* name, size_t size, bool first)
{
    size_t length = strnlen(name, size);
    if (memchr(name, '\n', length))
        return "holds a line feed";
    if (length > 0 && name[length - 1] == '\r')
        return "ends in a carriage return";
    if (first && WithoutByteOrderMark(name) != name)
        return "begins with a byte order mark";
    if (length > LINE_BUFFER_SIZE - 2)
        return "is longer than the 1022 characters a settings line holds";
    return nullptr;
}

// A write beyond the file size limit then fails with EFBIG instead of
// ending the program, so that its temporary file can be removed. Both
// programs ignore the signal from their start; a flasher in any other
// program needs this, and the signal's handling is put back afterwards.
class CFileSizeSignalIgnored {
public:
    CFileSizeSignalIgnored()
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &m_Previous);
    }
    ~CFileSizeSignalIgnored() { sigaction(SIGXFSZ, &m_Previous, nullptr); }

private:
    struct sigaction m_Previous = {};
};

// A timing line without a number leaves its field, and says so.
bool TakeTiming(unsigned number, const char* line, CSettingsRead& read, const char* path)
{
    unsigned& field = read.settings.*TimingField(number);
    int32_t value;
    if (LeadingNumber(line, value)) {
        field = uint32_t(value);
        return true;
    }
    snprintf(read.reasons[read.reasonCount++], sizeof read.reasons[0],
             "%s line %u holds no number; the %s keeps its value %d.", path, number,
             TIMING_NAMES[number - FIRST_TIMING_LINE], AsWritten(field));
    return false;
}

// True when the line gave its field a value.
bool ReadSettingsLine(unsigned number, const char* line, CSettingsRead& read, const char* path)
{
    CSettings& settings = read.settings;
    if (number == HEX_FILE_LINE)
        return TakeText(WithoutByteOrderMark(line), settings.hexFile, sizeof settings.hexFile);
    if (number == PORT_LINE)
        return TakeText(line, settings.port, sizeof settings.port);
    if (TimingField(number))
        return TakeTiming(number, line, read, path);
    return false;  // later lines are ignored
}

bool LineHoldsField(unsigned number, const char* line, const CSettings& settings)
{
    if (number == HEX_FILE_LINE)
        return TextHolds(WithoutByteOrderMark(line), settings.hexFile);
    if (number == PORT_LINE)
        return TextHolds(line, settings.port);
    return TimingField(number) && NumberHolds(line, settings.*TimingField(number));
}

bool KeptAsRead(unsigned number, const CSettings& settings, const CSettingsLines& read)
{
    const char* line = read.text[number - 1];
    return line[0] != '\0' && LineHoldsField(number, line, settings);
}

// A line kept as it was read reads back as it was; a name written fresh
// must hold nothing that the reader takes away.
bool UnreadableSetting(const CSettings& settings, const CSettingsLines& read, char* why,
                       size_t size)
{
    const char* path = KeptAsRead(HEX_FILE_LINE, settings, read)
                           ? nullptr
                           : UnreadableName(settings.hexFile, sizeof settings.hexFile, true);
    const char* port = KeptAsRead(PORT_LINE, settings, read)
                           ? nullptr
                           : UnreadableName(settings.port, sizeof settings.port, false);
    if (path)
        snprintf(why, size, "the HEX file path %s", path);
    else if (port)
        snprintf(why, size, "the serial device name %s", port);
    return path || port;
}

void PrintSettingsLine(unsigned number, const CSettings& settings, FILE* file)
{
    switch (number) {
    case HEX_FILE_LINE:
        fprintf(file, "%s\n", settings.hexFile[0] == '\0' ? "Hex Filename " : settings.hexFile);
        break;
    case PORT_LINE:
        fprintf(file, "%s\n", settings.port[0] == '\0' ? "Interface " : settings.port);
        break;
    case FIRST_TIMING_LINE:
        fprintf(file, "%d \t\t#Timeout Connect\n", AsWritten(settings.connectTimeout));
        break;
    case FIRST_TIMING_LINE + 1:
        fprintf(file, "%d \t\t#Timeout Flash ('t')\n", AsWritten(settings.replyTimeout));
        break;
    default:
        fprintf(file, "%d \t\t#MaxTry for flashing\n", AsWritten(settings.tries));
        break;
    }
}

void PrintSettings(const CSettings& settings, const CSettingsLines& read, FILE* file)
{
    for (unsigned number = 1; number <= SETTINGS_LINES; ++number) {
        if (KeptAsRead(number, settings, read))
            fputs(read.text[number - 1], file);
        else
            PrintSettingsLine(number, settings, file);
    }
}

}  // namespace

CSettingsRead ReadSettingsFile(const char* path, const CSettings& before)
{
    CSettingsRead read;
    read.settings = before;
    if (path[0] == '\0')
        return read;
    char reason[REASON_TEXT_SIZE];
    FILE* file = OpenTextFile(path, reason, sizeof reason);
    if (!file) {
        if (reason[0] != '\0')
            snprintf(read.reasons[read.reasonCount++], sizeof read.reasons[0], "%s", reason);
        return read;
    }
    read.opened = true;
    char line[LINE_BUFFER_SIZE];
    unsigned number = 0;
    for (;;) {
        int result = ReadLine(line, file);
        if (result == LINE_END_OF_INPUT)
            break;
        ++number;
        if (result == LINE_READ && ReadSettingsLine(number, line, read, path) && IsWholeText(line))
            memcpy(read.lines.text[number - 1], line, strlen(line) + 1);
    }
    fclose(file);
    return read;
}

// A new file beside the old one, renamed over it once it is on the disk:
// whoever reads the settings file finds the old one or the new one, whole.
bool WriteSettingsFile(const char* path, const CSettings& settings, const CSettingsLines& read,
                       char* why, size_t size)
{
    if (UnreadableSetting(settings, read, why, size))
        return false;
    CFileSizeSignalIgnored whileWriting;
    char temporary[PATH_SIZE + 32];
    FILE* file = CreateBeside(path, temporary, sizeof temporary, why, size);
    if (!file)
        return false;
    PrintSettings(settings, read, file);
    return ReplaceWith(file, temporary, path, why, size);
}
