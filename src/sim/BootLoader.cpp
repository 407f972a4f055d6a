/*
 * Simulates the boot loader's side of a transfer: each unit from the host becomes a Response, bent
 * by the fault rules and tallied in the Report. Handle sends connect requests and frames down
 * separate paths, and frames divide again into end frames and page frames. An accepted page is not
 * stored at once: the Response carries a pending write, which reaches the image only when the
 * caller passes it to Commit. The transfer number ties the two together, so a write from an
 * earlier transfer is ignored.
 */
#include "sim/BootLoader.h"

#include <algorithm>
#include <utility>

namespace torvisim {

namespace {

// The first rule for (page, attempt), or Fault::Normal.
Fault FaultFor(const std::vector<FaultRule>& rules, unsigned page, unsigned attempt)
{
    for (const FaultRule& rule : rules) {
        if (rule.page == page && rule.attempt == attempt)
            return rule.fault;
    }
    return Fault::Normal;
}

std::string NormalReply(bool crcValid, unsigned page)
{
    // The CRC goes first: a damaged frame's index proves nothing, so it gets the bad-CRC reply
    // even when its page is out of range.
    if (!crcValid)
        return REPLY_BAD_CRC;
    return page < PAGE_COUNT ? REPLY_ACCEPTED : REPLY_ERROR;
}

Response PageReply(std::string bytes, bool split = false)
{
    Response response;
    response.what = bytes.empty() ? Sending::Nothing : Sending::PageReply;
    response.bytes = std::move(bytes);
    response.split = split;
    return response;
}

Response ReplyFor(Fault fault, const std::string& normal)
{
    switch (fault) {
    case Fault::Normal:
        return PageReply(normal);
    case Fault::CK:
        return PageReply(REPLY_BAD_CRC);
    case Fault::ER:
        return PageReply(REPLY_ERROR);
    case Fault::Silent:
        return PageReply("");
    case Fault::Junk:
        return PageReply(REPLY_JUNK);
    case Fault::SplitOK:
        return PageReply(REPLY_ACCEPTED, true);
    case Fault::Noisy:
        // The noise goes before the normal reply, so a frame with a bad CRC is still refused.
        return PageReply(REPLY_NOISE + normal);
    }
    return PageReply(normal);
}

bool Rejects(Fault fault)
{
    return fault == Fault::CK || fault == Fault::ER;
}

// The host hears "OK" for an accepted page.
bool AnswersOk(Fault fault)
{
    return fault == Fault::Normal || fault == Fault::SplitOK || fault == Fault::Noisy;
}

}  // namespace

BootLoader::BootLoader(const Options& options) : m_Options(options)
{}

Response BootLoader::Handle(const Unit& unit, Report& report)
{
    switch (unit.kind) {
    case UnitKind::ConnectRequest:
        return OnConnectRequest(report);
    case UnitKind::Frame:
        return OnFrame(unit.bytes, report);
    case UnitKind::Junk:
        report.discardedBytes += static_cast<unsigned>(unit.bytes.size());
        return Response {};
    }
    return Response {};
}

// Clears what belongs to one transfer, image included; the report's counters run on across
// transfers.
void BootLoader::StartTransfer(Report& report)
{
    ++m_Transfer;
    m_ConnectRequests = 0;
    m_FramesSeen = false;
    m_Tries.fill(0);
    m_EndFrameTries = 0;
    report.image = ErasedImage();
    report.received.fill(false);
}

Response BootLoader::OnConnectRequest(Report& report)
{
    // A request after frames means the host began again, while repeated requests before the first
    // frame stay in the same transfer and only raise the count. With a reply set for request 3
    // alone, the first two get silence.
    if (m_FramesSeen)
        StartTransfer(report);
    ++m_ConnectRequests;
    ++report.connectRequests;
    Response response;
    const auto answer = m_Options.connectReplies.find(m_ConnectRequests);
    if (answer != m_Options.connectReplies.end() && !answer->second.empty()) {
        response.what = Sending::ConnectAnswer;
        response.bytes = answer->second;
    }
    return response;
}

void BootLoader::KeepOnWire(const std::vector<std::uint8_t>& frame, Report& report)
{
    if (report.wire.size() < Report::MAX_WIRE_FRAMES) {
        report.wire.push_back(frame);
    } else {
        ++report.wireFramesDropped;
    }
}

Response BootLoader::OnFrame(const std::vector<std::uint8_t>& frame, Report& report)
{
    m_FramesSeen = true;
    ++report.frames;
    KeepOnWire(frame, report);
    if (IsEndFrame(frame.data())) {
        ++report.endFrames;
        const Fault fault = FaultFor(m_Options.faults, FaultRule::END_FRAME, ++m_EndFrameTries);
        // Any fault, even one that sends the accepted reply, leaves endOfTransfer unset.
        if (fault != Fault::Normal) {
            ++report.refusedEndFrames;
            return ReplyFor(fault, "");
        }
        Response response;
        response.endOfTransfer = true;
        if (!m_Options.greeting.empty()) {
            response.what = Sending::Greeting;
            response.bytes = m_Options.greeting;
        }
        return response;
    }
    return OnPageFrame(frame, report);
}

Response BootLoader::OnPageFrame(const std::vector<std::uint8_t>& frame, Report& report)
{
    ++report.pageFrames;
    const unsigned page = FrameIndex(frame.data());
    // Counted from 1 and before the CRC check, so a rule for attempt 2 hits the retry after a
    // damaged frame. The index is used here before its comparison with PAGE_COUNT: m_Tries needs
    // an entry for every value FrameIndex can return.
    const unsigned attempt = ++m_Tries[page];
    const bool crcValid = HasValidCrc(frame.data());
    if (!crcValid)
        ++report.badCrcFrames;
    const Fault fault = FaultFor(m_Options.faults, page, attempt);
    Response response = ReplyFor(fault, NormalReply(crcValid, page));
    const bool accepted = crcValid && page < PAGE_COUNT && !Rejects(fault);
    if (accepted) {
        // Under Silent or Junk a good page is not written, as the host hears no OK and has to send
        // it again; vanish still applies.
        if (AnswersOk(fault))
            response.commit = PendingWrite(frame);
        response.vanish = m_Options.vanishAfterPage == static_cast<int>(page);
    }
    return response;
}

PageWrite BootLoader::PendingWrite(const std::vector<std::uint8_t>& frame) const
{
    PageWrite write;
    write.transfer = m_Transfer;
    write.page = FrameIndex(frame.data());
    std::copy(frame.begin() + 1, frame.begin() + 1 + PAGE_SIZE, write.data.begin());
    return write;
}

// The attempt count and m_FramesSeen stay untouched, so the next frame for that page takes the
// attempt number this one would have had.
void BootLoader::Drop(const Unit& unit, Report& report)
{
    ++report.frames;
    ++report.droppedFrames;
    KeepOnWire(unit.bytes, report);
}

void BootLoader::Commit(const PageWrite& write, Report& report) const
{
    // A write made in transfer 4 and committed after a restart made it 5 would put an old page
    // into the freshly erased image.
    if (write.transfer != m_Transfer)
        return;
    std::copy(write.data.begin(), write.data.end(), report.image.begin() + write.page * PAGE_SIZE);
    report.received[write.page] = true;
    ++report.acceptedFrames;
}

}  // namespace torvisim
