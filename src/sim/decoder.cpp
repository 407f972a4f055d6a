/*
 * Cuts the buffered byte stream into connect requests, frames and junk, one unit per call of Next.
 * The phase decides how ambiguous bytes are read: Listening looks only for connect requests,
 * Answered accepts either kind, and Transfer prefers frames. MarkAnswered moves Listening to
 * Answered, a page frame leads to Transfer, and an end frame or a restart leads back to Listening.
 * An incomplete unit stays buffered until its oldest byte has waited kStaleAfter, the moment
 * Deadline reports.
 */
#include "sim/decoder.h"

#include <algorithm>

#include "sim/frame.h"

namespace torvisim {

std::size_t Decoder::Feed(const std::uint8_t* data, std::size_t size, TimePoint arrival) {
  return buffer_.Append(data, size, arrival);
}

void Decoder::MarkAnswered() {
  if (phase_ == LinePhase::Listening) phase_ = LinePhase::Answered;
}

std::optional<TimePoint> Decoder::Deadline() const {
  if (buffer_.Empty()) return std::nullopt;
  return buffer_.FirstArrival() + kStaleAfter;
}

std::optional<Unit> Decoder::Next(TimePoint now) {
  if (buffer_.Empty()) return std::nullopt;
  switch (phase_) {
    case LinePhase::Listening: return NextListening(now);
    case LinePhase::Answered: return NextAnswered(now);
    case LinePhase::Transfer: return NextTransfer(now);
  }
  return std::nullopt;
}

// Partial means the buffer ended before a mismatch, so more bytes could still complete the
// request.
Decoder::Match Decoder::ConnectMatchAt(std::size_t offset) const {
  const std::size_t available = buffer_.Size() - offset;
  const std::size_t compared = std::min(available, kConnectRequestSize);
  for (std::size_t i = 0; i < compared; ++i) {
    if (buffer_[offset + i] != static_cast<std::uint8_t>(kConnectRequest[i])) return Match::None;
  }
  return compared == kConnectRequestSize ? Match::Full : Match::Partial;
}

bool Decoder::ValidFrameAt(std::size_t offset) const {
  if (buffer_.Size() < offset + kFrameSize) return false;
  const std::uint8_t* frame = buffer_.Data() + offset;
  return IsEndFrame(frame) || HasValidCrc(frame);
}

bool Decoder::Stale(TimePoint now) const {
  return !buffer_.Empty() && now >= buffer_.FirstArrival() + kStaleAfter;
}

std::optional<Unit> Decoder::NextListening(TimePoint now) {
  const Match match = ConnectMatchAt(0);
  if (match == Match::Full) return Take(UnitKind::ConnectRequest, kConnectRequestSize);
  if (match == Match::Partial) {
    if (Stale(now)) return Take(UnitKind::Junk, buffer_.Size());
    return std::nullopt;
  }
  // Offset 0 is already ruled out. The scan also stops at a partial match, so "xxFl" gives up two
  // bytes and keeps "Fl" for later.
  std::size_t skip = 1;
  while (skip < buffer_.Size() && ConnectMatchAt(skip) == Match::None) ++skip;
  return Take(UnitKind::Junk, skip);
}

std::optional<Unit> Decoder::NextAnswered(TimePoint now) {
  const Match match = ConnectMatchAt(0);
  if (match == Match::Full) {
    // "F" is 0x46, so a frame for page 70 whose data starts with "lash" looks like a request; a
    // complete valid frame wins.
    if (ValidFrameAt(0)) return TakeFrame();
    return Take(UnitKind::ConnectRequest, kConnectRequestSize);
  }
  if (match == Match::Partial) {
    if (Stale(now)) return Take(UnitKind::Junk, buffer_.Size());
    return std::nullopt;
  }
  return FrameOrWait(now);
}

std::optional<Unit> Decoder::FrameOrWait(TimePoint now) {
  if (buffer_.Size() >= kFrameSize) return TakeFrame();
  if (Stale(now)) return Take(UnitKind::Junk, buffer_.Size());
  return std::nullopt;
}

std::optional<Unit> Decoder::NextTransfer(TimePoint now) {
  if (buffer_.Size() < kFrameSize) {
    if (!Stale(now)) return std::nullopt;
    // A request is believed here only once the line has paused, since the same bytes could begin a
    // frame.
    if (ConnectMatchAt(0) == Match::Full) return TakeRestart();
    return Take(UnitKind::Junk, buffer_.Size());
  }
  if (ValidFrameAt(0)) return TakeFrame();
  if (ConnectMatchAt(0) == Match::Full) return TakeRestart();
  // Looks for a valid frame behind stray bytes, within one frame length. With 70 bytes buffered,
  // offsets 1 to 3 are tried; with exactly 67, none.
  const std::size_t lastOffset = std::min(kFrameSize - 1, buffer_.Size() - kFrameSize);
  for (std::size_t offset = 1; offset <= lastOffset; ++offset) {
    if (ValidFrameAt(offset)) return Take(UnitKind::Junk, offset);
  }
  // No valid frame was found, so the first 67 bytes go out as a damaged frame, which can then be
  // answered.
  return TakeFrame();
}

Unit Decoder::Take(UnitKind kind, std::size_t size) {
  Unit unit;
  unit.kind = kind;
  // Arrival time and bytes must be read before Consume removes them.
  unit.firstArrival = buffer_.FirstArrival();
  unit.bytes.assign(buffer_.Data(), buffer_.Data() + size);
  buffer_.Consume(size);
  return unit;
}

Unit Decoder::TakeFrame() {
  Unit unit = Take(UnitKind::Frame, kFrameSize);
  phase_ = IsEndFrame(unit.bytes.data()) ? LinePhase::Listening : LinePhase::Transfer;
  return unit;
}

Unit Decoder::TakeRestart() {
  phase_ = LinePhase::Listening;
  return Take(UnitKind::ConnectRequest, kConnectRequestSize);
}

}  // namespace torvisim
