#include "serial/ErrorLine.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {

// Room for a failure text around the longest path and its reason.
constexpr size_t ERROR_LINE_SIZE = 4096;

}  // namespace

void WriteErrorLine(const char* format, ...)
{
    char line[ERROR_LINE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    if (size_t(length) >= sizeof line)
        length = int(sizeof line - 1);
    ssize_t written = write(STDERR_FILENO, line, size_t(length));
    (void)written;
}
