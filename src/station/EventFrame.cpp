/*
 * Packs events into frames and takes them apart again from a byte stream. A frame is a mark, a
 * kind, a two-byte payload length and the fields, numbers and lengths high byte first.
 * CEventWriter appends fields and Size() completes the header; CEventDecoder collects bytes in
 * Feed, and Next hands out one event per call. The decoder checks fields against Layout, which the
 * writer does not consult, so callers must add them in that order.
 */
#include "station/EventFrame.h"

#include <cstdio>
#include <cstring>

namespace {

// The fields of each kind in their order: N a number, T a text.
const char* Layout(EventKind kind)
{
    switch (kind) {
    case EventKind::Started:
        return "N";
    case EventKind::Identity:
        return "TTT";
    case EventKind::Status:
        return "T";
    case EventKind::Page:
    case EventKind::Try:
        return "NN";
    case EventKind::Result:
        return "NNNNNNT";
    case EventKind::ViewText:
    case EventKind::Boot:
        return "NT";
    case EventKind::Progress:
    case EventKind::Checked:
        return "N";
    case EventKind::PortFailure:
        return "NTT";
    case EventKind::Connected:
        return "";
    }
    return nullptr;
}

const char* Layout(unsigned char kind)
{
    // The bounds rely on Started and Connected being the first and last kinds; one added after
    // Connected is refused until the bound moves.
    if (kind < (unsigned char)EventKind::Started || kind > (unsigned char)EventKind::Connected)
        return nullptr;
    return Layout(EventKind(kind));
}

unsigned long ReadNumber(const unsigned char* at)
{
    // Widened before the shift: a top byte of 0x80 or more would overflow int.
    return (unsigned long)at[0] << 24 | (unsigned long)at[1] << 16 | (unsigned long)at[2] << 8 |
           at[3];
}

}  // namespace

void WriteNumberAnswer(unsigned char* bytes, bool given, unsigned long long number)
{
    bytes[0] = given ? 1 : 0;
    // High byte first in bytes 1 to 8: 258 ends in 1, 2. The caller provides nine bytes.
    for (unsigned i = 0; i < 8; ++i)
        bytes[1 + i] = (unsigned char)(number >> (8 * (7 - i)));
}

bool ReadNumberAnswer(const unsigned char* bytes, unsigned long long& number)
{
    number = 0;
    for (unsigned i = 0; i < 8; ++i)
        number = number << 8 | bytes[1 + i];
    return bytes[0] == 1;
}

CEventWriter::CEventWriter(EventKind kind)
{
    m_Frame[0] = EVENT_MARK;
    m_Frame[1] = (unsigned char)kind;
}

bool CEventWriter::Room(size_t bytes)
{
    // Room never sets m_Valid again, so after one field too many Size() gives 0 rather than a
    // frame with a gap.
    if (m_Length + bytes > sizeof m_Frame)
        m_Valid = false;
    return m_Valid;
}

void CEventWriter::Number(unsigned long value)
{
    if (!Room(4))
        return;
    // Only the low 32 bits go out.
    for (int shift = 24; shift >= 0; shift -= 8)
        m_Frame[m_Length++] = (unsigned char)(value >> shift);
}

void CEventWriter::Text(const char* text)
{
    // Longer text is cut, which keeps the length below the limit that Decode refuses.
    size_t length = strnlen(text, EVENT_TEXT_SIZE - 1);
    if (!Room(2 + length))
        return;
    m_Frame[m_Length++] = (unsigned char)(length >> 8);
    m_Frame[m_Length++] = (unsigned char)length;
    memcpy(m_Frame + m_Length, text, length);
    m_Length += length;
}

size_t CEventWriter::Size() const
{
    if (!m_Valid)
        return 0;
    // The header's length is written last, once the payload is whole.
    size_t payload = m_Length - EVENT_HEADER_SIZE;
    // Size() must be called before the frame's bytes are used, as it fills in their length: a
    // payload of 300 becomes 1, 44.
    unsigned char* frame = const_cast<unsigned char*>(m_Frame);
    frame[2] = (unsigned char)(payload >> 8);
    frame[3] = (unsigned char)payload;
    return m_Length;
}

CEventDecoder::Step CEventDecoder::Fail(const char* why)
{
    if (!Broken())
        snprintf(m_Why, sizeof m_Why, "%s", why);
    return Step::Broken;
}

CEventDecoder::Step CEventDecoder::Feed(const unsigned char* bytes, size_t count)
{
    if (Broken())
        return Step::Broken;
    // Nothing is copied when the bytes do not fit, so m_Length never passes the buffer's end and
    // the subtraction cannot wrap.
    if (count > sizeof m_Buffer - m_Length)
        return Fail("more bytes than an event holds");
    memcpy(m_Buffer + m_Length, bytes, count);
    m_Length += count;
    return Step::NeedMore;
}

CEventDecoder::Step CEventDecoder::Next(CEvent& event)
{
    if (Broken())
        return Step::Broken;
    // Mark and kind are checked as soon as their bytes are there, so a wrong stream fails without
    // waiting for a whole header.
    if (m_Length >= 1 && m_Buffer[0] != EVENT_MARK)
        return Fail("a byte that begins no event");
    if (m_Length >= 2 && Layout(m_Buffer[1]) == nullptr)
        return Fail("an event of no known kind");
    if (m_Length < EVENT_HEADER_SIZE)
        return Step::NeedMore;
    size_t payload = size_t(m_Buffer[2]) << 8 | m_Buffer[3];
    // Checked before waiting for the payload, which could otherwise be awaited although it can
    // never fit.
    if (payload > EVENT_PAYLOAD_SIZE)
        return Fail("an event longer than an event can be");
    if (m_Length < EVENT_HEADER_SIZE + payload)
        return Step::NeedMore;
    if (!Decode(EventKind(m_Buffer[1]), m_Buffer + EVENT_HEADER_SIZE, payload, event))
        return Fail("an event whose fields do not match its kind");
    size_t frame = EVENT_HEADER_SIZE + payload;
    // Bytes of the next event may already follow, so they move to the front; call Next until it
    // returns NeedMore.
    memmove(m_Buffer, m_Buffer + frame, m_Length - frame);
    m_Length -= frame;
    return Step::Event;
}

// Takes the fields of `kind` out of the payload, which they must fill
// exactly.
bool CEventDecoder::Decode(EventKind kind, const unsigned char* payload, size_t size, CEvent& event)
{
    event = CEvent();
    event.kind = kind;
    size_t at = 0;
    for (const char* field = Layout(kind); *field != '\0'; ++field) {
        if (*field == 'N') {
            // `at` never exceeds `size`, so the difference cannot wrap.
            if (size - at < 4)
                return false;
            event.numbers[event.numberCount++] = ReadNumber(payload + at);
            at += 4;
            continue;
        }
        if (size - at < 2)
            return false;
        size_t length = size_t(payload[at]) << 8 | payload[at + 1];
        at += 2;
        // A NUL inside would end the text early for its readers, so it is refused.
        if (length >= EVENT_TEXT_SIZE || size - at < length ||
            memchr(payload + at, '\0', length) != nullptr)
            return false;
        memcpy(event.texts[event.textCount], payload + at, length);
        event.texts[event.textCount++][length] = '\0';
        at += length;
    }
    // A Page event, "NN", takes exactly 8 bytes: 7 fail in the loop, 9 here.
    return at == size;
}
