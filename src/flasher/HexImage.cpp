// The Intel HEX image loader. Every record counts only once its whole line
// has passed: its fields are hexadecimal digits, its length fits its byte
// count and its checksum its bytes. Then data records fill the image, the
// end-of-file record ends the load, and the other records (address records
// of base 0, start address records) change nothing but the page range.
#include <algorithm>
#include <cstring>

#include "flasher/FirmwareImage.h"
#include "flasher/OtherFormat.h"
#include "flasher/RecordLine.h"

namespace {

const CEndRecord HEX_END_RECORD = {"the end-of-file record", ":00000001FF"};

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
    if (!DataBytes(DATA_AT, record.count, record.data, sum))
        return false;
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

// The first line failed, or the input ended before it (`reason` null): a
// file in another format is named by it, other files fail as any line does.
bool RefuseFirstLine(FILE* file, const char* path, const char* text, const char* reason,
                     CFirmwareLoad& load)
{
    char format[REASON_TEXT_SIZE];
    if (DescribeOtherFormat(file, path, format, sizeof format))
        return load.Refuse(path, text, format);
    return reason ? load.Refuse(path, text, reason) : load.RefuseAtEnd(file, path, HEX_END_RECORD);
}

}  // namespace

bool ReadHexImage(FILE* file, const char* path, CFirmwareLoad& load)
{
    CFirmwareImage& image = load.image;
    char text[LINE_BUFFER_SIZE];
    for (unsigned number = 1;; ++number) {
        int result = ReadLine(text, file);
        if (result == LINE_END_OF_INPUT)
            return number == 1 ? RefuseFirstLine(file, path, nullptr, nullptr, load)
                               : load.RefuseAtEnd(file, path, HEX_END_RECORD);
        CRecordLine line(text, number, result == LINE_TOO_LONG);
        CHexRecord record;
        if (!line.Read(record))
            return number == 1 ? RefuseFirstLine(file, path, line.Error(), line.Reason(), load)
                               : load.Refuse(path, line.Error(), line.Reason());

        image.startPage = std::min(image.startPage, PageOf(record.address));
        image.endPage = std::max(image.endPage, RangePageOf(record));
        if (!line.FitsTheDevice(record))
            return load.Refuse(path, line.Error(), line.Reason());

        if (record.type == TYPE_DATA) {
            load.Place(record.address, record.data, record.count);
        } else if (record.type == TYPE_END_OF_FILE) {
            return load.Loaded();
        }
    }
}
