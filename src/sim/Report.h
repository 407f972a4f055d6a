// What the emulated device saw and holds: the counters of its whole life and
// the pages it accepted in the latest transfer.
#ifndef TORVI_SIM_REPORT_H
#define TORVI_SIM_REPORT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Frame.h"

namespace torvisim {

// Pages never written read as erased flash.
inline std::array<std::uint8_t, IMAGE_SIZE> ErasedImage()
{
    std::array<std::uint8_t, IMAGE_SIZE> image;
    image.fill(0xFF);
    return image;
}

// Counters run over the emulator's whole life; image and received hold the
// pages accepted in the latest transfer (a connect request after a frame
// starts a new transfer and clears them). A page counts as received once the
// device's "OK" to it went out whole: a reply lost, damaged, still pending or
// never sent leaves it out.
//
// frames = pageFrames + endFrames + droppedFrames.
struct Report {
    static constexpr std::size_t MAX_WIRE_FRAMES = 4096;

    unsigned connectRequests = 0;  // "Flash" requests
    unsigned connectAnswers = 0;   // answers written to them
    unsigned frames = 0;           // every 67-byte frame, end frames included (= tries)
    unsigned pageFrames = 0;       // frames handled that are not end frames, bad ones included
    unsigned badCrcFrames = 0;
    unsigned endFrames = 0;
    unsigned refusedEndFrames = 0;   // end frames not taken (a fault rule), within endFrames
    unsigned greetings = 0;          // greetings written after an end frame (--greet)
    unsigned acceptedFrames = 0;     // page frames taken into the image (their "OK" went out)
    unsigned repliesSent = 0;        // page replies written (a split reply counts once)
    unsigned discardedBytes = 0;     // bytes that fit no unit
    unsigned wireFramesDropped = 0;  // frames not kept in `wire` because it was full
    unsigned droppedFrames = 0;  // frames the busy device never saw (Busy::Drop, or its queue full)
    unsigned queuedFrames = 0;   // frames answered in turn after an earlier one (Busy::Queue)
    // Bytes from the host that reached the device changed, because the host's
    // side of the line stopped being 2400 8N1 while they were on their way
    // (Options::wireTime).
    unsigned garbledBytes = 0;
    unsigned bytesToHost = 0;   // bytes written towards the host
    unsigned writesToHost = 0;  // write() calls that wrote them
    // How long the line held the page replies back in all: from when each
    // reply was due until its last byte went out (the gaps of --bytewise, the
    // wait for a tick of --chunks). The benchmark adds it to its floor.
    unsigned long long replyDeliveryUs = 0;
    // When the end frame that ended the transfer came, on the line's clock
    // (monotonic microseconds); 0 before any.
    unsigned long long endFrameAtUs = 0;
    // The line's settings when the last end frame came, "2400 8N1".
    std::string endFrameLine;

    std::vector<std::vector<std::uint8_t>>
        wire;  // every frame as received, at most MAX_WIRE_FRAMES
    std::array<std::uint8_t, IMAGE_SIZE> image = ErasedImage();
    std::array<bool, PAGE_COUNT> received {};

    std::size_t PagesReceived() const;

    // The pages first..last that are not received or hold other bytes than
    // the same pages of `expected` (a whole IMAGE_SIZE image); empty when the
    // device holds every one of them.
    std::vector<unsigned> MissingPages(const std::uint8_t* expected, unsigned first,
                                       unsigned last) const;
};

}  // namespace torvisim

#endif  // TORVI_SIM_REPORT_H
