// The Intel HEX image loader. Every record counts only once its whole line
// has passed: its fields are hexadecimal digits, its length fits its byte
// count and its checksum its bytes. Then data records fill the image, the
// end-of-file record ends the load, and the other records (address records
// of base 0, start address records) change nothing but the page range.
#include <algorithm>
#include <cstring>

#include "flasher/OtherFormat.h"
#include "flasher/RecordLine.h"
#include "flasher/TextFile.h"
#include "flasher/Torvi.h"
#include "flasher/ViewText.h"

namespace {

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

struct CHexRecord {
    unsigned count = 0;
    unsigned address = 0;
    unsigned type = 0;
    unsigned char data[MAX_RECORD_BYTES];
};

unsigned ChecksumOf(unsigned sum)
{
    return (256 - sum % 256) % 256;
}

unsigned RangePageOf(const CHexRecord& record)
{
    return ::RangePageOf(record.address, record.count, record.type == TYPE_DATA);
}

// One line of the HEX file, read as a record. A refusal keeps the error
// text and a reason that names the line and what it should have held.
class CRecordLine : public CRecordText {
public:
    using CRecordText::CRecordText;

    // True when the line holds one whole record of a known type.
    bool Read(CHexRecord& record);
    // Refuses a whole record that the device cannot take. True when it can.
    bool FitsTheDevice(const CHexRecord& record);

private:
    bool HasRecordLength(unsigned count) const;
    bool HoldsBaseZero(const CHexRecord& record);
};

bool CRecordLine::Read(CHexRecord& record)
{
    if (m_Text[0] != ':')
        return RefuseNoRecord("the ':' of a record", "the end-of-file record");
    // No record that long could pass the length test, and a piece of it is
    // never taken as one.
    if (m_TooLong)
        return RefuseTooLong(2 * MAX_RECORD_BYTES + RECORD_FRAME_CHARACTERS);
    if (!Field(1, 2, record.count) || !Field(3, 4, record.address) || !Field(7, 2, record.type))
        return false;
    if (!HasRecordLength(record.count))
        return RefuseLength(record.count, 2 * record.count + RECORD_FRAME_CHARACTERS,
                            "11 and two for each data byte");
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

bool CRecordLine::FitsTheDevice(const CHexRecord& record)
{
    if (record.type == TYPE_DATA)
        return DataFits(record.address, record.count);
    // Only records of other types can reach that far: a data record within
    // the limit ends in page 112.
    if (!AddressFits(record.address))
        return false;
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

}  // namespace

const CTorvi::CEndRecord CTorvi::HEX_END_RECORD = {"the end-of-file record", ":00000001FF"};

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

// The format is told by the file's first bytes, never by its name.
bool CTorvi::ReadImage(FILE* file)
{
    switch (FormatOf(file)) {
    case FileFormat::Elf:
        return ReadElfImage(file);
    case FileFormat::SRecords:
        return ReadSRecordImage(file);
    case FileFormat::IntelHexOrText:
    case FileFormat::Binary:
        break;
    }
    return ReadHexImage(file);
}

bool CTorvi::ReadHexImage(FILE* file)
{
    char text[LINE_BUFFER_SIZE];
    for (unsigned number = 1;; ++number) {
        int result = readLine(text, file);
        if (result == LINE_END_OF_INPUT)
            return number == 1 ? FirstLineFailure(file, nullptr, nullptr)
                               : EndOfInputFailure(file, HEX_END_RECORD);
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
            PlaceData(record.address, record.data, record.count);
        } else if (record.type == TYPE_END_OF_FILE) {
            return Loaded(file);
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
    return reason ? LoadFailure(file, text, reason) : EndOfInputFailure(file, HEX_END_RECORD);
}

bool CTorvi::Loaded(FILE* file)
{
    fclose(file);
    SuccessText(ViewText("OK !"));
    return true;
}

void CTorvi::PlaceData(unsigned address, const unsigned char* bytes, unsigned count)
{
    memcpy(m_RAM + address, bytes, count);
    DataLoaded(address, count);
}

// The file ended before its end record (`end`); what it lacks is told.
bool CTorvi::EndOfInputFailure(FILE* file, const CEndRecord& end)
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
                 "the last line of %s has no line feed, so it is not read: every line, %s's "
                 "too, must end with one",
                 m_HexFile, end.name);
    else
        snprintf(reason, sizeof reason, "%s ends without %s %s", m_HexFile, end.name, end.text);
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
