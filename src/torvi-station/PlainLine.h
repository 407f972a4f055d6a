// The station's text for people: one line per finished device, and the
// parts of the live table. Names and reasons are written with their control
// bytes escaped (SafeText).
#ifndef TORVI_STATION_PLAIN_LINE_H
#define TORVI_STATION_PLAIN_LINE_H

#include <cstddef>

#include "station/DeviceRun.h"

constexpr size_t PLAIN_LINE_SIZE = 16384;

// "flashed /dev/ttyUSB0: 113 pages, 115 tries (c 1, v 0, t 1), 57.3 s"
// and, for a device that did not flash, ": " and its reason at the end.
// With `colour`, the outcome in green, red or yellow.
void FinishedLine(char* out, size_t size, const CDeviceRun& run, bool colour);

#endif
