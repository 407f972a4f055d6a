/*
 * Renders the report as key=value lines in a fixed order, one per counter. The captured frames and
 * the image are not part of the text.
 */
#include "sim/report_text.h"

#include <cstdio>

namespace torvisim {

namespace {

void AppendLine(std::string& text, const char* key, unsigned long long value) {
  char line[96];
  // The longest key has 19 characters and a 64-bit value at most 20 digits, so with "=" and the
  // line end 41 characters fit easily. A much longer key would be cut off.
  std::snprintf(line, sizeof line, "%s=%llu\n", key, value);
  text += line;
}

}  // namespace

std::string ReportText(const Report& report) {
  std::string text;
  AppendLine(text, "connect_requests", report.connectRequests);
  AppendLine(text, "connect_answers", report.connectAnswers);
  AppendLine(text, "frames", report.frames);
  AppendLine(text, "page_frames", report.pageFrames);
  AppendLine(text, "bad_crc_frames", report.badCrcFrames);
  AppendLine(text, "end_frames", report.endFrames);
  AppendLine(text, "accepted_frames", report.acceptedFrames);
  AppendLine(text, "replies_sent", report.repliesSent);
  // Counted from the flags of the latest transfer, unlike the running counters: a page accepted
  // twice adds two to accepted_frames but one here.
  AppendLine(text, "pages_received", report.PagesReceived());
  AppendLine(text, "discarded_bytes", report.discardedBytes);
  AppendLine(text, "wire_frames_dropped", report.wireFramesDropped);
  AppendLine(text, "dropped_frames", report.droppedFrames);
  AppendLine(text, "queued_frames", report.queuedFrames);
  AppendLine(text, "bytes_to_host", report.bytesToHost);
  AppendLine(text, "writes_to_host", report.writesToHost);
  AppendLine(text, "reply_delivery_us", report.replyDeliveryUs);
  return text;
}

}  // namespace torvisim
