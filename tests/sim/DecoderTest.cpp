// How the byte stream is cut into units, resync included.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "WireReference.h"
#include "sim/Decoder.h"
#include "sim/Frame.h"

namespace {

using torvisim::Decoder;
using torvisim::LinePhase;
using torvisim::TimePoint;
using torvisim::UnitKind;

// "C" connect request, "F" frame, "J<n>" n junk bytes.
std::string Describe(const torvisim::Unit& unit)
{
    switch (unit.kind) {
    case UnitKind::ConnectRequest:
        return "C";
    case UnitKind::Frame:
        // A frame of the wrong size gives F?, so an expected F checks the length as well.
        return unit.bytes.size() == torvisim::FRAME_SIZE ? "F" : "F?";
    case UnitKind::Junk:
        return "J" + std::to_string(unit.bytes.size());
    }
    return "?";
}

// Takes out all units that are ready at `now` and joins them with spaces, as in "J2 C"; empty if
// there are none. Units taken are gone, so a later Drain shows only what came out since.
std::string Drain(Decoder& decoder, TimePoint now)
{
    std::string units;
    while (auto unit = decoder.Next(now))
        units += (units.empty() ? "" : " ") + Describe(*unit);
    return units;
}

void Feed(Decoder& decoder, const Bytes& bytes, TimePoint at)
{
    ASSERT_EQ(decoder.Feed(bytes.data(), bytes.size(), at), bytes.size());
}

// A valid frame whose first five bytes read Flash: page number 70 is the letter F, and the data
// begins with lash. The data is changed before Frame builds the frame, so the CRC fits.
Bytes Page70StartingWithLash()
{
    Bytes data = PageData(70);
    const std::string lash = "lash";
    std::copy(lash.begin(), lash.end(), data.begin());
    return Frame(70, data);
}

struct DecoderCase {
    const char* name;
    LinePhase start;
    Bytes input;
    std::string atOnce;      // units right after the bytes arrived
    std::string whenPaused;  // units once the line paused (Decoder::PAUSE)
    std::string whenStale;   // units once Decoder::STALE_AFTER passed
    LinePhase end;
};

// Brings a fresh decoder to `phase` through its own calls: MarkAnswered leaves Listening, and a
// good frame then leads to Transfer. That frame is drained so that it does not show up among the
// units of the case.
void PutInto(Decoder& decoder, LinePhase phase, TimePoint at)
{
    if (phase == LinePhase::Listening)
        return;
    decoder.MarkAnswered();
    if (phase == LinePhase::Answered)
        return;
    Feed(decoder, Frame(0), at);
    ASSERT_EQ(Drain(decoder, at), "F");
}

TEST(SimDecoder, CutsAndResyncs)
{
    const Bytes flash = ToBytes("Flash");
    const Bytes frame1 = Frame(1);
    const Bytes partial(frame1.begin(), frame1.begin() + 40);
    Bytes fourteenFlash;
    // 14 requests are 70 bytes, more than the 67 of a frame, so the decoder need not wait for
    // more; 13 would be only 65.
    for (int i = 0; i < 14; ++i)
        fourteenFlash = Join({fourteenFlash, flash});
    // The same five bytes of a request are settled at different times: at once while listening,
    // after the pause once answered, since they may start page 70, and only when stale in a
    // transfer. A frame with a bad CRC likewise waits for the pause, unless the bytes behind it
    // settle the matter.
    const DecoderCase cases[] = {
        {"listening: a request", LinePhase::Listening, flash, "C", "", "", LinePhase::Listening},
        {"listening: junk first", LinePhase::Listening, ToBytes("xyFlash"), "J2 C", "", "",
         LinePhase::Listening},
        {"listening: broken request", LinePhase::Listening, ToBytes("FlaFlash"), "J3 C", "", "",
         LinePhase::Listening},
        {"listening: half a request", LinePhase::Listening, ToBytes("Fla"), "", "", "J3",
         LinePhase::Listening},
        {"answered: stray requests then a frame", LinePhase::Answered,
         Join({flash, flash, Frame(3)}), "C C F", "", "", LinePhase::Transfer},
        // A frame that begins with "Flash" may follow.
        {"answered: a request alone", LinePhase::Answered, flash, "", "C", "", LinePhase::Answered},
        {"answered: page 70 looks like Flash", LinePhase::Answered, Page70StartingWithLash(), "F",
         "", "", LinePhase::Transfer},
        {"answered: part of a frame", LinePhase::Answered, partial, "", "", "J40",
         LinePhase::Answered},
        {"answered: end frame first", LinePhase::Answered, EndFrame(), "F", "", "",
         LinePhase::Listening},
        {"transfer: stray byte before a frame", LinePhase::Transfer, Join({{0x00}, frame1}), "J1 F",
         "", "", LinePhase::Transfer},
        {"transfer: stray byte between frames", LinePhase::Transfer,
         Join({Frame(2), {0x55}, Frame(3)}), "F J1 F", "", "", LinePhase::Transfer},
        // A frame shifted by a stray byte may still be coming.
        {"transfer: bad crc", LinePhase::Transfer, BadCrcFrame(4), "", "F", "",
         LinePhase::Transfer},
        {"transfer: bad crc, then more than a frame", LinePhase::Transfer,
         Join({BadCrcFrame(4), Frame(5)}), "F F", "", "", LinePhase::Transfer},
        {"transfer: part of a frame", LinePhase::Transfer, partial, "", "", "J40",
         LinePhase::Transfer},
        {"transfer: host starts over", LinePhase::Transfer, flash, "", "", "C",
         LinePhase::Listening},
        {"transfer: host starts over, many requests", LinePhase::Transfer, fourteenFlash,
         "C C C C C C C C C C C C C C", "", "", LinePhase::Listening},
        {"transfer: end frame", LinePhase::Transfer, EndFrame(), "F", "", "", LinePhase::Listening},
    };
    for (const DecoderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        // Times are made up and passed in, so nothing sleeps. All input arrives at t0, and the
        // drains below must go forward in time because each expects only what the one before left.
        const TimePoint t0 {};
        PutInto(decoder, c.start, t0);
        Feed(decoder, c.input, t0);
        EXPECT_EQ(Drain(decoder, t0), c.atOnce);
        EXPECT_EQ(Drain(decoder, t0 + Decoder::PAUSE), c.whenPaused);
        EXPECT_EQ(Drain(decoder, t0 + Decoder::STALE_AFTER), c.whenStale);
        EXPECT_EQ(decoder.Phase(), c.end);
        EXPECT_EQ(decoder.Buffered(), 0u);
    }
}

struct TrickleCase {
    const char* name;
    LinePhase start;
    Bytes input;
    std::string units;
};

// With the wire time the bytes come one character time apart, and the
// device decodes as they come: the units are the same as for a host whose
// bytes come all at once.
TEST(SimDecoder, BytesOneAtATimeGiveTheSameUnits)
{
    const Bytes flash = ToBytes("Flash");
    const TrickleCase cases[] = {
        {"answered: page 70 looks like Flash", LinePhase::Answered, Page70StartingWithLash(), "F"},
        {"answered: requests then a frame", LinePhase::Answered, Join({flash, flash, Frame(3)}),
         "C C F"},
        {"transfer: stray bytes before a frame", LinePhase::Transfer,
         Join({ToBytes("OK"), Frame(1)}), "J2 F"},
        {"transfer: bad crc, then a frame", LinePhase::Transfer, Join({BadCrcFrame(4), Frame(5)}),
         "F F"},
        {"transfer: host starts over", LinePhase::Transfer, Join({flash, flash}), "C C"},
    };
    for (const TrickleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        const TimePoint t0 {};
        PutInto(decoder, c.start, t0);
        std::string units;
        TimePoint at = t0;
        // A byte that completes no unit gives an empty result, skipped here to keep extra spaces
        // out.
        auto add = [&units](const std::string& more) {
            if (!more.empty())
                units += (units.empty() ? "" : " ") + more;
        };
        for (std::uint8_t byte : c.input) {
            at += torvisim::CHARACTER_TIME;
            ASSERT_EQ(decoder.Feed(&byte, 1, at), 1u);
            // Draining after each byte would show a cut made too early: after five bytes of page
            // 70 the decoder holds Flash and must not give a C yet, and the stray OK must come out
            // as one J2, not as J1 J1.
            add(Drain(decoder, at));
        }
        add(Drain(decoder, at + Decoder::PAUSE));
        add(Drain(decoder, at + Decoder::STALE_AFTER));
        EXPECT_EQ(units, c.units);
        EXPECT_EQ(decoder.Buffered(), 0u);
    }
}

TEST(SimDecoder, WaitsForTheRestOfAUnitUntilStale)
{
    Decoder decoder;
    decoder.MarkAnswered();
    const Bytes frame = Frame(7);
    const TimePoint t0 {};
    Feed(decoder, Bytes(frame.begin(), frame.begin() + 30), t0);
    const TimePoint paused = t0 + Decoder::PAUSE;
    // Deadline tells when to look again if no more bytes come: first at the pause and, once that
    // has passed, at the stale limit.
    EXPECT_EQ(decoder.Deadline(t0), paused) << "the line may pause first";
    EXPECT_EQ(decoder.Deadline(paused), t0 + Decoder::STALE_AFTER);
    EXPECT_EQ(Drain(decoder, t0 + Decoder::STALE_AFTER - std::chrono::milliseconds(1)), "");
    // The time goes back to 5 ms here. This works because the drain just before the stale limit
    // took nothing, so the first 30 bytes still wait for the other 37.
    Feed(decoder, Bytes(frame.begin() + 30, frame.end()), t0 + std::chrono::milliseconds(5));
    EXPECT_EQ(Drain(decoder, t0 + std::chrono::milliseconds(5)), "F");
    // With the buffer empty there is nothing left to wait for.
    EXPECT_FALSE(decoder.Deadline(t0 + std::chrono::milliseconds(5)).has_value());
}

TEST(SimDecoder, NeverAcceptsFramesBeforeTheDeviceAnswered)
{
    Decoder decoder;
    const TimePoint t0 {};
    const Bytes frames = Join({Frame(0), Frame(1), EndFrame()});
    Feed(decoder, frames, t0);
    std::size_t junk = 0;
    // MarkAnswered was not called, so even the end frame is junk. Draining at the stale time also
    // brings out bytes held back as a possible request. Only the sum is checked, 3 * 67 = 201, so
    // the junk may be split in any way.
    while (auto unit = decoder.Next(t0 + Decoder::STALE_AFTER)) {
        EXPECT_EQ(unit->kind, UnitKind::Junk);
        junk += unit->bytes.size();
    }
    EXPECT_EQ(junk, frames.size());
}

}  // namespace
