/*
 * Prints failures to standard error and keeps the last reason to judge repeats by.
 */
#include "serial/PortFailure.h"

#include <cstdio>
#include <cstring>

#include "serial/ErrorLine.h"

void CStderrPortFailure::PortFailed(const char* text, const char* reason)
{
    size_t length = strlen(text);
    const char* ending = (length > 0 && text[length - 1] == '\n') ? "" : "\n";
    WriteErrorLine("\nTORVI Flash: %s%s%s%s", text, ending, reason, reason[0] != '\0' ? "\n" : "");
    snprintf(m_Written, sizeof m_Written, "%s", reason);
}

void CStderrPortFailure::PortFailedAgain(const char* text, const char* reason)
{
    // Only 511 characters are compared: a longer reason was stored cut and would otherwise seem
    // new each time.
    if (reason[0] != '\0' && strncmp(reason, m_Written, sizeof m_Written - 1) != 0)
        PortFailed(text, reason);
}
