// The Intel HEX image loader. Every record counts only once its whole line
// has passed: its fields are hexadecimal digits, its length fits its byte
// count and its checksum its bytes. Then data records fill the image, the
// end-of-file record ends the load, and the other records (address records
// of base 0, start address records) change nothing but the page range.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "flasher/OtherFormat.h"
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
// 03 and 05 hold a start address, which the boot loader has no use for.
constexpr unsigned LAST_RECORD_TYPE = 0x05;
constexpr unsigned MAX_RECORD_BYTES = 255;
// The characters of a record around its data: ':', byte count, address,
// type and checksum.
constexpr unsigned RECORD_FRAME_CHARACTERS = 11;
constexpr unsigned DATA_AT = 9;
// The page after the last one goes out as well, and it must lie in the image.
constexpr unsigned LAST_RANGE_PAGE = LAST_PAGE - 1;

const char* const WRONG_FORMAT = "Wrong file format !";
const char* const LINE_LENGTH_ERROR = "HEX file line length ERROR !";
const char* const CHECKSUM_ERROR = "HEX file chksum ERROR !";
const char* const SIZE_ERROR = "Hex file too large or address error !!";

struct CHexRecord {
    unsigned count = 0;
    unsigned address = 0;
    unsigned type = 0;
    unsigned char data[MAX_RECORD_BYTES];
};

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

unsigned ChecksumOf(unsigned sum)
{
    return (256 - sum % 256) % 256;
}

// A character as the user can find it in the line.
void DescribeCharacter(char c, char* text, size_t size)
{
    if (c == '\r')
        snprintf(text, size, "a carriage return");
    else if (c == '\n')
        snprintf(text, size, "the line feed");
    else if (c == '\0')
        snprintf(text, size, "a NUL character");
    else if (c == ' ')
        snprintf(text, size, "a blank");
    else if (c == '\t')
        snprintf(text, size, "a tab");
    else if (c > ' ' && c < 127)
        snprintf(text, size, "'%c'", c);
    else
        snprintf(text, size, "the byte 0x%02X", (unsigned char)c);
}

unsigned PageOf(unsigned address)
{
    return address / PAGE_SIZE;
}

// The last page that a record puts into the page range. The link sends one
// page more than the range, and that page carries the end of a record that
// starts in the range's last page; so the range needs the record's start
// page, and for a data record that runs on past the page after it, the page
// before the one of its last byte.
unsigned RangePageOf(const CHexRecord& record)
{
    unsigned start = PageOf(record.address);
    if (record.type != TYPE_DATA || record.count == 0)
        return start;
    unsigned last = PageOf(record.address + record.count - 1);
    return last > start ? last - 1 : start;
}

// One line of the HEX file, read as a record. A refusal keeps the error
// text and a reason that names the line and what it should have held.
class CRecordLine {
public:
    // `tooLong`: the line did not fit the line buffer, which holds its
    // beginning only.
    CRecordLine(const char* text, unsigned number, bool tooLong)
        : m_Text(text), m_Number(number), m_TooLong(tooLong)
    {}

    // True when the line holds one whole record of a known type.
    bool Read(CHexRecord& record);
    // Refuses a whole record that the device cannot take. True when it can.
    bool FitsTheDevice(const CHexRecord& record);

