// The Motorola S-record loader: S1, S2 and S3 records hold data at 16-,
// 24- and 32-bit addresses, S0 a header that is ignored, S5 and S6 the
// count of the data records before them, and S7, S8 and S9 end the file.
// srec_cat writes no end record when it knows no start address: there a
// count record after the last data record ends the file as well (when
// there was data to count).
// As in the Intel HEX loader, a record counts only once its whole line has
// passed (digits, length, checksum), data must lie in the application area,
// and every record that holds an address puts its page into the range.
#include <algorithm>

#include "flasher/FirmwareImage.h"
#include "flasher/RecordLine.h"

namespace {

constexpr unsigned NO_TYPE = 4;  // reserved
constexpr unsigned MAX_BYTE_COUNT = 255;
// 'S', the type and the byte count.
constexpr unsigned COUNT_AT = 2;
constexpr unsigned ADDRESS_AT = 4;

struct CSRecord {
    unsigned type = 0;
    unsigned count = 0;
    unsigned long address = 0;
    unsigned dataCount = 0;
    unsigned char data[MAX_BYTE_COUNT];

    bool IsData() const { return type >= 1 && type <= 3; }
    // S5 and S6 hold a count where the others hold an address.
    bool IsCount() const { return type == 5 || type == 6; }
    bool IsEnd() const { return type >= 7; }
};

// The bytes of each record type's address field.
unsigned AddressBytes(unsigned type)
{
    static const unsigned bytes[] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    return bytes[type];
}

class CSRecordLine : public CRecordText {
public:
    using CRecordText::CRecordText;

    // True when the line holds one whole record of a known type.
    bool Read(CSRecord& record);
    // Refuses a whole record that the device cannot take, or a count that
    // differs from the `dataRecords` read before it. True when it can.
    bool FitsTheDevice(const CSRecord& record, unsigned long dataRecords);

private:
    bool ReadType(unsigned& type);
    bool HasRecordLength(unsigned count) const;
};

bool CSRecordLine::Read(CSRecord& record)
{
    if (m_Text[0] != 'S')
        return RefuseNoRecord("the 'S' of an S-record", "the end record (S7, S8 or S9)");
    if (m_TooLong)
        return RefuseTooLong(ADDRESS_AT + 2 * MAX_BYTE_COUNT);
    if (!ReadType(record.type) || !Field(COUNT_AT, 2, record.count))
        return false;
    unsigned addressBytes = AddressBytes(record.type);
    if (record.count < addressBytes + 1)
        return Refuse(LINE_LENGTH_ERROR,
                      "a byte count of %02X cannot hold the %u address bytes and the checksum "
                      "of an S%u record",
                      record.count, addressBytes, record.type);
    if (!HasRecordLength(record.count))
        return RefuseLength(record.count, ADDRESS_AT + 2 * record.count,
                            "4 and two for each byte it counts");
    unsigned sum = record.count;
    record.address = 0;
    for (unsigned i = 0; i < addressBytes; ++i) {
        unsigned byte = 0;
        if (!Field(ADDRESS_AT + 2 * i, 2, byte))
            return false;
        record.address = record.address << 8 | byte;
        sum += byte;
    }
    record.dataCount = record.count - addressBytes - 1;
    unsigned dataAt = ADDRESS_AT + 2 * addressBytes;
    if (!DataBytes(dataAt, record.dataCount, record.data, sum))
        return false;
    unsigned checksum = 0;
    if (!Field(dataAt + 2 * record.dataCount, 2, checksum))
        return false;
    unsigned expected = ~sum & 0xFF;
    if (checksum != expected)
        return Refuse(CHECKSUM_ERROR, "the record's checksum is %02X, but its bytes make %02X",
                      checksum, expected);
    return true;
}

bool CSRecordLine::ReadType(unsigned& type)
{
    char c = m_Text[1];
    if (c < '0' || c > '9' || c - '0' == NO_TYPE) {
        char found[32];
        DescribeCharacter(c, found, sizeof found);
        return Refuse(WRONG_FORMAT,
                      "column 2 holds %s where the record type belongs, one of the digits 0 to 9 "
                      "but 4",
                      found);
    }
    type = unsigned(c - '0');
    return true;
}

// A record's line holds 4 characters and two for each byte it counts, and
// then its line end: a line feed, or a carriage return and a line feed.
bool CSRecordLine::HasRecordLength(unsigned count) const
{
    size_t characters = 0;
    return BeforeLineEnd(characters) && characters == ADDRESS_AT + 2 * count;
}

bool CSRecordLine::FitsTheDevice(const CSRecord& record, unsigned long dataRecords)
{
    if (record.IsCount()) {
        if (record.address == dataRecords)
            return true;
        return Refuse(WRONG_FORMAT,
                      "the count record S%u counts %lu data records, but %lu came before it",
                      record.type, record.address, dataRecords);
    }
    if (record.IsData())
        return DataFits(record.address, record.dataCount);
    return AddressFits(record.address);
}

}  // namespace

bool ReadSRecordImage(FILE* file, const char* path, CFirmwareLoad& load)
{
    static const CEndRecord END_RECORD = {
        "the end record",
        "(S7, S8 or S9), or a count record (S5 or S6) after its last data record"};
    CFirmwareImage& image = load.image;
    char text[LINE_BUFFER_SIZE];
    unsigned long dataRecords = 0;
    bool countedLast = false;
    for (unsigned number = 1;; ++number) {
        int result = ReadLine(text, file);
        if (result == LINE_END_OF_INPUT && countedLast && dataRecords > 0 && !ferror(file))
            return load.Loaded();
        if (result == LINE_END_OF_INPUT)
            return load.RefuseAtEnd(file, path, END_RECORD);
        CSRecordLine line(text, number, result == LINE_TOO_LONG);
        CSRecord record;
        if (!line.Read(record))
            return load.Refuse(path, line.Error(), line.Reason());

        if (!record.IsCount()) {
            image.startPage = std::min(image.startPage, PageOf(record.address));
            image.endPage = std::max(
                image.endPage, RangePageOf(record.address, record.dataCount, record.IsData()));
        }
        if (!line.FitsTheDevice(record, dataRecords))
            return load.Refuse(path, line.Error(), line.Reason());

        if (record.IsData()) {
            load.Place(unsigned(record.address), record.data, record.dataCount);
            ++dataRecords;
        } else if (record.IsEnd()) {
            return load.Loaded();
        }
        countedLast = record.IsCount();
    }
}
