// The boot loader as a device: what it answers to each unit from the host
// (connect answers, page replies, faults), what it takes into its image, and
// when and how its answers go out (late answers, wire time, split replies,
// bytewise and chunked delivery). The Simulator does the I/O.
#ifndef TORVI_SIM_BOOT_LOADER_H
#define TORVI_SIM_BOOT_LOADER_H

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/Options.h"
#include "sim/Wire.h"

namespace torvisim {

// Pages never written read as erased flash.
inline std::array<std::uint8_t, IMAGE_SIZE> ErasedImage()
{
    std::array<std::uint8_t, IMAGE_SIZE> image;
    image.fill(0xFF);
    return image;
}

// A page the device took, kept aside until its "OK" went out to the host.
struct PageWrite {
    unsigned transfer = 0;  // the transfer the frame belongs to
    unsigned page = 0;
    std::array<std::uint8_t, PAGE_SIZE> data {};
};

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
    unsigned acceptedFrames = 0;     // page frames taken into the image (their "OK" went out)
    unsigned repliesSent = 0;        // page replies written (a split reply counts once)
    unsigned discardedBytes = 0;     // bytes that fit no unit
    unsigned wireFramesDropped = 0;  // frames not kept in `wire` because it was full
    unsigned droppedFrames = 0;  // frames the busy device never saw (Busy::Drop, or its queue full)
    unsigned queuedFrames = 0;   // frames answered in turn after an earlier one (Busy::Queue)
    unsigned bytesToHost = 0;    // bytes written towards the host
    unsigned writesToHost = 0;   // write() calls that wrote them
    // How long the line held the page replies back in all: from when each
    // reply was due until its last byte went out (the gaps of --bytewise, the
    // wait for a tick of --chunks). The benchmark adds it to its floor.
    unsigned long long replyDeliveryUs = 0;
    // The line's settings when the last end frame came, "2400 8N1".
    std::string endFrameLine;

    std::vector<std::vector<std::uint8_t>>
        wire;  // every frame as received, at most MAX_WIRE_FRAMES
    std::array<std::uint8_t, IMAGE_SIZE> image = ErasedImage();
    std::array<bool, PAGE_COUNT> received {};

    std::size_t PagesReceived() const
    {
        std::size_t count = 0;
        for (bool r : received)
            count += r ? 1 : 0;
        return count;
    }

    // The pages first..last that are not received or hold other bytes than
    // the same pages of `expected` (a whole IMAGE_SIZE image); empty when the
    // device holds every one of them.
    std::vector<unsigned> MissingPages(const std::uint8_t* expected, unsigned first,
                                       unsigned last) const
    {
        std::vector<unsigned> missing;
        for (unsigned page = first; page <= last && page < PAGE_COUNT; ++page) {
            const std::size_t at = page * PAGE_SIZE;
            const bool same =
                std::equal(image.begin() + at, image.begin() + at + PAGE_SIZE, expected + at);
            if (!received[page] || !same)
                missing.push_back(page);
        }
        return missing;
    }
};

// The boot loader's decisions: what to answer to each unit from the host, and
// what goes into the image (BootLoader); no I/O and no timing in that class.
//
// A transfer starts with the first connect request after the emulator opened
// or after a frame (so a host run that starts over, or the next run after an
// end frame, is numbered from request 1 and try 1 again).
// A page frame is accepted when its CRC is valid, its index is below 144 and
// no fault rule rejects it (CK, ER). Faults Silent, Junk, SplitOK and Noisy
// model a reply lost or damaged on the line. An accepted page goes into the
// report's image only once an "OK" to it went out whole (Commit()): after
// SplitOK and Noisy, not after Silent or Junk, whose host never learns that
// the page was written. A valid frame with an index of 144 or more is
// answered "ER".
//
// A frame that the busy device never sees (Drop()) is kept on the wire
// record and counted, and is no try of its page.

enum class Sending { Nothing, ConnectAnswer, PageReply };

struct Response {
    Sending what = Sending::Nothing;
    std::string bytes;
    bool split = false;               // first byte, a pause, then the rest
    bool vanish = false;              // close the line once this response is out
    bool endOfTransfer = false;       // an end frame came
    std::optional<PageWrite> commit;  // the page to take once this "OK" went out
};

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
};

