// What the emulated boot loader saw on its line.
#pragma once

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

// Counters run over the emulator's whole life; image and received hold the
// pages accepted in the latest transfer (a connect request after a frame
// starts a new transfer and clears them).
struct Report {
  static constexpr std::size_t kMaxWireFrames = 4096;

  unsigned connectRequests = 0;  // "Flash" requests
  unsigned connectAnswers = 0;   // answers written to them
  unsigned frames = 0;           // every 67-byte frame, end frames included (= tries)
  unsigned pageFrames = 0;       // frames that are not end frames, bad ones included
  unsigned badCrcFrames = 0;
  unsigned endFrames = 0;
  unsigned acceptedFrames = 0;   // page frames taken into the image
  unsigned repliesSent = 0;      // page replies written (a split reply counts once)
  unsigned discardedBytes = 0;   // bytes that fit no unit
  unsigned wireFramesDropped = 0;  // frames not kept in `wire` because it was full

  std::vector<std::vector<std::uint8_t>> wire;  // every frame as received, at most kMaxWireFrames
  std::array<std::uint8_t, kImageSize> image = ErasedImage();
  std::array<bool, kPageCount> received{};

  std::size_t PagesReceived() const {
    std::size_t count = 0;
    for (bool r : received) count += r ? 1 : 0;
    return count;
  }
};

}  // namespace torvisim
