/*
 * Turns the state of one device run into the fields of a JSON line: ResultRecord for the finished
 * device, EventRecord for what happens on the way. Both append to a line the caller owns and leave
 * closing it to the caller. The small helpers give codes, names and times their one spelling, and
 * CRunLedger uses the same ones, so the store and the JSON records agree. The host name and the
 * station name are static buffers shared by every record, with no lock around them.
 */
#include "station/ResultRecord.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

const char* OutcomeName(DeviceOutcome outcome)
{
    switch (outcome) {
    case DeviceOutcome::Flashed:
        return "flashed";
    case DeviceOutcome::Cancelled:
        return "cancelled";
    // Any outcome but the two above reads as a failure, a newly added one included, until it gets
    // its own case.
    default:
        return "failed";
    }
}

void IsoTime(char* out, size_t size, long long unixMs)
{
    time_t seconds = time_t(unixMs / 1000);
    struct tm utc = {};
    gmtime_r(&seconds, &utc);
    // The time is UTC, and the milliseconds are the remainder of the division above: 1500 gives
    // "1970-01-01T00:00:01.500Z".
    snprintf(out, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
             utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, int(unixMs % 1000));
}

// The phase that a status line of the flasher begins or ends, as a code.
const char* PhaseCode(const char* status)
{
    // Matched as prefixes, byte for byte, so the two spaces in "Building  RAM" count. No entry is
    // the beginning of another, so their order does not matter.
    static const struct {
        const char* begins;
        const char* phase;
    } phases[] = {
        {"Try to initialise", "open"},   {"Can't initialise", "open"},
        {"Building  RAM", "image"},      {"Try to connect", "connect"},
        {"Connect to TORVI", "connect"}, {"Flashing Firmware", "flash"},
        {"TORVI dead", "flash"},         {"TORVI not started", "flash"},
        {"TORVI ready", "done"},
    };
    for (const auto& known : phases)
        if (strncmp(status, known.begins, strlen(known.begins)) == 0)
            return known.phase;
    return "other";
}

const char* StationHost()
{
    static char host[256];
    // The name is asked for until one is held, then kept. The size passed leaves the last byte of
    // the static buffer zero, so a name cut at the limit is still terminated.
    if (host[0] == '\0' && (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0'))
        snprintf(host, sizeof host, "localhost");
    return host;
}

namespace {

char g_StationName[STATION_NAME_SIZE];

}  // namespace

const char* StationName()
{
    // An empty name counts as none given, so setting "" brings the host name back.
    return g_StationName[0] != '\0' ? g_StationName : StationHost();
}

void SetStationName(const char* name)
{
    snprintf(g_StationName, sizeof g_StationName, "%s", name);
}

const char* RunPhase(const CDeviceRun& run)
{
    return PhaseCode(run.status);
}

bool FailedPage(const CDeviceRun& run, unsigned& page)
{
    // Set whatever the answer; the number means a failed page only when the function returns true.
    page = run.page;
    return run.paging && strcmp(run.code, "page-failed") == 0;
}

void ResultRecord(CJsonLine& line, const CDeviceRun& run, const CHexFile& hex)
{
    char started[64];
    IsoTime(started, sizeof started, run.startedUnixMs);
    line.Text("event", "result");
    line.Text("host", StationHost());
    line.Text("station", StationName());
    line.Text("device", run.device);
    // The device's own USB serial goes inside this object, while the "serial" below it is the
    // number the station gave, present only for a numbered run.
    if (run.usb.Known()) {
        line.BeginObject("usb");
        line.Text("vendor", run.usb.vendor);
        line.Text("model", run.usb.model);
        line.Text("serial", run.usb.serial);
        line.EndObject();
    }
    if (run.numbered)
        line.Number("serial", run.serial);
    line.Text("outcome", OutcomeName(run.outcome));
    line.Text("code", run.code);
    line.Text("reason", run.reason);
    line.Number("pages", run.pages);
    line.Number("tries", run.tries);
    line.Number("c", run.checksums);
    line.Number("v", run.rejects);
    line.Number("t", run.timeouts);
    // The same three counts as c, v and t above under longer keys; each pair must stay equal.
    line.Number("tries_ck", run.checksums);
    line.Number("tries_er", run.rejects);
    line.Number("tries_silent", run.timeouts);
    unsigned page = 0;
    if (FailedPage(run, page))
        line.Number("failed_page", page);
    line.Text("phase", RunPhase(run));
    line.Text("boot", run.boot);
    // Left out only when the boot was not checked; after a check that heard nothing the key is
    // there with an empty text.
    if (strcmp(run.boot, "not-checked") != 0)
        line.Text("boot_text", run.bootText);
    line.Text("hex", hex.path);
    line.Text("hex_sha256", hex.sha256);
    line.Text("image_sha256", run.imageSha256);
    line.Text("started", started);
    line.Seconds("seconds", run.seconds);
}

void EventRecord(CJsonLine& line, RunEvent event, const CDeviceRun& run)
{
    // Indexed by the value of RunEvent, so the order must follow the enum: Numbered is 5 and gives
    // "numbered".
    const char* names[] = {"started", "status", "page", "try", "queued", "numbered"};
    line.Text("event", names[int(event)]);
    line.Text("device", run.device);
    switch (event) {
    case RunEvent::Started:
        line.Number("worker", (unsigned long long)run.worker);
        break;
    case RunEvent::Numbered:
        line.Number("serial", run.serial);
        break;
    case RunEvent::Status:
        line.Text("phase", PhaseCode(run.status));
        line.Text("status", run.status);
        break;
    case RunEvent::Queued:
        break;
    case RunEvent::Page:
    case RunEvent::Try:
        line.Number("page", run.page);
        line.Number("last_page", run.lastPage);
        line.Text("marks", run.marks);
        break;
    }
}
