/*
 * Builds a finished device's result line in the caller's buffer, from its counts and the escaped
 * copies of its name and reason.
 */
#include "torvi-station/PlainLine.h"

#include <cstdio>

#include "station/ResultRecord.h"
#include "station/SafeText.h"

namespace {

const char* OutcomeColour(DeviceOutcome outcome)
{
    switch (outcome) {
    case DeviceOutcome::Flashed:
        return "\033[32m";
    case DeviceOutcome::Cancelled:
        return "\033[33m";
    // Red covers every outcome but the two above, including one added later.
    default:
        return "\033[31m";
    }
}

}  // namespace

void FinishedLine(char* out, size_t size, const CDeviceRun& run, bool colour)
{
    // Escaping can lengthen a text, so each buffer allows SAFE_TEXT_GROWTH bytes for each byte of
    // its field.
    char device[PORT_NAME_SIZE * SAFE_TEXT_GROWTH];
    char reason[EVENT_TEXT_SIZE * SAFE_TEXT_GROWTH];
    WriteTerminalText(device, sizeof device, run.device);
    WriteTerminalText(reason, sizeof reason, run.reason);
    snprintf(out, size, "%s%s%s %s: %u pages, %u tries (c %u, v %u, t %u), %.1f s%s%s\n",
             colour ? OutcomeColour(run.outcome) : "", OutcomeName(run.outcome),
             colour ? "\033[0m" : "", device, run.pages, run.tries, run.checksums, run.rejects,
             run.timeouts, run.seconds, reason[0] != '\0' ? ": " : "", reason);
}
