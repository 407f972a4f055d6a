/*
 * Renders the image, the HEX text or the report in memory and passes it to one common writer. That
 * writer fills a ".part" file and renames it only after both write and close succeeded, so a
 * failure before then leaves an existing file at the target path as it was.
 */
#include "sim/output_files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "sim/intel_hex.h"
#include "sim/report_text.h"

namespace torvisim {

namespace {

// Returns false in every case, so a caller can set the message and leave in one statement.
bool Failed(const std::string& what, const std::string& path, std::string& error) {
  error = what + " " + path + ": " + std::error_code(errno, std::generic_category()).message();
  return false;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size, std::string& error) {
  const std::string temporary = path + ".part";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return Failed("cannot create", temporary, error);
  const bool written = std::fwrite(data, 1, size, file) == size;
  // Closing flushes buffered data, so a full disk may show up only here. It runs even after a
  // short write, to release the file.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    return Failed("cannot write", temporary, error);
  }
  // The temporary file lies in the same directory, so the rename stays within one file system.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return Failed("cannot rename into", path, error);
  }
  return true;
}

bool WriteImageFile(const std::string& path, const Report& report, std::string& error) {
  return WriteWholeFile(path, report.image.data(), report.image.size(), error);
}

bool WriteHexFile(const std::string& path, const Report& report, std::string& error) {
  const std::string text = IntelHex(report.image, report.received);
  return WriteWholeFile(path, text.data(), text.size(), error);
}

bool WriteReportFile(const std::string& path, const Report& report, std::string& error) {
  const std::string text = ReportText(report);
  return WriteWholeFile(path, text.data(), text.size(), error);
}

}  // namespace torvisim
