#include "flasher/RecordLine.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

const char* const WRONG_FORMAT = "Wrong file format !";
const char* const LINE_LENGTH_ERROR = "HEX file line length ERROR !";
const char* const CHECKSUM_ERROR = "HEX file chksum ERROR !";
const char* const SIZE_ERROR = "Hex file too large or address error !!";

namespace {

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

}  // namespace

unsigned PageOf(unsigned long address)
{
    return unsigned(address / PAGE_SIZE);
}

unsigned RangePageOf(unsigned long address, unsigned count, bool data)
{
    unsigned start = PageOf(address);
    if (!data || count == 0)
        return start;
    unsigned last = PageOf(address + count - 1);
    return last > start ? last - 1 : start;
}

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

bool CRecordText::Refuse(const char* error, const char* format, ...)
{
    m_Error = error;
    int prefix = snprintf(m_Reason, sizeof m_Reason, "line %u: ", m_Number);
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(m_Reason + prefix, sizeof m_Reason - size_t(prefix), format, arguments);
    va_end(arguments);
    return false;
}

bool CRecordText::RefuseNoRecord(const char* mark, const char* endRecord)
{
    if (m_Text[0] == '\r' || m_Text[0] == '\n' || m_Text[0] == '\0')
        return Refuse(WRONG_FORMAT, "the line is empty; every line up to %s must be a record",
                      endRecord);
    char first[32];
    DescribeCharacter(m_Text[0], first, sizeof first);
    return Refuse(WRONG_FORMAT, "the line begins with %s, not with %s", first, mark);
}

bool CRecordText::RefuseTooLong(unsigned longest)
{
    return Refuse(LINE_LENGTH_ERROR,
                  "the line holds more than %u characters; a record holds at most %u (byte "
                  "count FF) before its line end",
                  LINE_BUFFER_SIZE - 2, longest);
}

// Reads exactly `digits` hexadecimal digits and nothing else: a corrupted
// character must never leave a stale value in a field. Stops at the first
// character that is no digit, so it never reads past the line's NUL.
bool CRecordText::Field(unsigned at, unsigned digits, unsigned& value)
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

bool CRecordText::DataBytes(unsigned at, unsigned count, unsigned char* data, unsigned& sum)
{
    for (unsigned i = 0; i < count; ++i) {
        unsigned byte = 0;
        if (!Field(at + 2 * i, 2, byte))
            return false;
        data[i] = (unsigned char)byte;
        sum += byte;
    }
    return true;
}

bool CRecordText::BeforeLineEnd(size_t& characters) const
{
    return TextBeforeLineEnd(m_Text, characters);
}

bool CRecordText::RefuseLength(unsigned count, unsigned record, const char* makeup)
{
    size_t characters = 0;
    if (!BeforeLineEnd(characters))
        return Refuse(LINE_LENGTH_ERROR,
                      "a NUL character ends the record after %zu characters, but a byte count "
                      "of %02X makes %u",
                      strlen(m_Text), count, record);
    return Refuse(LINE_LENGTH_ERROR,
                  "the record holds %zu characters before its line end, but a byte count of "
                  "%02X makes %u (%s)",
                  characters, count, record, makeup);
}

bool CRecordText::DataFits(unsigned long address, unsigned count)
{
    if (address + count <= RECORD_END_LIMIT)
        return true;
    return Refuse(SIZE_ERROR,
                  "the data record of %u bytes at 0x%04lX ends beyond 0x%04X, the last byte of "
                  "the device's image that a record may set",
                  count, address, RECORD_END_LIMIT - 1);
}

bool CRecordText::AddressFits(unsigned long address)
{
    if (PageOf(address) <= LAST_RANGE_PAGE)
        return true;
    return Refuse(SIZE_ERROR,
                  "a record at 0x%04lX lies in page %u, beyond page %u, the last one that can be "
                  "sent with the page after it",
                  address, PageOf(address), LAST_RANGE_PAGE);
}
