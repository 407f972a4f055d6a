// The settings file: HEX path, serial device and the three timings of the
// link, five lines, read into a value and written back from one. A line
// whose value did not change is written back as it was read, its comment
// and line end included.
#ifndef TORVI_SETTINGS_FILE_H
#define TORVI_SETTINGS_FILE_H

#include <cstddef>

#include "flasher/TextFile.h"

constexpr unsigned PORT_NAME_SIZE = 255;
// The settings file's lines: HEX path, device, three timings.
constexpr unsigned SETTINGS_LINES = 5;
constexpr unsigned SETTINGS_TIMINGS = 3;

struct CSettings {
    char hexFile[PATH_SIZE] = "";
    char port[PORT_NAME_SIZE] = "";
    unsigned connectTimeout = 0;
    unsigned replyTimeout = 0;
    unsigned tries = 0;
};

// The lines of a settings file as they were read, line end included; empty
// where a line gave its field no value.
struct CSettingsLines {
    char text[SETTINGS_LINES][LINE_BUFFER_SIZE] = {};
};

struct CSettingsRead {
    // The file was there and opened: a short or empty file too.
    bool opened = false;
    // What the file holds, over the settings it was read over where it
    // gives a field no value.
    CSettings settings;
    CSettingsLines lines;
    // What to report, in order: why the file could not be opened, or each
    // timing line that holds no number.
    unsigned reasonCount = 0;
    char reasons[SETTINGS_TIMINGS][REASON_TEXT_SIZE] = {};
};

// Reads the settings file at `path` (empty: none) over `before`.
CSettingsRead ReadSettingsFile(const char* path, const CSettings& before);

// Replaces the file at `path` with `settings`, the lines of `read` that
// still hold their field as they were read. False, with one line on why in
// `why`, when it was left as it was.
bool WriteSettingsFile(const char* path, const CSettings& settings, const CSettingsLines& read,
                       char* why, size_t size);

#endif
