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

}  // namespace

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
        value = value << 6 | (text[i] & 0x3F);
    }
    const unsigned long smallest[] = {0, 0, 0x80, 0x800, 0x10000};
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
    const unsigned char* at = (const unsigned char*)text;
    while (*at != '\0') {
        char escape[16];
        size_t sequence = Utf8SequenceLength(at);
        const char* piece = (const char*)at;
        size_t count = sequence;
        if (sequence == 0) {
            count = (size_t)snprintf(escape, sizeof escape, "\\udc%02x", *at);
            piece = escape;
            sequence = 1;
        } else if (sequence == 1 && (piece = JsonEscape(*at, escape, sizeof escape)) != nullptr) {
            count = strlen(piece);
        } else {
            piece = (const char*)at;
        }
        if (!Put(out, size, length, piece, count, 1))
            break;
        at += sequence;
    }
    Put(out, size, length, "\"", 1, 0);
    return length;
}

namespace {

// A text with each byte that is not valid UTF-8 as \xXX; for a terminal,
// the controls too, and a backslash as \\.
size_t WriteEscapedText(char* out, size_t size, const char* text, bool forTerminal)
{
    size_t length = 0;
    if (size == 0)
        return 0;
    out[0] = '\0';
    const unsigned char* at = (const unsigned char*)text;
    while (*at != '\0') {
        char escape[16];
        size_t sequence = Utf8SequenceLength(at);
        const char* piece = (const char*)at;
        size_t count = sequence;
        bool control = sequence == 1 && (*at < 0x20 || *at == 0x7F);
        if (sequence == 0 || (forTerminal && control)) {
            count = (size_t)snprintf(escape, sizeof escape, "\\x%02x", *at);
            piece = escape;
            sequence = 1;
        } else if (forTerminal && sequence == 2 && at[0] == 0xC2 && at[1] < 0xA0) {
            // U+0080 to U+009F: the C1 controls, which terminals act on too.
            count = (size_t)snprintf(escape, sizeof escape, "\\x%02x\\x%02x", at[0], at[1]);
            piece = escape;
        } else if (forTerminal && *at == '\\') {
            piece = "\\\\";
            count = 2;
        }
        if (!Put(out, size, length, piece, count, 0))
            break;
        at += sequence;
    }
    return length;
}

}  // namespace

size_t WriteTerminalText(char* out, size_t size, const char* text)
{
    return WriteEscapedText(out, size, text, true);
}

size_t WriteStoreText(char* out, size_t size, const char* text)
{
    return WriteEscapedText(out, size, text, false);
}
