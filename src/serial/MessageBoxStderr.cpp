// The port's message box for the console program, which runs no GUI: the
// text goes to standard error, whole, on a line of its own and under the
// box's caption, so that it stands apart from a half-written output line;
// the reason for the failure, when there is one, follows as one more line.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "serial/PosixSerial.h"

void CPosixSerial::MyMessageBox(char* text)
{
    size_t length = strlen(text);
    const char* ending = (length > 0 && text[length - 1] == '\n') ? "" : "\n";
    const char* reason = LastReason();
    WriteErrorLine("\nTORVI Flash: %s%s%s%s", text, ending, reason, reason[0] != '\0' ? "\n" : "");
}