    const char* Error() const { return m_Error; }
    const char* Reason() const { return m_Reason; }

private:
    bool Refuse(const char* error, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool RefuseNoRecord();
    bool RefuseTooLong();
    bool Field(unsigned at, unsigned digits, unsigned& value);
    bool HasRecordLength(unsigned count) const;
    bool RefuseLength(unsigned count);
    bool HoldsBaseZero(const CHexRecord& record);

    const char* m_Text;
    unsigned m_Number;
    bool m_TooLong;
    const char* m_Error = nullptr;
    char m_Reason[REASON_TEXT_SIZE] = "";
};

bool CRecordLine::Read(CHexRecord& record)
{
    if (m_Text[0] != ':')
        return RefuseNoRecord();
    // No record that long could pass the length test, and a piece of it is
    // never taken as one.
    if (m_TooLong)
        return RefuseTooLong();
    if (!Field(1, 2, record.count) || !Field(3, 4, record.address) || !Field(7, 2, record.type))
        return false;
    if (!HasRecordLength(record.count))
        return RefuseLength(record.count);
    unsigned sum = record.count + (record.address >> 8) + (record.address & 0xFF) + record.type;
    for (unsigned i = 0; i < record.count; ++i) {
        unsigned byte = 0;
        if (!Field(DATA_AT + 2 * i, 2, byte))
            return false;
        record.data[i] = (unsigned char)byte;
        sum += byte;
    }
    unsigned checksum = 0;
    if (!Field(DATA_AT + 2 * record.count, 2, checksum))
        return false;
    if (checksum != ChecksumOf(sum))
        return Refuse(CHECKSUM_ERROR, "the record's checksum is %02X, but its bytes make %02X",
                      checksum, ChecksumOf(sum));
    if (record.type > LAST_RECORD_TYPE)
        return Refuse(WRONG_FORMAT, "record type %02X is none of the Intel HEX types 00 to 05",
                      record.type);
    return true;
}

bool CRecordLine::RefuseTooLong()
{
    return Refuse(LINE_LENGTH_ERROR,
                  "the line holds more than %u characters; a record holds at most %u (byte "
                  "count FF) before its line end",
                  LINE_BUFFER_SIZE - 2, 2 * MAX_RECORD_BYTES + RECORD_FRAME_CHARACTERS);
}

bool CRecordLine::FitsTheDevice(const CHexRecord& record)
{
    if (record.type == TYPE_DATA) {
        if (record.address + record.count <= RECORD_END_LIMIT)
            return true;
        return Refuse(SIZE_ERROR,
                      "the data record of %u bytes at 0x%04X ends beyond 0x%04X, the last byte "
                      "of the device's image that a record may set",
                      record.count, record.address, RECORD_END_LIMIT - 1);
    }
    // Only records of other types can reach that far: a data record within
    // the limit ends in page 112.
    if (PageOf(record.address) > LAST_RANGE_PAGE)
        return Refuse(SIZE_ERROR,
                      "a record at 0x%04X lies in page %u, beyond page %u, the last one that "
                      "can be sent with the page after it",
                      record.address, PageOf(record.address), LAST_RANGE_PAGE);
    if (record.type == TYPE_EXTENDED_SEGMENT || record.type == TYPE_EXTENDED_LINEAR)
        return HoldsBaseZero(record);
    return true;
}

// The device takes 16-bit addresses only: a base other than 0 would move
// the records after it to where the image does not reach.
bool CRecordLine::HoldsBaseZero(const CHexRecord& record)
{
    if (record.count != 2)
        return Refuse(SIZE_ERROR, "an extended address record (type 02 or 04) must hold two bytes");
    if (record.data[0] != 0 || record.data[1] != 0)
        return Refuse(SIZE_ERROR,
                      "an extended address record (type 02 or 04) sets a base other than 0, "
                      "which would put its data beyond the 16-bit addresses of the device");
    return true;
}

bool CRecordLine::Refuse(const char* error, const char* format, ...)
{
    m_Error = error;
    int prefix = snprintf(m_Reason, sizeof m_Reason, "line %u: ", m_Number);
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(m_Reason + prefix, sizeof m_Reason - size_t(prefix), format, arguments);
    va_end(arguments);
    return false;
}

bool CRecordLine::RefuseNoRecord()
{
    if (m_Text[0] == '\r' || m_Text[0] == '\n' || m_Text[0] == '\0')
        return Refuse(WRONG_FORMAT,
                      "the line is empty; every line up to the end-of-file record must be a "
                      "record");
    char first[32];
    DescribeCharacter(m_Text[0], first, sizeof first);
    return Refuse(WRONG_FORMAT, "the line begins with %s, not with the ':' of a record", first);
}

// Reads exactly `digits` hexadecimal digits and nothing else: a corrupted
// character must never leave a stale value in a field. Stops at the first
// character that is no digit, so it never reads past the line's NUL.
bool CRecordLine::Field(unsigned at, unsigned digits, unsigned& value)
{
    unsigned result = 0;
    for (unsigned i = at; i < at + digits; ++i) {
        int digit = HexDigit(m_Text[i]);
        if (digit < 0) {
            char found[32];
            DescribeCharacter(m_Text[i], found, sizeof found);
            return Refuse(WRONG_FORMAT, "column %u holds %s where a hexadecimal digit belongs",
                          i + 1, found);
        }
        result = result * 16 + unsigned(digit);
    }
    value = result;
    return true;
}

// A record's line holds 2n + 11 characters and then its line end: a line
// feed alone, or one character (a carriage return) and a line feed. A line
// that holds a NUL ends there, without a line feed, and passes only when
// the NUL follows the checksum.
bool CRecordLine::HasRecordLength(unsigned count) const
{
    size_t length = strlen(m_Text);
    size_t record = 2 * count + RECORD_FRAME_CHARACTERS;
    if (length > 0 && m_Text[length - 1] == '\n')
        return length == record + 1 || length == record + 2;
    return length == record;
}

bool CRecordLine::RefuseLength(unsigned count)
{
    size_t length = strlen(m_Text);
    unsigned record = 2 * count + RECORD_FRAME_CHARACTERS;
    if (length == 0 || m_Text[length - 1] != '\n')
        return Refuse(LINE_LENGTH_ERROR,
                      "a NUL character ends the record after %zu characters, but a byte count "
                      "of %02X makes %u",
                      length, count, record);
    size_t characters = length - 1;
    if (characters > 0 && m_Text[characters - 1] == '\r')
        --characters;
    return Refuse(LINE_LENGTH_ERROR,
                  "the record holds %zu characters before its line end, but a byte count of "
                  "%02X makes %u (11 and two for each data byte)",
                  characters, count, record);
}

}  // namespace

