// What the loaders of text formats (Intel HEX, S-records) share: the
// device's limits on where data may go, the page range that a record adds,
// and one line read as a record, refused with the error text of a damaged
// record and a reason that names the line and what it should have held.
#ifndef TORVI_RECORD_LINE_H
#define TORVI_RECORD_LINE_H

#include <cstddef>

#include "flasher/FirmwareImage.h"

// Data must end at or below this address.
constexpr unsigned RECORD_END_LIMIT = 7171;
// The page after the last one goes out as well, and it must lie in the image.
constexpr unsigned LAST_RANGE_PAGE = LAST_PAGE - 1;

extern const char* const WRONG_FORMAT;
extern const char* const LINE_LENGTH_ERROR;
extern const char* const CHECKSUM_ERROR;
extern const char* const SIZE_ERROR;

unsigned PageOf(unsigned long address);

// The last page that a record of `count` data bytes at `address` puts into
// the page range (`data` false: a record of another kind, its start page).
// The link sends one page more than the range, and that page carries the
// end of a record that starts in the range's last page; so the range needs
// the record's start page, and for a data record that runs on past the page
// after it, the page before the one of its last byte.
unsigned RangePageOf(unsigned long address, unsigned count, bool data);

// A character as the user can find it in the line.
void DescribeCharacter(char c, char* text, size_t size);

// One line of a file of records.
class CRecordText {
public:
    // `tooLong`: the line did not fit the line buffer, which holds its
    // beginning only.
    CRecordText(const char* text, unsigned number, bool tooLong)
        : m_Text(text), m_Number(number), m_TooLong(tooLong)
    {}

    const char* Error() const { return m_Error; }
    const char* Reason() const { return m_Reason; }

protected:
    bool Refuse(const char* error, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The line is empty, or does not begin with `mark` (the record's first
    // character, as the reason names it); `endRecord` names the record that
    // ends the file.
    bool RefuseNoRecord(const char* mark, const char* endRecord);
    // `longest`: the characters of the longest record (byte count FF)
    // before its line end.
    bool RefuseTooLong(unsigned longest);
    bool Field(unsigned at, unsigned digits, unsigned& value);
    // The `count` data bytes that begin at column `at` into `data`, each
    // added to `sum`, the record's running sum for its checksum.
    bool DataBytes(unsigned at, unsigned count, unsigned char* data, unsigned& sum);
    // A data record of `count` bytes at `address` must end at or below
    // RECORD_END_LIMIT; a record of another kind must lie in a page that can
    // be sent with the page after it.
    bool DataFits(unsigned long address, unsigned count);
    bool AddressFits(unsigned long address);
    // The line's length does not fit a byte count of `count`, which makes a
    // record of `record` characters (`makeup` says of what).
    bool RefuseLength(unsigned count, unsigned record, const char* makeup);
    // The characters before the line end (a line feed, or a carriage return
    // and a line feed); false for a line that a NUL ends first.
    bool BeforeLineEnd(size_t& characters) const;

    const char* m_Text;
    unsigned m_Number;
    bool m_TooLong;

private:
    const char* m_Error = nullptr;
    char m_Reason[REASON_TEXT_SIZE] = "";
};

#endif
