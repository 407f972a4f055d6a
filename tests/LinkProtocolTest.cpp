#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PtyPair.h"
#include "RecordingView.h"
#include "SimLine.h"
#include "WireReference.h"
#include "serial/LineTime.h"

namespace {

using Calls = std::vector<std::string>;

unsigned TableCrc(const Bytes& bytes)
{
    CRecordingView flasher;
    unsigned crc = 0;
    for (std::uint8_t byte : bytes)
        crc = flasher.CRC16(crc, byte);
    return crc;
}

// The frame of `page` as the bitwise reference builds it from the
// flasher's RAM.
Bytes PageFrame(const CTorvi& flasher, unsigned page)
{
    const std::uint8_t* data = flasher.m_RAM + page * PAGE_BYTES;
    return Frame(page, Bytes(data, data + PAGE_BYTES));
}

const Bytes END_FRAME = EndFrame();

void FillPages(CTorvi& flasher, unsigned startPage, unsigned endPage)
{
    for (unsigned i = 0; i < sizeof flasher.m_RAM; ++i)
        flasher.m_RAM[i] = std::uint8_t(i * 7 + 3);
    flasher.m_StartPage = startPage;
    flasher.m_EndPage = endPage;
}

// The flasher's table CRC against the check values, and entry by entry
// against the reference built from the CRC's parameters.
TEST(Crc16, CheckValues)
{
    for (const CrcCheck& check : CrcCheckValues()) {
        SCOPED_TRACE(check.name);
        EXPECT_EQ(TableCrc(check.data), check.crc);
    }
    CRecordingView flasher;
    for (unsigned byte = 0; byte < 256; ++byte)
        ASSERT_EQ(flasher.CRC16(0, std::uint8_t(byte)), BitwiseCrc({std::uint8_t(byte)}))
            << "table entry " << byte;
}

class LinkProtocol : public testing::Test {
protected:
    void TearDown() override { Serial.Close(); }
    CRecordingView flasher;
};

TEST_F(LinkProtocol, TransferOfFourPagesAndTheEndFrame)
{
    SimLine line;
    ASSERT_TRUE(line.Opened());
    ASSERT_TRUE(line.Connect(flasher));
    FillPages(flasher, 0, 2);
    flasher.calls.clear();

    ASSERT_TRUE(flasher.SendPage());

    EXPECT_EQ(flasher.m_EndPage, 3u);
    Calls expected;
    for (unsigned page = 0; page <= 3; ++page) {
        char announcement[64];
        snprintf(announcement, sizeof announcement, "Message:Sending Page %03u of 003 --> ", page);
        expected.insert(expected.end(), {announcement, "Progress:" + std::to_string(page * 25),
                                         "TimeWait:350", "Success: flashed !"});
    }
    expected.insert(expected.end(), {"Message:", "Success:All Pages flashed !!", "Message:",
                                     "Success:TORVI ready to start !!", "Progress:100"});
    EXPECT_EQ(flasher.WithoutViewUpdates(), expected);

    torvisim::Report seen = line.AfterEndFrame();
    ASSERT_EQ(seen.wire.size(), 5u);
    for (unsigned page = 0; page <= 3; ++page)
        EXPECT_EQ(seen.wire[page], PageFrame(flasher, page)) << "page " << page;
    EXPECT_EQ(seen.wire[4], END_FRAME);
    EXPECT_EQ(seen.endFrames, 1u);
    EXPECT_EQ(0, memcmp(seen.image.data(), flasher.m_RAM, 4 * 64));
}

TEST_F(LinkProtocol, RejectedTriesAreMarkedAndRepeated)
{
    using torvisim::Fault;
    struct Case {
        const char* name;
        Fault fault;
        const char* letter;
    } cases[] = {
        {"checksum rejected", Fault::CK, "c"},
        {"error", Fault::ER, "v"},
        {"no reply", Fault::Silent, "t"},
        {"two junk bytes", Fault::Junk, "t"},
    };
    // The rejected try is the last page's, so that no later page has to
    // wait for a reply that never came.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        options.faults = {{2, 1, c.fault}};
        SimLine line(options);
        ASSERT_TRUE(line.Connect(flasher));
        FillPages(flasher, 1, 1);
        flasher.m_FlashTimeout = 0;
        flasher.calls.clear();

        ASSERT_TRUE(flasher.SendPage());

        EXPECT_EQ(flasher.Only("Warning"), Calls {c.letter});
        EXPECT_EQ(flasher.Only("Success"),
                  (Calls {" flashed !", " flashed !", "All Pages flashed !!",
                          "TORVI ready to start !!"}));
        EXPECT_EQ(flasher.Only("Progress"), (Calls {"0", "50", "50", "100"}));
        torvisim::Report seen = line.AfterEndFrame();
        ASSERT_EQ(seen.wire.size(), 4u);
        EXPECT_EQ(seen.wire[1], PageFrame(flasher, 2));
        EXPECT_EQ(seen.wire[2], seen.wire[1]) << "the same frame again";
        Serial.Close();
    }
}

