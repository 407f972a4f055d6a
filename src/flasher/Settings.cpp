// The settings file: HEX path, serial device and the three timings of the
// link, five lines, read at start and written back when the flasher ends.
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

// Takes a text line without its line feed. A line that does not fit the
// field, or that holds a NUL before its line feed, leaves the field as it
// was: nothing is cut into it.
void TakeText(const char* line, char* field, size_t fieldSize)
{
    size_t length = strlen(line);
    if (length == 0 || line[length - 1] != '\n' || length - 1 >= fieldSize)
        return;
    memcpy(field, line, length - 1);
    field[length - 1] = '\0';
}

void TakeNumber(const char* line, unsigned int& field)
{
    int32_t value;
    if (LeadingNumber(line, value))
        field = uint32_t(value);
}

int AsWritten(unsigned int field)
{
    return int(int32_t(field));
}

// The one line on standard error that tells why the settings file was not
// written. It is written directly: the flasher's view is gone by the time
// the settings are written.
void SettingsNotWritten(const char* path, const char* why)
{
    WriteErrorLine("TORVI Flash: %s not written: %s; it is left as it was.\n", path, why);
}

// A write beyond the file size limit then fails with EFBIG instead of
// ending the program, so that its temporary file can be removed.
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
        if (result == LINE_READ)
            ReadSettingsLine(number, line);
    }
    fclose(file);
    return true;
}

void CTorvi::ReadSettingsLine(unsigned number, const char* line)
{
    switch (number) {
    case 1:
        TakeText(line, m_HexFile, sizeof m_HexFile);
        break;
    case 2:
        TakeText(line, m_Port, sizeof m_Port);
        break;
    case 3:
        TakeNumber(line, m_ConnectTimeout);
        break;
    case 4:
        TakeNumber(line, m_FlashTimeout);
        break;
    case 5:
        TakeNumber(line, m_MaxTry);
        break;
    default:
        break;  // later lines are ignored
    }
}

// Only the settings of a run whose port opened and whose HEX file loaded
// are kept, and only when the next run can read them back as they are.
void CTorvi::WriteSettings()
{
    if (m_IniFile[0] == '\0' || !m_ParametersChecked)
        return;
    char why[REASON_TEXT_SIZE];
    const char* unreadable = UnreadableSetting();
    if (unreadable)
        snprintf(why, sizeof why, "%s", unreadable);
    else if (ReplaceSettings(why, sizeof why))
        return;
    SettingsNotWritten(m_IniFile, why);
}

const char* CTorvi::UnreadableSetting() const
{
    if (memchr(m_HexFile, '\n', strnlen(m_HexFile, sizeof m_HexFile)))
        return "the HEX file path holds a line feed";
    if (memchr(m_Port, '\n', strnlen(m_Port, sizeof m_Port)))
        return "the serial device name holds a line feed";
    if (strnlen(m_HexFile, sizeof m_HexFile) > LINE_BUFFER_SIZE - 2)
        return "the HEX file path is longer than the 1022 characters a settings line holds";
    return nullptr;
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
    if (m_HexFile[0] == '\0')
        fprintf(file, "Hex Filename \n");
    else
        fprintf(file, "%s\n", m_HexFile);
    if (m_Port[0] == '\0')
        fprintf(file, "Interface \n");
    else
        fprintf(file, "%s\n", m_Port);
    fprintf(file, "%d \t\t#Timeout Connect\n", AsWritten(m_ConnectTimeout));
    fprintf(file, "%d \t\t#Timeout Flash ('t')\n", AsWritten(m_FlashTimeout));
    fprintf(file, "%d \t\t#MaxTry for flashing\n", AsWritten(m_MaxTry));
}
