/*
 * Turns each unit from the line into a Response: what to send back and, for a page that was taken,
 * a write to carry out later. Frames are checked, matched against the fault rules by page and try,
 * and answered; connect requests get a configured answer or none. Handling a frame does not put
 * its data into the image. That waits for Commit, and the transfer number stored in the write ties
 * the two steps together.
 */
#include "sim/boot_loader.h"

#include <algorithm>

#include "sim/fault_lookup.h"
#include "sim/frame.h"

namespace torvisim {

namespace {

// The CRC is judged first because a damaged frame may carry a damaged index. With a good CRC,
// pages 0 to 143 get OK and 144 upwards ER.
std::string NormalReply(bool crcValid, unsigned page) {
  if (!crcValid) return kReplyBadCrc;
  return page < kPageCount ? kReplyAccepted : kReplyError;
}

Response PageReply(std::string bytes, bool split = false) {
  Response response;
  // Must test `bytes` before the move on the next line empties it.
  response.what = bytes.empty() ? Sending::Nothing : Sending::PageReply;
  response.bytes = std::move(bytes);
  response.split = split;
  return response;
}

Response ReplyFor(Fault fault, const std::string& normal) {
  switch (fault) {
    case Fault::None: return PageReply(normal);
    case Fault::CK: return PageReply(kReplyBadCrc);
    case Fault::ER: return PageReply(kReplyError);
    case Fault::Silent: return PageReply("");
    case Fault::Junk: return PageReply(kReplyJunk);
    case Fault::SplitOK: return PageReply(kReplyAccepted, true);
    case Fault::Noisy: return PageReply(kReplyNoise + normal);
  }
  return PageReply(normal);
}

bool Rejects(Fault fault) { return fault == Fault::CK || fault == Fault::ER; }

// The host hears "OK" for an accepted page.
bool AnswersOk(Fault fault) { return fault == Fault::None || fault == Fault::SplitOK || fault == Fault::Noisy; }

}  // namespace

BootLoader::BootLoader(const Options& options) : options_(options) {}

Response BootLoader::Handle(const Unit& unit, Report& report) {
  switch (unit.kind) {
    case UnitKind::ConnectRequest: return OnConnectRequest(report);
    case UnitKind::Frame: return OnFrame(unit.bytes, report);
    case UnitKind::Junk:
      report.discardedBytes += static_cast<unsigned>(unit.bytes.size());
      return Response{};
  }
  return Response{};
}

// Raising transfer_ makes writes still pending from the previous transfer outdated, so Commit
// skips them instead of mixing old pages into the erased image.
void BootLoader::StartTransfer(Report& report) {
  ++transfer_;
  connectRequests_ = 0;
  framesSeen_ = false;
  tries_.fill(0);
  report.image = ErasedImage();
  report.received.fill(false);
}

Response BootLoader::OnConnectRequest(Report& report) {
  // Polls repeated before any frame stay in one transfer and only advance the number that selects
  // the answer: the third poll looks up entry 3.
  if (framesSeen_) StartTransfer(report);
  ++connectRequests_;
  ++report.connectRequests;
  Response response;
  const auto answer = options_.connectReplies.find(connectRequests_);
  if (answer != options_.connectReplies.end() && !answer->second.empty()) {
    response.what = Sending::ConnectAnswer;
    response.bytes = answer->second;
  }
  return response;
}

void BootLoader::KeepOnWire(const std::vector<std::uint8_t>& frame, Report& report) {
  if (report.wire.size() < Report::kMaxWireFrames) {
    report.wire.push_back(frame);
  } else {
    ++report.wireFramesDropped;
  }
}

Response BootLoader::OnFrame(const std::vector<std::uint8_t>& frame, Report& report) {
  framesSeen_ = true;
  ++report.frames;
  KeepOnWire(frame, report);
  // Tested before the page path, where the 0xFF fill would read as page 255.
  if (IsEndFrame(frame.data())) {
    ++report.endFrames;
    Response response;
    response.endOfTransfer = true;
    return response;
  }
  return OnPageFrame(frame, report);
}

Response BootLoader::OnPageFrame(const std::vector<std::uint8_t>& frame, Report& report) {
  ++report.pageFrames;
  const unsigned page = FrameIndex(frame.data());
  // Counts from 1, and frames with a bad CRC use up a try too.
  const unsigned attempt = ++tries_[page];
  const bool crcValid = HasValidCrc(frame.data());
  if (!crcValid) ++report.badCrcFrames;
  const Fault fault = FaultFor(options_.faults, page, attempt);
  Response response = ReplyFor(fault, NormalReply(crcValid, page));
  const bool accepted = crcValid && page < kPageCount && !Rejects(fault);
  if (accepted) {
    // With Silent or Junk the page is taken but the host hears no OK, so nothing is committed;
    // vanish can still apply.
    if (AnswersOk(fault)) response.commit = PendingWrite(frame);
    response.vanish = options_.vanishAfterPage == static_cast<int>(page);
  }
  return response;
}

PageWrite BootLoader::PendingWrite(const std::vector<std::uint8_t>& frame) const {
  PageWrite write;
  write.transfer = transfer_;
  write.page = FrameIndex(frame.data());
  std::copy(frame.begin() + 1, frame.begin() + 1 + kPageSize, write.data.begin());
  return write;
}

// Leaves framesSeen_ and the try counts alone, so a dropped frame uses up no try.
void BootLoader::Drop(const Unit& unit, Report& report) {
  ++report.frames;
  ++report.droppedFrames;
  KeepOnWire(unit.bytes, report);
}

void BootLoader::Commit(const PageWrite& write, Report& report) const {
  if (write.transfer != transfer_) return;
  // Page 2 fills bytes 128 to 191. OnPageFrame creates writes only for pages below kPageCount,
  // which keeps the copy inside the image.
  std::copy(write.data.begin(), write.data.end(), report.image.begin() + write.page * kPageSize);
  report.received[write.page] = true;
  ++report.acceptedFrames;
}

}  // namespace torvisim