// A frame that gets no reply (lost on the way, or its reply garbled) costs
// its own try and nothing on a later page: the device's reply time, measured
// on the frames before, tells that the retry's reply is the retry's. A loss
// before the device has answered anything costs a wait for what the first
// reply leaves owed, but no try.
TEST_F(LinkProtocol, ALostFrameCostsItsOwnTry)
{
    using torvisim::Fault;
    struct Case {
        const char* name;
        std::vector<torvisim::FaultRule> faults;
        Calls warnings;
        double extraSeconds;  // allowed beyond the tries' own time
    } cases[] = {
        {"the second try of page 2", {{2, 1, Fault::Silent}}, {"t"}, 1.5},
        {"a garbled reply", {{1, 1, Fault::Junk}}, {"t"}, 1.5},
        {"three losses on two pages",
         {{1, 1, Fault::Silent}, {3, 1, Fault::Silent}, {3, 2, Fault::Junk}},
         {"t", "t", "t"},
         1.5},
        {"the page after the last", {{4, 1, Fault::Silent}}, {"t"}, 1.5},
        {"the first frame of all", {{0, 1, Fault::Silent}}, {"t"}, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        options.faults = c.faults;
        SimLine line(options);
        ASSERT_TRUE(line.Connect(flasher));
        FillPages(flasher, 0, 3);
        flasher.m_FlashTimeout = 1;
        flasher.calls.clear();
        double started = MonotonicSeconds();

        ASSERT_TRUE(flasher.SendPage());

        double seconds = MonotonicSeconds() - started;
        EXPECT_EQ(flasher.Only("Warning"), c.warnings);
        torvisim::Report seen = line.AfterEndFrame();
        EXPECT_EQ(seen.frames, 5 + c.faults.size() + 1) << "one frame more per loss";
        EXPECT_EQ(0, memcmp(seen.image.data(), flasher.m_RAM, 5 * 64));
        // Each lost try waits at most two seconds for its reply; a page that
        // set its first reply aside, or waited for one, would cost seconds
        // more.
        EXPECT_LT(seconds, 2.0 * c.faults.size() + c.extraSeconds) << seconds << " s";
        Serial.Close();
    }
}

TEST_F(LinkProtocol, TriesRunOut)
{
    using torvisim::Fault;
    struct Case {
        const char* name;
        unsigned maxTry;
        std::vector<torvisim::FaultRule> faults;
        Calls warnings;
        bool flashed;
        unsigned framesWritten;
    } cases[] = {
        {"no try at all", 0, {}, {}, false, 0},
        {"one try, rejected", 1, {{0, 1, Fault::CK}}, {"c"}, false, 1},
        {"accepted in the last try",
         3,
         {{0, 1, Fault::CK}, {0, 2, Fault::ER}},
         {"c", "v"},
         true,
         3 + 1 + 1},
        {"rejected in every try",
         3,
         {{0, 1, Fault::CK}, {0, 2, Fault::ER}, {0, 3, Fault::CK}},
         {"c", "v", "c"},
         false,
         3},
    };
    const Calls failure {"Message:", "Error:TIMEOUT !",
                         "Message:", "Error: TORVI dead --> FLASH damaged !!"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        options.faults = c.faults;
        SimLine line(options);
        ASSERT_TRUE(line.Connect(flasher));
        FillPages(flasher, 0, 0);
        flasher.m_MaxTry = c.maxTry;
        flasher.calls.clear();

        EXPECT_EQ(flasher.SendPage(), c.flashed);

        EXPECT_EQ(flasher.Only("Warning"), c.warnings);
        Calls calls = flasher.WithoutViewUpdates();
        EXPECT_EQ(calls.front(), "Message:Sending Page 000 of 001 --> ");
        if (!c.flashed) {
            EXPECT_EQ(Calls(calls.end() - 4, calls.end()), failure);
        }
        torvisim::Report seen = line.Settled();
        EXPECT_EQ(seen.frames, c.framesWritten);
        EXPECT_EQ(seen.endFrames, c.flashed ? 1u : 0u);
        Serial.Close();
    }
}

TEST_F(LinkProtocol, CancelDuringTheTransferEndsItAtTheNextPoll)
{
    SimLine line;
    ASSERT_TRUE(line.Connect(flasher));
    FillPages(flasher, 0, 3);
    flasher.m_Cancel = false;
    // Set while the view pauses after the first try of page 0.
    flasher.onTimeWait = [](CRecordingView& view) { view.m_Cancel = true; };
    flasher.calls.clear();

    EXPECT_FALSE(flasher.SendPage());

    Calls calls = flasher.WithoutViewUpdates();
    EXPECT_EQ(calls.back(), "Error:Cancel !");
    EXPECT_EQ(calls[calls.size() - 2], "Message:Sending Page 001 of 004 --> ");
    torvisim::Report seen = line.Settled();
    EXPECT_EQ(seen.frames, 2u) << "page 1 was written before the cancel was seen";
    EXPECT_EQ(seen.endFrames, 0u);
}

// A cancel request that comes after the last poll of the last page is not
// seen before the end frame: it goes out and its wait for a reply runs to
// its end. Only an end frame that the device answered is not sent again.
TEST_F(LinkProtocol, CancelAfterTheLastPageStopsOnlyASecondEndFrame)
{
    struct Case {
        const char* name;
        std::vector<torvisim::FaultRule> faults;
        bool flashed;
    } cases[] = {
        {"the end frame taken", {}, true},
        {"the end frame answered",
         {{torvisim::FaultRule::END_FRAME, 1, torvisim::Fault::CK}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        options.faults = c.faults;
        SimLine line(options);
        flasher.m_Cancel = false;
        ASSERT_TRUE(line.Connect(flasher));
        FillPages(flasher, 0, 0);
        // Set in the pause after the try of page 1, the last page frame.
        unsigned pauses = 0;
        flasher.onTimeWait = [&pauses](CRecordingView& view) { view.m_Cancel = ++pauses == 2; };
        flasher.calls.clear();

        EXPECT_EQ(flasher.SendPage(), c.flashed);

        Calls calls = flasher.WithoutViewUpdates();
        EXPECT_EQ(calls.back() == "Error:Cancel !", !c.flashed) << calls.back();
        EXPECT_EQ(line.Settled().endFrames, 1u);
        flasher.onTimeWait = nullptr;
        Serial.Close();
    }
}

TEST_F(LinkProtocol, RangeBeyondTheImageIsNeverSent)
{
    struct Case {
        unsigned start, end;
        bool sent;
    } cases[] = {{0, 142, true}, {0, 143, false}, {5, 300, false}, {8192, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        SimLine line;
        ASSERT_TRUE(line.Connect(flasher));
        FillPages(flasher, c.start, c.end);
        flasher.calls.clear();

        EXPECT_EQ(flasher.SendPage(), c.sent);

        torvisim::Report seen = line.Settled();
        if (c.sent) {
            EXPECT_EQ(seen.wire.size(), 145u);
            EXPECT_EQ(seen.wire[143], PageFrame(flasher, 143));
        } else {
            EXPECT_EQ(flasher.calls, Calls {"Error:Hex file too large or address error !!"});
            EXPECT_EQ(seen.frames, 0u);
        }
        Serial.Close();
    }
}

class Connect : public LinkProtocol {
protected:
    void SetUp() override { flasher.realPauses = true; }
};

TEST_F(Connect, IdentificationIsFoundHoweverThePollsCollectIt)
{
    struct Case {
        const char* name;
        std::map<unsigned, std::string> replies;
        bool found;
    } cases[] = {
        {"answer to the first request", {{1, "TORVI"}}, true},
        {"answer to the fourth request", {{4, "TORVI"}}, true},
        {"bytes around it", {{1, "xxTORVIyy"}}, true},
        {"a zero byte in front", {{1, std::string("\0TORVI", 6)}}, true},
        {"split over two polls", {{1, "TOR"}, {2, "VI"}}, true},
        {"split over three polls", {{1, "TO"}, {2, "R"}, {3, "VI"}}, true},
        {"ten bytes in front of the split", {{1, "xxxxxxxxxxTOR"}, {3, "VI"}}, true},
        {"letters between the pieces", {{1, "TOR"}, {2, "xVI"}}, false},
        {"no answer", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        options.connectReplies = c.replies;
        SimLine line(options);
        ASSERT_TRUE(line.OpenPort(flasher));
        flasher.m_ConnectTimeout = 2;
        flasher.calls.clear();
        flasher.reasons.clear();

        EXPECT_EQ(flasher.Connect(), c.found);

        Calls calls = flasher.WithoutViewUpdates();
        EXPECT_EQ(calls.front(), "Message:Connect to TORVI --> ");
        if (c.found) {
            EXPECT_EQ(calls.back(), "Success:OK !");
            EXPECT_EQ(flasher.reasons, Calls {});
        } else {
            EXPECT_EQ(Calls(calls.end() - 2, calls.end()),
                      (Calls {"Progress:100", "Error:Timeout !"}));
            // Bytes that never made the answer hint at the line's speed.
            size_t bytes = 0;
            for (const auto& reply : c.replies)
                bytes += reply.second.size();
            if (bytes == 0) {
                EXPECT_EQ(flasher.reasons, Calls {});
            } else {
                ASSERT_EQ(flasher.reasons.size(), 1u);
                std::string hint = std::to_string(bytes) +
                                   " bytes came during the connect, but never \"TORVI\": the "
                                   "line's speed may differ from 2400 8N1";
                EXPECT_EQ(flasher.reasons[0].rfind(hint, 0), 0u) << flasher.reasons[0];
            }
        }
        // One request, one pause of 100 ms and one progress report per poll.
        size_t polls = flasher.Only("TimeWait").size();
        EXPECT_EQ(flasher.Only("Progress").size(), polls + (c.found ? 0 : 1));
        EXPECT_EQ(line.Settled().connectRequests, polls + 1);
        Serial.Close();
    }
}

TEST_F(Connect, NoConnectTimeWritesNothing)
{
    SimLine line;
    ASSERT_TRUE(line.OpenPort(flasher));
    flasher.m_ConnectTimeout = 0;
    flasher.calls.clear();

    EXPECT_FALSE(flasher.Connect());

    EXPECT_EQ(flasher.calls,
              (Calls {"Message:Connect to TORVI --> ", "Progress:100", "Error:Timeout !"}));
    EXPECT_EQ(line.Settled().connectRequests, 1u) << "only the test's own request";
}

TEST_F(Connect, CancelRequestEndsTheFirstPoll)
{
    SimLine line;
    ASSERT_TRUE(line.OpenPort(flasher));
    flasher.m_Cancel = true;
    flasher.calls.clear();

    EXPECT_FALSE(flasher.Connect());

    EXPECT_EQ(flasher.calls, (Calls {"Message:Connect to TORVI --> ", "Error:Cancel !"}));
    EXPECT_EQ(line.Settled().connectRequests, 1u);
}

// A device played by the test on the master side of a pseudo-terminal, so
// that it can answer with exactly the bytes a faulty line would bring.
class ScriptedDevice {
public:
    bool Opened() const { return !m_Pty.SlavePath().empty(); }
    bool OpenPort(CTorvi& flasher)
    {
        snprintf(flasher.m_Port, sizeof flasher.m_Port, "%s", m_Pty.SlavePath().c_str());
        return flasher.Init();
    }
    // Waits for the next 67-byte frame from the flasher, at most
    // `milliseconds` for each piece of it.
    bool AwaitFrame(int milliseconds = 10000)
    {
        std::string frame;
        while (frame.size() < 67) {
            struct pollfd p = {m_Pty.Master(), POLLIN, 0};
            if (poll(&p, 1, milliseconds) <= 0)
                return false;
            char buffer[67];
            ssize_t n = read(m_Pty.Master(), buffer, 67 - frame.size());
            if (n <= 0)
                return false;
            frame.append(buffer, size_t(n));
        }
        return true;
    }
    void Send(const std::string& bytes)
    {
        (void)!write(m_Pty.Master(), bytes.data(), bytes.size());
    }

private:
    PtyPair m_Pty;
};

// A reply is only taken for the frame it answers: what arrived before a
// page's frame went out (here a second "OK" behind the reply to page 0) is
// thrown away, so that page 1, which gets no reply, is not taken as flashed.
TEST_F(LinkProtocol, InputFromBeforeAPageIsNotTakenForItsReply)
{
    ScriptedDevice device;
    ASSERT_TRUE(device.Opened());
    ASSERT_TRUE(device.OpenPort(flasher));
    FillPages(flasher, 0, 0);
    flasher.m_MaxTry = 1;
    flasher.m_FlashTimeout = 0;
    std::thread answers([&device] {
        if (device.AwaitFrame())
            device.Send("OKOK");
        device.AwaitFrame();  // page 1: no answer
    });
    flasher.calls.clear();

    EXPECT_FALSE(flasher.SendPage());
    answers.join();

    EXPECT_EQ(flasher.Only("Success"), Calls {" flashed !"});
    EXPECT_EQ(flasher.Only("Warning"), Calls {"t"});
}

// A device that answers the last page's first frame late, later than its
// own reply time allows for the second, takes the second while its "OK" to
// the first is on its way, and drops whatever comes while it writes that
// page. The "OK" accepts the page, and the end frame waits for the reply the
// second frame may still get, or the device would never see it.
TEST_F(LinkProtocol, TheEndFrameWaitsForTheRepliesTheLastPageOwes)
{
    ScriptedDevice device;
    ASSERT_TRUE(device.Opened());
    ASSERT_TRUE(device.OpenPort(flasher));
    FillPages(flasher, 0, 0);
    flasher.m_FlashTimeout = 1;
    bool endFrameWhileBusy = true;
    bool endFrameSeen = false;
    std::thread answers([&] {
        if (!device.AwaitFrame())  // page 0, answered at once
            return;
        device.Send("OK");
        if (!device.AwaitFrame() || !device.AwaitFrame())  // page 1, twice
            return;
        // 800 ms after the second frame, within its reply wait: far beyond
        // the device's reply time to page 0, so the answer to the first.
        if (device.AwaitFrame(800))
            return;
        device.Send("OK");
        endFrameWhileBusy = device.AwaitFrame(500);  // writing page 1 again
        device.Send("OK");
        endFrameSeen = endFrameWhileBusy || device.AwaitFrame();
    });
    flasher.calls.clear();

    EXPECT_TRUE(flasher.SendPage());
    answers.join();

    EXPECT_FALSE(endFrameWhileBusy) << "the end frame came while the device was busy";
    EXPECT_TRUE(endFrameSeen);
    EXPECT_EQ(flasher.Only("Warning"), Calls {"t"});
}

}  // namespace
