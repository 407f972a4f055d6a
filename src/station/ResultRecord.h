// The station's records as JSON Lines: the result of a device, as standard
// output (--json) and the production log carry it, and the events of a run.
#ifndef TORVI_STATION_RESULT_RECORD_H
#define TORVI_STATION_RESULT_RECORD_H

#include "station/DeviceRun.h"
#include "station/JsonLine.h"
#include "station/PinnedImage.h"

const char* OutcomeName(DeviceOutcome outcome);
// "open", "image", "connect", "flash", "done" of a status line of the
// flasher; "other" for a line of none of them.
const char* PhaseCode(const char* status);

// "2026-12-23T18:30:00.123Z" of a calendar time in milliseconds.
void IsoTime(char* out, size_t size, long long unixMs);

// The host name of this station, as every record carries it.
const char* StationHost();
// The station's name (--station), the host name unless one was given;
// SetStationName keeps at most STATION_NAME_SIZE - 1 bytes of `name`.
constexpr unsigned STATION_NAME_SIZE = 256;
const char* StationName();
void SetStationName(const char* name);
// The phase the run ended in, as a code (PhaseCode of its last status).
const char* RunPhase(const CDeviceRun& run);
// Whether the run ended on a page that was not accepted, and which.
bool FailedPage(const CDeviceRun& run, unsigned& page);

void ResultRecord(CJsonLine& line, const CDeviceRun& run, const CHexFile& hex);
// An event of a running device, as the station tells its view.
// Queued: the device waits for a job slot (its run holds only its name).
// Numbered: the device has its serial number.
enum class RunEvent { Started, Status, Page, Try, Queued, Numbered };
void EventRecord(CJsonLine& line, RunEvent event, const CDeviceRun& run);

#endif
