#include "station/SafeText.h"

#include <cstdio>
#include <cstring>

namespace {

bool Continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Appends `piece` whole or not at all, leaving room for `reserve` bytes and
// the NUL.
bool Put(char* out, size_t size, size_t& length, const char* piece, size_t count, size_t reserve)
{
    // The 1 is the NUL; the reserve keeps space for a closing quote.
    if (length + count + reserve + 1 > size)
        return false;
    memcpy(out + length, piece, count);
    length += count;
    out[length] = '\0';
    return true;
}

// The JSON form of one byte that needs escaping, or nullptr when it needs
// none.
const char* JsonEscape(unsigned char byte, char* escape, size_t size)
{
    switch (byte) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
        snprintf(escape, size, "\\u%04x", byte);
        return escape;
    }
    return nullptr;
}

// An escaper: the form of the piece at `at`, a valid UTF-8 sequence of
// `sequence` bytes or, with `sequence` 0, a byte that begins none, written
// into `escape` or fixed; nullptr for the piece as it is.
using Escaper = const char* (*)(const unsigned char* at, size_t sequence, char* escape,
                                size_t size);

const char* JsonPiece(const unsigned char* at, size_t sequence, char* escape, size_t size)
{
    if (sequence == 0) {
        snprintf(escape, size, "\\udc%02x", *at);
        return escape;
    }
    return sequence == 1 ? JsonEscape(*at, escape, size) : nullptr;
}

const char* TerminalPiece(const unsigned char* at, size_t sequence, char* escape, size_t size)
{
    if (sequence == 0 || (sequence == 1 && (*at < 0x20 || *at == 0x7F))) {
        snprintf(escape, size, "\\x%02x", *at);
        return escape;
    }
    if (sequence == 2 && at[0] == 0xC2 && at[1] < 0xA0) {
        // U+0080 to U+009F: the C1 controls, which terminals act on too.
        snprintf(escape, size, "\\x%02x\\x%02x", at[0], at[1]);
        return escape;
    }
    return *at == '\\' ? "\\\\" : nullptr;
}

// The store keeps valid UTF-8 as it is, controls and backslashes too; only
// a byte that begins no sequence is written as \xXX.
const char* StorePiece(const unsigned char* at, size_t sequence, char* escape, size_t size)
{
    if (sequence != 0)
        return nullptr;
    snprintf(escape, size, "\\x%02x", *at);
    return escape;
}

// The walk through the text's UTF-8: each piece in the escaper's form,
// appended whole while it fits with `reserve` bytes left.
void WriteEscaped(char* out, size_t size, size_t& length, const char* text, Escaper escaper,
                  size_t reserve)
{
    const unsigned char* at = (const unsigned char*)text;
    while (*at != '\0') {
        char escape[16];
        size_t sequence = Utf8SequenceLength(at);
        const char* piece = escaper(at, sequence, escape, sizeof escape);
        size_t count = piece ? strlen(piece) : sequence;
        if (!Put(out, size, length, piece ? piece : (const char*)at, count, reserve))
            return;
        at += sequence == 0 ? 1 : sequence;
    }
}

// `text` in the escaper's form alone, without quotes around it.
size_t WriteText(char* out, size_t size, const char* text, Escaper escaper)
{
    size_t length = 0;
    if (size == 0)
        return 0;
    out[0] = '\0';
    WriteEscaped(out, size, length, text, escaper, 0);
    return length;
}

}  // namespace

// Returns 0 for bytes that are no valid UTF-8, on which the writers escape a single byte and try
// again at the next.
size_t Utf8SequenceLength(const unsigned char* text)
{
    unsigned char first = text[0];
    if (first < 0x80)
        return 1;
    size_t length;
    unsigned long value;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        value = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        value = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        value = first & 0x07;
    } else {
        return 0;
    }
    // A NUL is no continuation byte, so this never reads past the text.
    for (size_t i = 1; i < length; ++i) {
        if (!Continuation(text[i]))
            return 0;
        // Each further byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        value = value << 6 | (text[i] & 0x3F);
    }
    const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // A value that a shorter form could hold is refused: C0 80 decodes to 0, below the 0x80 that
    // two bytes start at.
    bool overlong = value < smallest[length];
    bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return overlong || surrogate || value > 0x10FFFF ? 0 : length;
}

size_t WriteJsonString(char* out, size_t size, const char* text)
{
    size_t length = 0;
    if (size < 3)
        return 0;
    Put(out, size, length, "\"", 1, 1);
    WriteEscaped(out, size, length, text, JsonPiece, 1);
    Put(out, size, length, "\"", 1, 0);
    return length;
}

size_t WriteTerminalText(char* out, size_t size, const char* text)
{
    return WriteText(out, size, text, TerminalPiece);
}

size_t WriteStoreText(char* out, size_t size, const char* text)
{
    return WriteText(out, size, text, StorePiece);
}