// Bounded queue of timed writes towards the host, kept in time order.

enum class OutputKind {
    ConnectAnswer,
    PageReply,  // a whole reply, or the first part of a split one
    ReplyTail,  // the rest of a split reply
    LineClose,  // close the line once everything before it is out
};

struct Output {
    TimePoint at {};  // when its first byte is due
    OutputKind kind = OutputKind::PageReply;
    std::string bytes;
    bool started = false;                            // some bytes already went out
    bool endsReply = false;                          // the last part of a page reply
    std::optional<PageWrite> commit = std::nullopt;  // taken into the image once this is out
};

class OutputQueue {
public:
    static constexpr std::size_t CAPACITY = 64;

    // Never earlier than the output queued before it; false when full.
    bool Push(Output output);
    bool Empty() const { return m_Queue.empty(); }
    Output& Front() { return m_Queue.front(); }
    const Output& Front() const { return m_Queue.front(); }
    void Pop() { m_Queue.pop_front(); }
    std::size_t Size() const { return m_Queue.size(); }
    Output& operator[](std::size_t i) { return m_Queue[i]; }
    const Output& operator[](std::size_t i) const { return m_Queue[i]; }

private:
    std::deque<Output> m_Queue;
};

// When the answers go out: late answers, the wire time of the 2400-baud line
// and the pause inside a split reply. With a byte gap the wire time only
// delays an answer's first byte; the gap spaces the rest.

class ReplyTiming {
public:
    // Longer than one host read timeout (100 ms), so the two halves land in
    // different reads.
    static constexpr std::chrono::milliseconds SPLIT_PAUSE {150};

    explicit ReplyTiming(const Options& options);

    // When `unit` counts as received: at once, or with wire time once all its
    // bytes could have crossed the line (units follow each other on the line).
    TimePoint UnitEnd(const Unit& unit, TimePoint now);
    // The timed writes for `response` to a unit that ended at `unitEnd` (or
    // whose turn came then). The last part of a page reply ends the reply and
    // carries the response's commit.
    std::vector<Output> Schedule(const Response& response, TimePoint unitEnd) const;
    // When a page reply to a unit that ended at `unitEnd` is due, had it bytes.
    TimePoint ReplyDue(TimePoint unitEnd) const { return unitEnd + m_ReplyDelay; }

private:
    std::chrono::microseconds Wire(std::size_t bytes) const;
    // Wire time until the first byte of `bytes` is due.
    std::chrono::microseconds WireToFirst(const std::string& bytes) const;

    std::chrono::milliseconds m_ReplyDelay;
    bool m_WireTime;
    bool m_Bytewise;
    TimePoint m_LineFreeAt {};
};

// How the line hands the bytes towards the host over: each output whole once
// it is due, one byte per write() with a gap after the byte before it, or
// whatever is due together at the ticks of a fixed period. Only the timing;
// the Simulator writes.

class Delivery {
public:
    explicit Delivery(const Options& options);

    // Ticks count from `origin`.
    void Start(TimePoint origin) { m_Origin = origin; }
    TimePoint Origin() const { return m_Origin; }
    bool Bytewise() const { return m_Gap.count() > 0; }
    bool Chunked() const { return m_Period.count() > 0; }

    // When the next byte of an output due at `at` is due: not before the gap
    // after the byte sent before it.
    TimePoint NextDue(TimePoint at) const;
    // When a byte due at `due` may go out: at once, or at the first tick at or
    // after it.
    TimePoint Release(TimePoint due) const;
    // A byte went out; bytewise the gap to the next one counts from `at`.
    void Sent(TimePoint at) { m_Last = at; }

private:
    // The last tick at or before `now` (`now` itself when not chunked).
    TimePoint LastTick(TimePoint now) const;

    std::chrono::microseconds m_Gap;
    std::chrono::milliseconds m_Period;
    TimePoint m_Origin {};
    std::optional<TimePoint> m_Last;
};

}  // namespace torvisim

#endif  // TORVI_SIM_BOOT_LOADER_H
