/*
 * Turns a Report into the contents of three files: raw image bytes, Intel HEX text and key=value
 * counters. The HEX and report writers build their whole text in memory first, and all three hand
 * their bytes to WriteWholeFile, the one place that touches the disk. HexRecord and PageRanges
 * deliver pieces of text that IntelHex and ReportText join. Failures travel back as false plus a
 * message in `error`.
 */
#include "sim/OutputFiles.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace torvisim {

namespace {

// Returns false so that a caller can fill `error` and leave in a single return statement.
bool Failed(const std::string& what, const std::string& path, std::string& error)
{
    error = what + " " + path + ": " + std::error_code(errno, std::generic_category()).message();
    return false;
}

}  // namespace

bool WriteWholeFile(const std::string& path, const void* data, std::size_t size, std::string& error)
{
    // The temporary file lies in the target's own directory, which keeps the rename within one
    // file system, as rename() needs.
    const std::string temporary = path + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr)
        return Failed("cannot create", temporary, error);
    const bool written = std::fwrite(data, 1, size, file) == size;
    // Output is buffered, so a full disk may show only when fclose flushes; that is why both
    // results count. The close also runs after a short write, so the stream is released either
    // way. With `size` 0 fwrite returns 0, which matches, and an empty file results.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        return Failed("cannot write", temporary, error);
    }
    // On POSIX this replaces an existing file in one step. If it fails, the old file stays as it
    // was and the temporary one is removed.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return Failed("cannot rename into", path, error);
    }
    return true;
}

// Writes the whole image, pages not received included, so a byte's offset in the file is its
// address in the image.
bool WriteImageFile(const std::string& path, const Report& report, std::string& error)
{
    return WriteWholeFile(path, report.image.data(), report.image.size(), error);
}

bool WriteHexFile(const std::string& path, const Report& report, std::string& error)
{
    const std::string text = IntelHex(report.image, report.received);
    return WriteWholeFile(path, text.data(), text.size(), error);
}

bool WriteReportFile(const std::string& path, const Report& report, std::string& error)
{
    const std::string text = ReportText(report);
    return WriteWholeFile(path, text.data(), text.size(), error);
}

namespace {

constexpr std::uint8_t DATA_RECORD = 0x00;
constexpr std::uint8_t END_OF_FILE_RECORD = 0x01;

// Adds the raw value, not its two characters, to `sum`, from which HexRecord derives the checksum.
void AppendHexByte(std::string& text, std::uint8_t value, unsigned& sum)
{
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(value));
    text += digits;
    sum += value;
}

}  // namespace

std::string HexRecord(std::uint16_t address, std::uint8_t type, const std::uint8_t* data,
                      std::size_t size)
{
    std::string text = ":";
    unsigned sum = 0;
    AppendHexByte(text, static_cast<std::uint8_t>(size), sum);
    AppendHexByte(text, static_cast<std::uint8_t>(address >> 8), sum);
    AppendHexByte(text, static_cast<std::uint8_t>(address & 0xFF), sum);
    AppendHexByte(text, type, sum);
    for (std::size_t i = 0; i < size; ++i)
        AppendHexByte(text, data[i], sum);
    unsigned ignored = 0;
    // The checksum is the two's complement of the low byte of the sum: the end record sums to
    // 0x01, giving 0xFF. A low byte of 0 gives 0x100, which the cast turns into 00. The checksum
    // is no part of its own sum, hence `ignored`.
    AppendHexByte(text, static_cast<std::uint8_t>(0x100 - (sum & 0xFF)), ignored);
    text += "\r\n";
    return text;
}

std::string IntelHex(const std::array<std::uint8_t, IMAGE_SIZE>& image,
                     const std::array<bool, PAGE_COUNT>& received)
{
    std::string text;
    for (std::size_t page = 0; page < PAGE_COUNT; ++page) {
        // A page left out becomes a gap in the addresses. Each record carries its own address, so
        // the records after the gap need no adjustment.
        if (!received[page])
            continue;
        // Relies on PAGE_SIZE being a multiple of HEX_RECORD_BYTES; otherwise a page's last record
        // would run past its end.
        for (std::size_t offset = 0; offset < PAGE_SIZE; offset += HEX_RECORD_BYTES) {
            const std::size_t address = page * PAGE_SIZE + offset;
            // Record addresses have 16 bits and no extended address records are written, so the
            // image must fit in 64 KiB.
            text += HexRecord(static_cast<std::uint16_t>(address), DATA_RECORD,
                              image.data() + address, HEX_RECORD_BYTES);
        }
    }
    text += HexRecord(0, END_OF_FILE_RECORD, nullptr, 0);
    return text;
}

namespace {

// The buffer leaves 73 characters for the key beside "=", up to 20 digits, the newline and the
// terminator; snprintf would cut a longer line short.
void AppendLine(std::string& text, const char* key, unsigned long long value)
{
    char line[96];
    std::snprintf(line, sizeof line, "%s=%llu\n", key, value);
    text += line;
}

}  // namespace

std::string PageRanges(const std::array<bool, PAGE_COUNT>& received)
{
    std::string text;
    for (std::size_t first = 0; first < PAGE_COUNT; ++first) {
        if (!received[first])
            continue;
        std::size_t last = first;
        // Testing the bound first keeps the look-ahead from reading past the last page.
        while (last + 1 < PAGE_COUNT && received[last + 1])
            ++last;
        text += (text.empty() ? "" : ",") + std::to_string(first);
        if (last > first)
            text += "-" + std::to_string(last);
        // Continues after the run just written. With pages 0 to 3 and 5 received, `first` jumps
        // from 0 to 3, the loop steps to 4, which is skipped, and 5 adds ",5".
        first = last;
    }
    return text;
}

std::string ReportText(const Report& report)
{
    std::string text;
    AppendLine(text, "connect_requests", report.connectRequests);
    AppendLine(text, "connect_answers", report.connectAnswers);
    AppendLine(text, "frames", report.frames);
    AppendLine(text, "page_frames", report.pageFrames);
    AppendLine(text, "bad_crc_frames", report.badCrcFrames);
    AppendLine(text, "end_frames", report.endFrames);
    AppendLine(text, "refused_end_frames", report.refusedEndFrames);
    AppendLine(text, "greetings", report.greetings);
    AppendLine(text, "accepted_frames", report.acceptedFrames);
    AppendLine(text, "replies_sent", report.repliesSent);
    AppendLine(text, "pages_received", report.PagesReceived());
    AppendLine(text, "discarded_bytes", report.discardedBytes);
    AppendLine(text, "wire_frames_dropped", report.wireFramesDropped);
    AppendLine(text, "dropped_frames", report.droppedFrames);
    AppendLine(text, "queued_frames", report.queuedFrames);
    AppendLine(text, "bytes_to_host", report.bytesToHost);
    AppendLine(text, "writes_to_host", report.writesToHost);
    AppendLine(text, "reply_delivery_us", report.replyDeliveryUs);
    AppendLine(text, "garbled_bytes", report.garbledBytes);
    AppendLine(text, "end_frame_at_us", report.endFrameAtUs);
    text += "accepted_pages=" + PageRanges(report.received) + "\n";
    // Without recorded settings the key is absent altogether, unlike the counters, which appear
    // even when 0.
    if (!report.endFrameLine.empty())
        text += "end_frame_line=" + report.endFrameLine + "\n";
    return text;
}

}  // namespace torvisim
