// The boot loader's decisions: what it answers to each unit from the host
// (connect answers, page replies, faults) and what it takes into its image.
// No I/O and no timing here; the Simulator does both.
#ifndef TORVI_SIM_BOOT_LOADER_H
#define TORVI_SIM_BOOT_LOADER_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/Decoder.h"
#include "sim/Frame.h"
#include "sim/Options.h"
#include "sim/Report.h"

namespace torvisim {

// A page the device took, kept aside until its "OK" went out to the host.
struct PageWrite {
    unsigned transfer = 0;  // the transfer the frame belongs to
    unsigned page = 0;
    std::array<std::uint8_t, PAGE_SIZE> data {};
};

enum class Sending { Nothing, ConnectAnswer, PageReply, Greeting };

struct Response {
    Sending what = Sending::Nothing;
    std::string bytes;
    bool split = false;               // first byte, a pause, then the rest
    bool vanish = false;              // close the line once this response is out
    bool endOfTransfer = false;       // an end frame came
    std::optional<PageWrite> commit;  // the page to take once this "OK" went out
};

// A transfer starts with the first connect request after the emulator opened
// or after a frame (so a host run that starts over, or the next run after an
// end frame, is numbered from request 1 and try 1 again).
// A page frame is accepted when its CRC is valid, its index is below 144 and
// no fault rule rejects it (CK, ER). Faults Silent, Junk, SplitOK and Noisy
// model a reply lost or damaged on the line. An accepted page goes into the
// report's image only once an "OK" to it went out whole (Commit()): after
// SplitOK and Noisy, not after Silent or Junk, whose host never learns that
// the page was written. A valid frame with an index of 144 or more is
// answered "ER". An end frame that a fault rule names is not taken: the
// device stays in the transfer.
//
// A frame that the busy device never sees (Drop()) is kept on the wire
// record and counted, and is no try of its page.
class BootLoader {
public:
    explicit BootLoader(const Options& options);

    // Decides the answer to `unit` and records it in `report`.
    Response Handle(const Unit& unit, Report& report);
    // Records a frame that arrived while the device was busy and is ignored.
    static void Drop(const Unit& unit, Report& report);
    // Takes the page into the image: its "OK" went out. A page of an earlier
    // transfer is not taken.
    void Commit(const PageWrite& write, Report& report) const;

private:
    Response OnConnectRequest(Report& report);
    Response OnFrame(const std::vector<std::uint8_t>& frame, Report& report);
    Response OnPageFrame(const std::vector<std::uint8_t>& frame, Report& report);
    void StartTransfer(Report& report);
    static void KeepOnWire(const std::vector<std::uint8_t>& frame, Report& report);
    PageWrite PendingWrite(const std::vector<std::uint8_t>& frame) const;

    Options m_Options;
    unsigned m_ConnectRequests = 0;        // in this transfer
    bool m_FramesSeen = false;             // in this transfer
    unsigned m_Transfer = 0;               // counts the transfers started
    std::array<unsigned, 256> m_Tries {};  // per index byte, in this transfer
    unsigned m_EndFrameTries = 0;          // in this transfer
};

}  // namespace torvisim

#endif  // TORVI_SIM_BOOT_LOADER_H
