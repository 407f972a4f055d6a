// How the bytes towards the host are handed over: one at a time with a gap,
// or in chunks at the ticks of a fixed period. Only lower bounds on times: a
// slow machine makes bytes later, never earlier.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "SimLine.h"
#include "sim/Clock.h"

namespace {

using std::chrono::milliseconds;
using torvisim::Fault;
using torvisim::Report;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// The first tick at or after `t`, ticks every `period` from `origin`.
Clock::time_point TickAtOrAfter(Clock::time_point origin, milliseconds period, Clock::time_point t)
{
    if (t <= origin)
        return origin;
    const Clock::duration step = period;
    return origin + (t - origin + step - Clock::duration(1)) / step * step;
}

// What the host sends once connected: a page frame, or nothing but the
// connect request itself.
enum class Send { Connect, Frame };

struct Exchange {
    Send send;
    std::string reply;
    // Lower bounds from the host's write to the time each byte is due.
    std::vector<microseconds> due;
};

Exchange Connect()
{
    return {Send::Connect, "TORVI", {}};
}
Exchange Reply(std::string reply)
{
    return {Send::Frame, std::move(reply), {}};
}

// Byte i due `first` + i * `gap` after the write.
Exchange Spaced(Exchange exchange, microseconds first, microseconds gap)
{
    exchange.due.clear();
    for (std::size_t i = 0; i < exchange.reply.size(); ++i)
        exchange.due.push_back(first + gap * static_cast<int>(i));
    return exchange;
}

struct Counts {
    unsigned bytes;
    unsigned writes;
};

Counts CountsOf(const Report& report)
{
    return {report.bytesToHost, report.writesToHost};
}

// Runs `exchange` (connecting first for a frame) and returns the pieces the
// host read; `sent` is the time just before the host wrote.
std::vector<Piece> Exchanged(SimLine& rig, const Exchange& exchange, unsigned page,
                             Clock::time_point& sent)
{
    sent = Clock::now();
    const bool written = exchange.send == Send::Connect ? rig.host.Write(std::string("Flash"))
                                                        : rig.host.Write(Frame(page));
    EXPECT_TRUE(written);
    return rig.host.ReadPieces(exchange.reply.size());
}

struct BytewiseCase {
    const char* name;
    unsigned gapUs;
    bool wireTime;
    std::vector<torvisim::FaultRule> faults;
    Exchange exchange;
};

// A read returns more than one byte only if the host reads late, once the
// later byte was due: the bound on every byte holds however the reads fall.
TEST(SimDelivery, BytewiseSendsEveryByteInAWriteOfItsOwnAfterTheGap)
{
    constexpr microseconds GAP {40000};
    const microseconds character {torvisim::CHARACTER_TIME_US};
    const BytewiseCase cases[] = {
        {"connect answer", 40000, false, {}, Spaced(Connect(), microseconds(0), GAP)},
        {"page reply", 40000, false, {}, Spaced(Reply("OK"), microseconds(0), GAP)},
        {"noisy reply",
         40000,
         false,
         {{0, 1, Fault::Noisy}},
         Spaced(Reply("XOK"), microseconds(0), GAP)},
        {"split reply",
         40000,
         false,
         {{0, 1, Fault::SplitOK}},
         Spaced(Reply("OK"), microseconds(0), microseconds(150000))},
        // The frame crosses the line, then each byte of the reply does.
        {"character time",
         torvisim::CHARACTER_TIME_US,
         true,
         {},
         Spaced(Reply("OK"), torvisim::WireTime(67) + torvisim::WireTime(1), character)},
    };
    for (const BytewiseCase& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        options.byteGapUs = c.gapUs;
        options.wireTime = c.wireTime;
        options.faults = c.faults;
        SimLine rig(options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        if (c.exchange.send == Send::Frame) {
            ASSERT_TRUE(rig.host.Connect());
        }
        const Counts before = CountsOf(rig.CurrentReport());
        Clock::time_point sent;
        const std::vector<Piece> pieces = Exchanged(rig, c.exchange, 0, sent);
        ASSERT_EQ(Joined(pieces), c.exchange.reply);
        for (std::size_t i = 0; i < c.exchange.reply.size(); ++i) {
            EXPECT_GE(ArrivalOf(pieces, i) - sent, c.exchange.due[i]) << "byte " << i;
        }
        const Counts after = CountsOf(rig.CurrentReport());
        EXPECT_EQ(after.bytes - before.bytes, c.exchange.reply.size());
        EXPECT_EQ(after.writes - before.writes, c.exchange.reply.size()) << "one write per byte";
    }
}

struct ChunkCase {
    const char* name;
    torvisim::Options options;
    Exchange exchange;
    unsigned maxWrites;  // for the whole reply
};

torvisim::Options Chunks(unsigned periodMs, unsigned gapUs = 0, unsigned delayMs = 0,
                         bool wireTime = false, std::vector<torvisim::FaultRule> faults = {})
{
    torvisim::Options options;
    options.chunkPeriodMs = periodMs;
    options.byteGapUs = gapUs;
    options.replyDelayMs = delayMs;
    options.wireTime = wireTime;
    options.faults = std::move(faults);
    return options;
}

// Each page of the exchange gets the same fault rule on try 1.
std::vector<torvisim::FaultRule> OnEveryPage(Fault fault)
{
    std::vector<torvisim::FaultRule> rules;
    for (unsigned page = 0; page < 3; ++page)
        rules.push_back({page, 1, fault});
    return rules;
}

TEST(SimDelivery, ChunksGoOutOnlyAtTheTicksAndHoldWhatIsDueTogether)
{
    const microseconds none {0};
    const ChunkCase cases[] = {
        {"connect answer", Chunks(100), Spaced(Connect(), none, none), 1},
        {"page reply", Chunks(100), Spaced(Reply("OK"), none, none), 1},
        {"late reply", Chunks(100, 0, 130), Spaced(Reply("OK"), microseconds(130000), none), 1},
        {"wire time", Chunks(100, 0, 0, true),
         Spaced(Reply("OK"), torvisim::WireTime(67) + torvisim::WireTime(2), none), 1},
        {"split reply", Chunks(100, 0, 0, false, OnEveryPage(Fault::SplitOK)),
         Spaced(Reply("OK"), none, microseconds(150000)), 2},
        // Bytes spaced 20 ms span less than one period: at most two ticks.
        {"spaced connect answer", Chunks(200, 20000), Spaced(Connect(), none, microseconds(20000)),
         2},
        {"spaced noisy reply", Chunks(200, 20000, 0, false, OnEveryPage(Fault::Noisy)),
         Spaced(Reply("XOK"), none, microseconds(20000)), 2},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimLine rig(c.options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        const Clock::time_point origin = rig.Sim().TickOrigin();
        const milliseconds period(c.options.chunkPeriodMs);
        if (c.exchange.send == Send::Frame) {
            ASSERT_TRUE(rig.host.Connect());
        }
        // Several rounds: a reply written at once would miss the tick in nearly
        // every one.
        const unsigned rounds = c.exchange.send == Send::Frame ? 3 : 1;
        for (unsigned page = 0; page < rounds; ++page) {
            SCOPED_TRACE(page);
            const Counts before = CountsOf(rig.CurrentReport());
            Clock::time_point sent;
            const std::vector<Piece> pieces = Exchanged(rig, c.exchange, page, sent);
            ASSERT_EQ(Joined(pieces), c.exchange.reply);
            for (std::size_t i = 0; i < c.exchange.reply.size(); ++i) {
                const Clock::time_point tick =
                    TickAtOrAfter(origin, period, sent + c.exchange.due[i]);
                EXPECT_GE(ArrivalOf(pieces, i), tick) << "byte " << i;
            }
            const Counts after = CountsOf(rig.CurrentReport());
            EXPECT_EQ(after.bytes - before.bytes, c.exchange.reply.size());
            EXPECT_LE(after.writes - before.writes, c.maxWrites);
        }
    }
}

struct ModeCase {
    const char* name;
    torvisim::Options options;
};

std::array<std::uint8_t, IMAGE_BYTES> ImageOf(unsigned pages)
{
    std::array<std::uint8_t, IMAGE_BYTES> image;
    image.fill(0xFF);
    for (unsigned page = 0; page < pages; ++page) {
        const Bytes data = PageData(page);
        std::copy(data.begin(), data.end(), image.begin() + page * PAGE_BYTES);
    }
    return image;
}

TEST(SimDelivery, EveryModeCarriesAWholeTransfer)
{
    constexpr unsigned PAGES_SENT = 6;
    const ModeCase cases[] = {
        {"bytewise", Chunks(0, torvisim::CHARACTER_TIME_US)},
        {"bytewise with wire time", Chunks(0, torvisim::CHARACTER_TIME_US, 0, true)},
        {"chunks of 16 ms", Chunks(16)},
        {"chunks of 16 ms with wire time", Chunks(16, 0, 0, true)},
        {"bytewise in chunks", Chunks(16, torvisim::CHARACTER_TIME_US, 0, true)},
    };
    const auto expected = ImageOf(PAGES_SENT);
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimLine rig(c.options, SimLine::ONE_TRANSFER);
        ASSERT_TRUE(rig.OpenHost());
        ASSERT_TRUE(rig.host.Connect());
        for (unsigned page = 0; page < PAGES_SENT; ++page)
            ASSERT_EQ(rig.Send(Frame(page)), "OK") << page;
        ASSERT_TRUE(rig.host.Write(EndFrame()));
        EXPECT_EQ(rig.WaitForResult(GENEROUS), torvisim::RunResult::EndOfTransfer);
        const Report report = rig.CurrentReport();
        EXPECT_EQ(report.MissingPages(expected.data(), 0, PAGES_SENT - 1),
                  std::vector<unsigned> {});
        EXPECT_EQ(report.MissingPages(expected.data(), 0, PAGES_SENT),
                  std::vector<unsigned> {PAGES_SENT});
        EXPECT_EQ(report.bytesToHost, 5u + 2 * PAGES_SENT);
    }
}

}  // namespace
