// The settings file: HEX path, serial device and the three timings of the
// link, five lines, read at start and written back when the flasher ends.
// A line whose value the run did not change is written back as it was read,
// its comment and line end included.
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

#include "flasher/TextFile.h"
#include "flasher/Torvi.h"
#include "serial/ErrorLine.h"

namespace {

constexpr unsigned HEX_FILE_LINE = 1;
constexpr unsigned PORT_LINE = 2;
constexpr unsigned FIRST_TIMING_LINE = 3;

const char* const TIMING_NAMES[] = {"connect timeout", "reply timeout", "number of tries per page"};

// The field that a timing line (3 to 5) holds, or none for another line.
unsigned int CTorvi::*TimingField(unsigned number)
{
    switch (number) {
    case FIRST_TIMING_LINE:
        return &CTorvi::m_ConnectTimeout;
    case FIRST_TIMING_LINE + 1:
        return &CTorvi::m_FlashTimeout;
    case FIRST_TIMING_LINE + 2:
        return &CTorvi::m_MaxTry;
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

// The length of a name line's text: the line without its line feed and
// without one carriage return before it, which editors on other systems
// end their lines with. False for a line that holds a NUL before its line
// feed: it has no text to take whole.
bool NameLength(const char* line, size_t& length)
{
    size_t all = strlen(line);
    if (all == 0 || line[all - 1] != '\n')
        return false;
    length = all - 1;
    if (length > 0 && line[length - 1] == '\r')
        --length;
    return true;
}

// A line that does not fit the field, or that holds a NUL, leaves the field
// as it was: nothing is cut into it.
bool TakeText(const char* line, char* field, size_t fieldSize)
{
    size_t length;
    if (!NameLength(line, length) || length >= fieldSize)
        return false;
    memcpy(field, line, length);
    field[length] = '\0';
    return true;
}

bool TextHolds(const char* line, const char* field)
{
    size_t length;
    return NameLength(line, length) && strlen(field) == length && memcmp(field, line, length) == 0;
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

// The one line on standard error that tells why the settings file was not
// written. It is written directly: the flasher's view is gone by the time
// the settings are written.
void SettingsNotWritten(const char* path, const char* why)
{
    WriteErrorLine("TORVI Flash: %s not written: %s; it is left as it was.\n", path, why);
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

}  // namespace

bool CTorvi::InitCTorvi()
{
    for (char* read : m_SettingsRead)
        read[0] = '\0';
    if (m_IniFile[0] == '\0')
        return false;
    char reason[REASON_TEXT_SIZE];
    FILE* file = OpenTextFile(m_IniFile, reason, sizeof reason);
    if (!file) {
        if (reason[0] != '\0')
            ReasonText(reason);
        return false;
    }
    char line[LINE_BUFFER_SIZE];
    unsigned number = 0;
    for (;;) {
        int result = readLine(line, file);
        if (result == LINE_END_OF_INPUT)
            break;
        ++number;
        if (result == LINE_READ && ReadSettingsLine(number, line) && IsWholeText(line))
            memcpy(m_SettingsRead[number - 1], line, strlen(line) + 1);
    }
    fclose(file);
    return true;
}

// True when the line gave its field a value.
bool CTorvi::ReadSettingsLine(unsigned number, const char* line)
{
    if (number == HEX_FILE_LINE)
        return TakeText(WithoutByteOrderMark(line), m_HexFile, sizeof m_HexFile);
    if (number == PORT_LINE)
        return TakeText(line, m_Port, sizeof m_Port);
    if (TimingField(number))
        return TakeTiming(number, line);
    return false;  // later lines are ignored
}

// A timing line without a number leaves its field, and says so.
bool CTorvi::TakeTiming(unsigned number, const char* line)
{
    unsigned int& field = this->*TimingField(number);
    int32_t value;
    if (LeadingNumber(line, value)) {
        field = uint32_t(value);
        return true;
    }
    char reason[REASON_TEXT_SIZE];
    snprintf(reason, sizeof reason, "%s line %u holds no number; the %s keeps its value %d.",
             m_IniFile, number, TIMING_NAMES[number - FIRST_TIMING_LINE], AsWritten(field));
    ReasonText(reason);
    return false;
}

bool CTorvi::LineHoldsField(unsigned number, const char* line) const
{
    if (number == HEX_FILE_LINE)
        return TextHolds(WithoutByteOrderMark(line), m_HexFile);
    if (number == PORT_LINE)
        return TextHolds(line, m_Port);
    return TimingField(number) && NumberHolds(line, this->*TimingField(number));
}

bool CTorvi::KeptAsRead(unsigned number) const
{
    const char* read = m_SettingsRead[number - 1];
    return read[0] != '\0' && LineHoldsField(number, read);
}

// Only the settings of a run whose port opened and whose HEX file loaded
// are kept, and only when the next run can read them back as they are.
void CTorvi::WriteSettings()
{
    if (m_IniFile[0] == '\0' || !m_ParametersChecked)
        return;
    char why[REASON_TEXT_SIZE];
    if (!UnreadableSetting(why, sizeof why) && ReplaceSettings(why, sizeof why))
        return;
    SettingsNotWritten(m_IniFile, why);
}

// A line kept as it was read reads back as it was; a name written fresh
// must hold nothing that the reader takes away.
bool CTorvi::UnreadableSetting(char* why, size_t size) const
{
    const char* path =
        KeptAsRead(HEX_FILE_LINE) ? nullptr : UnreadableName(m_HexFile, sizeof m_HexFile, true);
    const char* port =
        KeptAsRead(PORT_LINE) ? nullptr : UnreadableName(m_Port, sizeof m_Port, false);
    if (path)
        snprintf(why, size, "the HEX file path %s", path);
    else if (port)
        snprintf(why, size, "the serial device name %s", port);
    return path || port;
}

// A new file beside the old one, renamed over it once it is on the disk:
// whoever reads the settings file finds the old one or the new one, whole.
bool CTorvi::ReplaceSettings(char* why, size_t size)
{
    CFileSizeSignalIgnored whileWriting;
    char temporary[PATH_SIZE + 32];
    FILE* file = CreateBeside(m_IniFile, temporary, sizeof temporary, why, size);
    if (!file)
        return false;
    PrintSettings(file);
    return ReplaceWith(file, temporary, m_IniFile, why, size);
}

void CTorvi::PrintSettings(FILE* file)
{
    for (unsigned number = 1; number <= SETTINGS_LINES; ++number) {
        if (KeptAsRead(number))
            fputs(m_SettingsRead[number - 1], file);
        else
            PrintSettingsLine(number, file);
    }
}

void CTorvi::PrintSettingsLine(unsigned number, FILE* file)
{
    switch (number) {
    case HEX_FILE_LINE:
        fprintf(file, "%s\n", m_HexFile[0] == '\0' ? "Hex Filename " : m_HexFile);
        break;
    case PORT_LINE:
        fprintf(file, "%s\n", m_Port[0] == '\0' ? "Interface " : m_Port);
        break;
    case FIRST_TIMING_LINE:
        fprintf(file, "%d \t\t#Timeout Connect\n", AsWritten(m_ConnectTimeout));
        break;
    case FIRST_TIMING_LINE + 1:
        fprintf(file, "%d \t\t#Timeout Flash ('t')\n", AsWritten(m_FlashTimeout));
        break;
    default:
        fprintf(file, "%d \t\t#MaxTry for flashing\n", AsWritten(m_MaxTry));
        break;
    }
}
