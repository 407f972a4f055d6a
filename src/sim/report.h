// What the emulated boot loader saw on its line.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/frame.h"

namespace torvisim {

// Pages never written read as erased flash.
inline std::array<std::uint8_t, kImageSize> ErasedImage() {
  std::array<std::uint8_t, kImageSize> image;
  image.fill(0xFF);
  return image;
}

// A page the device took, kept aside until its "OK" went out to the host.
struct PageWrite {
  unsigned transfer = 0;  // the transfer the frame belongs to
  unsigned page = 0;
  std::array<std::uint8_t, kPageSize> data{};
};

// Counters run over the emulator's whole life; image and received hold the
// pages accepted in the latest transfer (a connect request after a frame
// starts a new transfer and clears them). A page counts as received once the
// device's "OK" to it went out whole: a reply lost, damaged, still pending or
// never sent leaves it out.
//
// frames = pageFrames + endFrames + droppedFrames.
struct Report {
  static constexpr std::size_t kMaxWireFrames = 4096;

  unsigned connectRequests = 0;  // "Flash" requests
  unsigned connectAnswers = 0;   // answers written to them
  unsigned frames = 0;           // every 67-byte frame, end frames included (= tries)
  unsigned pageFrames = 0;       // frames handled that are not end frames, bad ones included
  unsigned badCrcFrames = 0;
  unsigned endFrames = 0;
  unsigned acceptedFrames = 0;   // page frames taken into the image (their "OK" went out)
  unsigned repliesSent = 0;      // page replies written (a split reply counts once)
  unsigned discardedBytes = 0;   // bytes that fit no unit
  unsigned wireFramesDropped = 0;  // frames not kept in `wire` because it was full
  unsigned droppedFrames = 0;    // frames the busy device never saw (Busy::Drop, or its queue full)
  unsigned queuedFrames = 0;     // frames answered in turn after an earlier one (Busy::Queue)
  unsigned bytesToHost = 0;      // bytes written towards the host
  unsigned writesToHost = 0;     // write() calls that wrote them
  // How long the line held the page replies back in all: from when each
  // reply was due until its last byte went out (the gaps of --bytewise, the
  // wait for a tick of --chunks). The benchmark adds it to its floor.
  unsigned long long replyDeliveryUs = 0;

  std::vector<std::vector<std::uint8_t>> wire;  // every frame as received, at most kMaxWireFrames
  std::array<std::uint8_t, kImageSize> image = ErasedImage();
  std::array<bool, kPageCount> received{};

  std::size_t PagesReceived() const {
    std::size_t count = 0;
    for (bool r : received) count += r ? 1 : 0;
    return count;
  }

  // The pages first..last that are not received or hold other bytes than
  // the same pages of `expected` (a whole kImageSize image); empty when the
  // device holds every one of them.
  std::vector<unsigned> MissingPages(const std::uint8_t* expected, unsigned first, unsigned last) const {
    std::vector<unsigned> missing;
    for (unsigned page = first; page <= last && page < kPageCount; ++page) {
      const std::size_t at = page * kPageSize;
      const bool same = std::equal(image.begin() + at, image.begin() + at + kPageSize, expected + at);
      if (!received[page] || !same) missing.push_back(page);
    }
    return missing;
  }
};

}  // namespace torvisim
