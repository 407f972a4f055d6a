// The boot loader's decisions: what to answer to each unit from the host, and
// what goes into the image. No I/O and no timing here.
//
// A transfer starts with the first connect request after the emulator opened
// or after a frame (so a host run that starts over, or the next run after an
// end frame, is numbered from request 1 and try 1 again).
// A page frame is accepted when its CRC is valid, its index is below 144 and
// no fault rule rejects it (CK, ER). Faults Silent, Junk and SplitOK model a
// reply lost or damaged on the line: the page is taken all the same. A valid
// frame with an index of 144 or more is answered "ER".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/decoder.h"
#include "sim/options.h"
#include "sim/report.h"

namespace torvisim {

enum class Sending { Nothing, ConnectAnswer, PageReply };

struct Response {
  Sending what = Sending::Nothing;
  std::string bytes;
  bool split = false;          // first byte, a pause, then the rest
  bool vanish = false;         // close the line once this response is out
  bool endOfTransfer = false;  // an end frame came
};

class BootLoader {
 public:
  explicit BootLoader(const Options& options);

  // Decides the answer to `unit` and records it in `report`.
  Response Handle(const Unit& unit, Report& report);

 private:
  Response OnConnectRequest(Report& report);
  Response OnFrame(const std::vector<std::uint8_t>& frame, Report& report);
  Response OnPageFrame(const std::vector<std::uint8_t>& frame, Report& report);
  void StartTransfer(Report& report);
  static void KeepOnWire(const std::vector<std::uint8_t>& frame, Report& report);
  static void Accept(const std::vector<std::uint8_t>& frame, Report& report);

  Options options_;
  unsigned connectRequests_ = 0;          // in this transfer
  bool framesSeen_ = false;               // in this transfer
  std::array<unsigned, 256> tries_{};     // per index byte, in this transfer
};

}  // namespace torvisim
