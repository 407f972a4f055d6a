// One line of the program's own on standard error.
#ifndef TORVI_ERROR_LINE_H
#define TORVI_ERROR_LINE_H

// Writes the formatted text to standard error in one write, so that other
// output cannot split it; a text too long for the line is cut. For the
// program's own reasons and the console's port failures.
void WriteErrorLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
