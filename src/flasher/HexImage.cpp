// The Intel HEX image loader: data records fill the image, the end-of-file
// record ends the load, every other record only widens the page range.
#include <cstring>

#include "flasher/TextFile.h"
#include "flasher/Torvi.h"
#include "flasher/ViewText.h"

namespace {

// A data record must end at or below this address.
constexpr unsigned RECORD_END_LIMIT = 7171;
constexpr unsigned NO_PAGE_YET = 8192;
constexpr unsigned TYPE_DATA = 0x00;
constexpr unsigned TYPE_END_OF_FILE = 0x01;
constexpr unsigned TYPE_EXTENDED_SEGMENT = 0x02;
constexpr unsigned TYPE_EXTENDED_LINEAR = 0x04;
constexpr unsigned MAX_RECORD_BYTES = 255;

const char* const WRONG_FORMAT = "Wrong file format !";
const char* const LINE_LENGTH_ERROR = "HEX file line length ERROR !";
const char* const CHECKSUM_ERROR = "HEX file chksum ERROR !";
const char* const SIZE_ERROR = "Hex file too large or address error !!";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads exactly `digits` hexadecimal digits and nothing else: a corrupted
// character must never leave a stale value in a field. Stops at the first
// character that is no digit, so it never reads past the line's NUL.
bool HexField(const char* text, unsigned digits, unsigned& value)
{
    unsigned result = 0;
    for (unsigned i = 0; i < digits; ++i) {
        int digit = HexDigit(text[i]);
        if (digit < 0)
            return false;
        result = result * 16 + unsigned(digit);
    }
    value = result;
    return true;
}

// A data record's line holds 2n + 11 characters before its line end of one
// character and a line feed.
bool HasRecordLength(const char* line, unsigned count)
{
    size_t length = strlen(line);
    bool endsInLineFeed = length > 0 && line[length - 1] == '\n';
    return length == 2 * count + (endsInLineFeed ? 13 : 11);
}

unsigned ChecksumOf(unsigned sum)
{
    return (256 - sum % 256) % 256;
}

}  // namespace

bool CTorvi::BuildRAM()
{
    m_StartPage = NO_PAGE_YET;
    m_EndPage = 0;
    MessageText(ViewText("Bulding  RAM --> "));

    if (m_HexFile[0] == '\0')
        return LoadFailure(nullptr, nullptr);
    char reason[REASON_TEXT_SIZE];
    FILE* file = OpenTextFile(m_HexFile, reason, sizeof reason);
    if (!file)
        return LoadFailure(nullptr, nullptr, reason);

    char line[LINE_BUFFER_SIZE];
    for (;;) {
        int result = readLine(line, file);
        if (result == LINE_END_OF_INPUT)
            return EndOfInputFailure(file);
        // A line longer than the buffer is never taken as data; no data
        // record that long could pass the length test.
        if (result == LINE_TOO_LONG)
            return LoadFailure(file, line[0] == ':' ? LINE_LENGTH_ERROR : WRONG_FORMAT);
        if (line[0] != ':')
            return LoadFailure(file, WRONG_FORMAT);

        unsigned count, address, type;
        if (!HexField(line + 1, 2, count) || !HexField(line + 3, 4, address) ||
            !HexField(line + 7, 2, type))
            return LoadFailure(file, WRONG_FORMAT);

        unsigned page = address / PAGE_SIZE;
        if (page < m_StartPage)
            m_StartPage = page;
        if (page > m_EndPage)
            m_EndPage = page;
        // Only records of other types can reach that far; a data record
        // meets the address limit below, in its own order of tests.
        if (type != TYPE_DATA && RangeBeyondImage())
            return LoadFailure(file, SIZE_ERROR);

        unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
        if (type == TYPE_DATA) {
            if (!HasRecordLength(line, count))
                return LoadFailure(file, LINE_LENGTH_ERROR);
            unsigned char data[MAX_RECORD_BYTES];
            for (unsigned i = 0; i < count; ++i) {
                unsigned byte;
                if (!HexField(line + 9 + 2 * i, 2, byte))
                    return LoadFailure(file, WRONG_FORMAT);
                sum += byte;
                data[i] = (unsigned char)byte;
            }
            unsigned checksum;
            if (!HexField(line + 9 + 2 * count, 2, checksum))
                return LoadFailure(file, WRONG_FORMAT);
            if (checksum != ChecksumOf(sum))
                return LoadFailure(file, CHECKSUM_ERROR);
            if (address + count > RECORD_END_LIMIT)
                return LoadFailure(file, SIZE_ERROR);
            memcpy(m_RAM + address, data, count);
        } else if (type == TYPE_END_OF_FILE) {
            fclose(file);
            SuccessText(ViewText("OK !"));
            return true;
        } else if (type == TYPE_EXTENDED_SEGMENT || type == TYPE_EXTENDED_LINEAR) {
            if (!TakesBaseZero(file, line, count))
                return false;
        }
    }
}

// The device takes 16-bit addresses only: a base other than 0 would move
// the records after it to where the image does not reach.
bool CTorvi::TakesBaseZero(FILE* file, const char* line, unsigned count)
{
    unsigned base;
    if (!HexField(line + 9, 4, base))
        return LoadFailure(file, WRONG_FORMAT);
    if (count != 2)
        return LoadFailure(file, SIZE_ERROR,
                           "an extended address record (type 02 or 04) must hold two bytes");
    if (base != 0)
        return LoadFailure(file, SIZE_ERROR,
                           "an extended address record (type 02 or 04) sets a base other than "
                           "0, which would put its data beyond the 16-bit addresses of the device");
    return true;
}

// The file ended before its end-of-file record; what it lacks is told.
bool CTorvi::EndOfInputFailure(FILE* file)
{
    char reason[REASON_TEXT_SIZE];
    long size = -1;
    int last = EOF;
    if (!ferror(file) && fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    if (size > 0 && fseek(file, -1, SEEK_END) == 0)
        last = fgetc(file);
    if (size < 0)
        snprintf(reason, sizeof reason, "%s could not be read to its end", m_HexFile);
    else if (size == 0)
        snprintf(reason, sizeof reason, "%s is empty", m_HexFile);
    else if (last != '\n')
        snprintf(reason, sizeof reason,
                 "the last line of %s has no line feed, so it is not read: every line, the "
                 "end-of-file record's too, must end with one",
                 m_HexFile);
    else
        snprintf(reason, sizeof reason, "%s ends without the end-of-file record :00000001FF",
                 m_HexFile);
    return LoadFailure(file, nullptr, reason);
}

// The page after the range goes out as well, and it must lie in the image.
bool CTorvi::RangeBeyondImage() const
{
    return m_EndPage >= LAST_PAGE;
}

// Closes the file if open and reports `text`, or the missing-file text
// with the whole path when `text` is null, and then `reason` if there is one.
bool CTorvi::LoadFailure(FILE* file, const char* text, const char* reason)
{
    if (file)
        fclose(file);
    if (text) {
        ErrorText(ViewText(text));
    } else {
        char missing[PATH_SIZE + 32];
        snprintf(missing, sizeof missing, "%s does not exist !", m_HexFile);
        ErrorText(missing);
    }
    if (reason && reason[0] != '\0') {
        char shown[REASON_TEXT_SIZE];
        snprintf(shown, sizeof shown, "%s", reason);
        ReasonText(shown);
    }
    return false;
}
