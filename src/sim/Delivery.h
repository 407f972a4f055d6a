// How the line hands the device's bytes over to the host: each output whole
// once it is due, one byte per write() with a gap after the byte before it,
// or whatever is due together at the ticks of a fixed period. It decides
// which bytes go out when; the Simulator writes them.
#ifndef TORVI_SIM_DELIVERY_H
#define TORVI_SIM_DELIVERY_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sim/Clock.h"
#include "sim/Options.h"
#include "sim/OutputQueue.h"

namespace torvisim {

// The bytes of one write() towards the host, and when each of them was due.
struct Batch {
    std::string bytes;
    std::vector<TimePoint> dues;
};

class Delivery {
public:
    explicit Delivery(const Options& options);

    // Ticks count from `origin`.
    void Start(TimePoint origin) { m_Origin = origin; }
    TimePoint Origin() const { return m_Origin; }

    // When the front of `outputs` may go out: its next byte, or a LineClose
    // once it is due. Nothing when `outputs` is empty, or while the line takes
    // no more bytes.
    std::optional<TimePoint> NextRelease(const OutputQueue& outputs) const;
    // The bytes that one write carries at `now`, once NextRelease() has come
    // and the front is no LineClose: the rest of the front output; bytewise
    // its next byte; chunked everything released by `now`, across outputs up
    // to a LineClose.
    Batch Due(const OutputQueue& outputs, TimePoint now) const;
    // `written` bytes of `batch` went out in a write that returned at
    // `after`; fewer than all of them: the line is full.
    void Sent(const Batch& batch, std::size_t written, TimePoint after);
    bool LineFull() const { return m_LineFull; }
    // The line takes bytes again.
    void LineFree() { m_LineFull = false; }

private:
    enum class Mode { Whole, Bytewise, Chunked };

    // When the next byte of an output due at `at` is due: not before the gap
    // after the byte sent before it.
    TimePoint NextDue(TimePoint at) const;
    // When a byte due at `due` may go out: at once, or at the first tick at
    // or after it.
    TimePoint Release(TimePoint due) const;
    Batch DueTogether(const OutputQueue& outputs, TimePoint now) const;

    Mode m_Mode;
    std::chrono::microseconds m_Gap;
    std::chrono::milliseconds m_Period;
    TimePoint m_Origin {};
    std::optional<TimePoint> m_Last;  // bytewise: the last write; chunked: the last byte's due
    bool m_LineFull = false;
};

}  // namespace torvisim

#endif  // TORVI_SIM_DELIVERY_H
