// What torvi-sim writes to files: the binary image, its Intel HEX text and
// the report.
#ifndef TORVI_SIM_OUTPUT_FILES_H
#define TORVI_SIM_OUTPUT_FILES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/Frame.h"
#include "sim/Report.h"

namespace torvisim {

// Writes through a temporary file beside `path` and renames it into place,
// so a reader never sees half a file. False with the reason in `error`.
bool WriteWholeFile(const std::string& path, const void* data, std::size_t size,
                    std::string& error);

bool WriteImageFile(const std::string& path, const Report& report, std::string& error);
bool WriteHexFile(const std::string& path, const Report& report, std::string& error);
bool WriteReportFile(const std::string& path, const Report& report, std::string& error);

// Intel HEX text of the received pages: 16-byte data records, CRLF line
// ends, closed by the end-of-file record ":00000001FF".

constexpr std::size_t HEX_RECORD_BYTES = 16;

// One record ":LLAAAATT<data>CC\r\n"; `size` at most 255.
std::string HexRecord(std::uint16_t address, std::uint8_t type, const std::uint8_t* data,
                      std::size_t size);

std::string IntelHex(const std::array<std::uint8_t, IMAGE_SIZE>& image,
                     const std::array<bool, PAGE_COUNT>& received);

// The report counters as "key=value" lines, and the pages received as
// ranges: "accepted_pages=0-3,5" ("accepted_pages=" when there are none).

std::string PageRanges(const std::array<bool, PAGE_COUNT>& received);
std::string ReportText(const Report& report);

}  // namespace torvisim

#endif  // TORVI_SIM_OUTPUT_FILES_H
