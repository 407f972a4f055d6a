// Writes what the emulator received to files: the binary image, its Intel HEX
// text and the report.
#pragma once

#include <cstddef>
#include <string>

#include "sim/report.h"

namespace torvisim {

// Writes through a temporary file beside `path` and renames it into place,
// so a reader never sees half a file. False with the reason in `error`.
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size, std::string& error);

bool WriteImageFile(const std::string& path, const Report& report, std::string& error);
bool WriteHexFile(const std::string& path, const Report& report, std::string& error);
bool WriteReportFile(const std::string& path, const Report& report, std::string& error);

}  // namespace torvisim