bool CTorvi::BuildRAM()
{
    BeginImage();
    if (m_HexFile[0] == '\0')
        return LoadFailure(nullptr, nullptr);
    char reason[REASON_TEXT_SIZE];
    FILE* file = OpenTextFile(m_HexFile, reason, sizeof reason);
    if (!file)
        return LoadFailure(nullptr, nullptr, reason);
    return ReadImage(file);
}

bool CTorvi::BuildRAMFrom(FILE* file)
{
    BeginImage();
    return ReadImage(file);
}

void CTorvi::BeginImage()
{
    m_StartPage = NO_PAGE_YET;
    m_EndPage = 0;
    // What no record of this file sets goes out as zero bytes, never as what
    // an earlier load left there.
    memset(m_RAM, 0, sizeof m_RAM);
    MessageText(ViewText("Bulding  RAM --> "));
}

bool CTorvi::ReadImage(FILE* file)
{
    char text[LINE_BUFFER_SIZE];
    for (unsigned number = 1;; ++number) {
        int result = readLine(text, file);
        if (result == LINE_END_OF_INPUT)
            return number == 1 ? FirstLineFailure(file, nullptr, nullptr) : EndOfInputFailure(file);
        CRecordLine line(text, number, result == LINE_TOO_LONG);
        CHexRecord record;
        if (!line.Read(record))
            return number == 1 ? FirstLineFailure(file, line.Error(), line.Reason())
                               : LoadFailure(file, line.Error(), line.Reason());

        m_StartPage = std::min(m_StartPage, PageOf(record.address));
        m_EndPage = std::max(m_EndPage, RangePageOf(record));
        if (!line.FitsTheDevice(record))
            return LoadFailure(file, line.Error(), line.Reason());

        if (record.type == TYPE_DATA) {
            memcpy(m_RAM + record.address, record.data, record.count);
            DataLoaded(record.address, record.count);
        } else if (record.type == TYPE_END_OF_FILE) {
            fclose(file);
            SuccessText(ViewText("OK !"));
            return true;
        }
    }
}

// The first line failed, or the input ended before it (`reason` null): a
// file in another format is named by it, other files fail as any line does.
bool CTorvi::FirstLineFailure(FILE* file, const char* text, const char* reason)
{
    char format[REASON_TEXT_SIZE];
    if (DescribeOtherFormat(file, m_HexFile, format, sizeof format))
        return LoadFailure(file, text, format);
    return reason ? LoadFailure(file, text, reason) : EndOfInputFailure(file);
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
