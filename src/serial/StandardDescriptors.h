// A program that starts with standard input, output or error closed would
// hand that number to the next descriptor it opens: a serial device or the
// production log would then receive the program's output, or a message
// would be written into whatever file was opened.
#ifndef TORVI_STANDARD_DESCRIPTORS_H
#define TORVI_STANDARD_DESCRIPTORS_H

// Opens /dev/null on each of the three that is closed.
void OpenStandardDescriptors();

#endif
