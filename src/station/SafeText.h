// Names and reasons are data: a device name may hold any byte but NUL. Two
// ways to write such a text so that it cannot break what holds it:
//   - as a JSON string: escaped as JSON requires; a byte that is not part
//     of valid UTF-8 is written as the escape \udcXX (XX its value), a lone
//     surrogate that no valid text contains, so a reader can tell it and
//     get the byte back (Python: "surrogateescape");
//   - for a terminal or a plain line: control bytes, DEL and bytes that
//     are not valid UTF-8 as \xXX, a backslash as \\, everything else as is;
//   - for the run store, whose texts must be valid UTF-8: the text as the
//     JSON string holds it (valid UTF-8 kept whole, controls and
//     backslashes too), a byte that is not part of valid UTF-8 as \xXX.
#ifndef TORVI_STATION_SAFE_TEXT_H
#define TORVI_STATION_SAFE_TEXT_H

#include <cstddef>

// The most bytes one byte of a text takes in either form.
constexpr size_t SAFE_TEXT_GROWTH = 6;

// Writes `text` as a JSON string, quotes included, at `out`; returns the
// bytes written (without the NUL). A text that does not fit is cut at a
// whole escape, and the string is closed.
size_t WriteJsonString(char* out, size_t size, const char* text);

// Writes `text` for a terminal; returns the bytes written. Cut as above.
size_t WriteTerminalText(char* out, size_t size, const char* text);

// Writes `text` for the run store; returns the bytes written. Cut as above.
size_t WriteStoreText(char* out, size_t size, const char* text);

// The length of the valid UTF-8 sequence at `text` (1 to 4), or 0 when the
// byte there begins none.
size_t Utf8SequenceLength(const unsigned char* text);

#endif
