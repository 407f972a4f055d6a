// The host's side of the boot loader link: wake the boot loader, then send
// the image as CRC-16 page frames with tries, and close with the end frame.
#include <cstring>

#include "flasher/Torvi.h"
#include "flasher/ViewText.h"
#include "serial/LineTime.h"
#include "serial/NetworkName.h"

namespace {

constexpr unsigned IDENTIFICATION_READ = 10;
constexpr unsigned IDENTIFICATION_LENGTH = 5;
// What one poll reads, behind the last bytes of the polls before it that
// could still be the start of the identification text.
constexpr unsigned IDENTIFICATION_SIZE = IDENTIFICATION_LENGTH - 1 + IDENTIFICATION_READ;
constexpr unsigned REPLY_READ = 2;
// A page reply's two characters on the line.
constexpr double REPLY_WIRE_S = 2 * CHARACTER_US / 1e6;

// CRC-16/ARC: polynomial 0x8005 in reflected form, initial value 0.
// clang-format off
const unsigned short CRC_TABLE[256] = {
    0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0, 0x0280, 0xC241,
    0xC601, 0x06C0, 0x0780, 0xC741, 0x0500, 0xC5C1, 0xC481, 0x0440,
    0xCC01, 0x0CC0, 0x0D80, 0xCD41, 0x0F00, 0xCFC1, 0xCE81, 0x0E40,
    0x0A00, 0xCAC1, 0xCB81, 0x0B40, 0xC901, 0x09C0, 0x0880, 0xC841,
    0xD801, 0x18C0, 0x1980, 0xD941, 0x1B00, 0xDBC1, 0xDA81, 0x1A40,
    0x1E00, 0xDEC1, 0xDF81, 0x1F40, 0xDD01, 0x1DC0, 0x1C80, 0xDC41,
    0x1400, 0xD4C1, 0xD581, 0x1540, 0xD701, 0x17C0, 0x1680, 0xD641,
    0xD201, 0x12C0, 0x1380, 0xD341, 0x1100, 0xD1C1, 0xD081, 0x1040,
    0xF001, 0x30C0, 0x3180, 0xF141, 0x3300, 0xF3C1, 0xF281, 0x3240,
    0x3600, 0xF6C1, 0xF781, 0x3740, 0xF501, 0x35C0, 0x3480, 0xF441,
    0x3C00, 0xFCC1, 0xFD81, 0x3D40, 0xFF01, 0x3FC0, 0x3E80, 0xFE41,
    0xFA01, 0x3AC0, 0x3B80, 0xFB41, 0x3900, 0xF9C1, 0xF881, 0x3840,
    0x2800, 0xE8C1, 0xE981, 0x2940, 0xEB01, 0x2BC0, 0x2A80, 0xEA41,
    0xEE01, 0x2EC0, 0x2F80, 0xEF41, 0x2D00, 0xEDC1, 0xEC81, 0x2C40,
    0xE401, 0x24C0, 0x2580, 0xE541, 0x2700, 0xE7C1, 0xE681, 0x2640,
    0x2200, 0xE2C1, 0xE381, 0x2340, 0xE101, 0x21C0, 0x2080, 0xE041,
    0xA001, 0x60C0, 0x6180, 0xA141, 0x6300, 0xA3C1, 0xA281, 0x6240,
    0x6600, 0xA6C1, 0xA781, 0x6740, 0xA501, 0x65C0, 0x6480, 0xA441,
    0x6C00, 0xACC1, 0xAD81, 0x6D40, 0xAF01, 0x6FC0, 0x6E80, 0xAE41,
    0xAA01, 0x6AC0, 0x6B80, 0xAB41, 0x6900, 0xA9C1, 0xA881, 0x6840,
    0x7800, 0xB8C1, 0xB981, 0x7940, 0xBB01, 0x7BC0, 0x7A80, 0xBA41,
    0xBE01, 0x7EC0, 0x7F80, 0xBF41, 0x7D00, 0xBDC1, 0xBC81, 0x7C40,
    0xB401, 0x74C0, 0x7580, 0xB541, 0x7700, 0xB7C1, 0xB681, 0x7640,
    0x7200, 0xB2C1, 0xB381, 0x7340, 0xB101, 0x71C0, 0x7080, 0xB041,
    0x5000, 0x90C1, 0x9181, 0x5140, 0x9301, 0x53C0, 0x5280, 0x9241,
    0x9601, 0x56C0, 0x5780, 0x9741, 0x5500, 0x95C1, 0x9481, 0x5440,
    0x9C01, 0x5CC0, 0x5D80, 0x9D41, 0x5F00, 0x9FC1, 0x9E81, 0x5E40,
    0x5A00, 0x9AC1, 0x9B81, 0x5B40, 0x9901, 0x59C0, 0x5880, 0x9841,
    0x8801, 0x48C0, 0x4980, 0x8941, 0x4B00, 0x8BC1, 0x8A81, 0x4A40,
    0x4E00, 0x8EC1, 0x8F81, 0x4F40, 0x8D01, 0x4DC0, 0x4C80, 0x8C41,
    0x4400, 0x84C1, 0x8581, 0x4540, 0x8701, 0x47C0, 0x4680, 0x8641,
    0x8201, 0x42C0, 0x4380, 0x8341, 0x4100, 0x81C1, 0x8081, 0x4040,
};
// clang-format on

// The identification text counts however the port hands it over: each poll
// appends what it read behind the last bytes of the polls before it.
class CIdentification {
public:
    char* ReadInto() { return m_Bytes + m_Length; }
    void Took(int count)
    {
        if (count <= 0)
            return;
        m_Length += unsigned(count);
        unsigned keep = IDENTIFICATION_LENGTH - 1;
        if (m_Length > keep) {
            memmove(m_Bytes, m_Bytes + m_Length - keep, keep);
            m_Length = keep;
        }
    }
    bool Found() const { return m_Found; }
    // Looks for the text in what the last poll appended; called before Took
    // drops the older bytes.
    void Search(int count)
    {
        unsigned length = m_Length + (count > 0 ? unsigned(count) : 0);
        for (unsigned at = 0; at + IDENTIFICATION_LENGTH <= length && !m_Found; ++at)
            m_Found = memcmp(m_Bytes + at, "TORVI", IDENTIFICATION_LENGTH) == 0;
    }

private:
    char m_Bytes[IDENTIFICATION_SIZE] = {};
    unsigned m_Length = 0;
    bool m_Found = false;
};

}  // namespace

unsigned int CTorvi::CRC16(unsigned int crc, unsigned char data)
{
    return (crc >> 8) ^ CRC_TABLE[(crc ^ data) & 0xFF];
}

bool CTorvi::Connect()
{
    CIdentification identification;
    unsigned long received = 0;
    Serial.ClearBuffer();
    long long start = WholeSeconds();
    long long now = start;
    MessageText(ViewText("Connect to TORVI --> "));

    while (now - start < (long long)m_ConnectTimeout) {
        now = WholeSeconds();
        if (Cancelled())
            return false;
        Progress(unsigned(now - start) * 100 / m_ConnectTimeout);
        Serial.Write(ViewText("Flash"), 5);
        int count = Serial.Read(identification.ReadInto(), IDENTIFICATION_READ);
        if (count > 0)
            received += unsigned(count);
        identification.Search(count);
        identification.Took(count);
        // Nothing can answer on a line that hung up: the phase ends at once.
        if (LineGone())
            break;
        TimeWait(CONNECT_PAUSE_MS);
        ViewUpdate();
        if (identification.Found()) {
            SuccessText(ViewText("OK !"));
            return true;
        }
    }
    Progress(100);
    ErrorText(ViewText("Timeout !"));
    if (m_LinkEnd == LinkEnd::Normally)
        HintAtLineSpeed(received);
    return false;
}

// Bytes that never made the identification text are what a line at another
// speed delivers; a raw serial server's speed is its own setting.
void CTorvi::HintAtLineSpeed(unsigned long received)
{
    NetworkName network;
    bool raw = ParseNetworkName(m_Port, network) == NameKind::Network &&
               network.scheme == NetworkScheme::Raw;
    char reason[REASON_TEXT_SIZE];
    if (received > 0)
        snprintf(reason, sizeof reason,
                 "%lu bytes came during the connect, but never \"TORVI\": the line's speed may "
                 "differ from 2400 8N1 (a serial server set to another speed, say), or another "
                 "program than the boot loader answers",
                 received);
    else if (raw)
        snprintf(reason, sizeof reason,
                 "nothing came from %s: a serial server named with socket:// keeps the line "
                 "settings it was given, and its speed may differ from 2400 8N1 (ser2net: "
                 "2400n81); rfc2217:// sets them itself",
                 m_Port);
    else
        return;
    ReasonText(reason);
}

bool CTorvi::SendPage()
{
    ++m_EndPage;
    // A page range outside the image is never sent: the loader refuses it,
    // and this guard keeps the image from being read beyond its end.
    if (m_EndPage > LAST_PAGE || m_StartPage > m_EndPage) {
        ErrorText(ViewText("Hex file too large or address error !!"));
        return false;
    }
    Serial.Timeout(REPLY_READ_TIMEOUT_MS);
    CLinkReplies replies;
    return SendPages(replies) && SendEndFrame(replies);
}

// Every frame of a page carries the same bytes, so any reply that answers
// one of them accepts or rejects the page. Before a page begins, and before
// the end frame, the replies that earlier frames may still get are awaited
// (see ReplyLedger.h for how long), so that none of them is taken later for
// another page's.
bool CTorvi::SendPages(CLinkReplies& replies)
{
    unsigned char frame[FRAME_SIZE];
    for (unsigned page = m_StartPage; page <= m_EndPage; ++page) {
        BuildFrame(page, frame);
        char announcement[64];
        snprintf(announcement, sizeof announcement, "Sending Page %03d of %03d --> ", int(page),
                 int(m_EndPage));
        MessageText(announcement);
        PageBegun(page, m_EndPage);

        replies.m_SetAside = false;
        PageReply reply = AwaitEarlierReplies(replies, page);
        if (reply == PageReply::Cancelled || reply == PageReply::LineGone)
            return PageFailed(reply);
        CPageTries tries;
        unsigned long garbled = replies.m_Garbled;
        reply = SendPageFrame(page, frame, replies, tries);
        if (reply != PageReply::Accepted) {
            PageFailed(reply);
            if (reply == PageReply::Cancelled || reply == PageReply::LineGone)
                return false;
            if (replies.m_SetAside)
                ReasonText(ViewText(
                    "The device answered later than the reply wait allows: a reply to an earlier "
                    "page's frame came during this page's tries, so no \"OK\" could be taken for "
                    "this page for sure. Raise the reply wait (line 4 of TorviFl.ini; "
                    "torvi-station: --reply-timeout)."));
            else
                NameRefusal(page, tries);
            HintAtGarbledReplies(page, replies.m_Garbled - garbled);
            return false;
        }
    }
    // A device that took a later frame of the last page may still be writing
    // it, and drops what comes meanwhile: the end frame waits, as a page
    // does, for the replies that the last page may still get.
    PageReply reply = AwaitEarlierReplies(replies, m_EndPage + 1);
    if (reply == PageReply::Cancelled || reply == PageReply::LineGone)
        return PageFailed(reply);
    return true;
}

// The page's failure texts, after a cancel request only its own.
bool CTorvi::PageFailed(PageReply reply)
{
    if (reply == PageReply::Cancelled)
        return false;
    MessageText(ViewText(""));
    ErrorText(ViewText("TIMEOUT !"));
    MessageText(ViewText(""));
    ErrorText(ViewText(" TORVI dead --> FLASH damaged !!"));
    return false;
}

void CTorvi::BuildFrame(unsigned page, unsigned char* frame)
{
    frame[0] = (unsigned char)(page & 0xFF);
    memcpy(frame + 1, m_RAM + page * PAGE_SIZE, PAGE_SIZE);
    unsigned crc = 0;
    for (unsigned i = 0; i < 1 + PAGE_SIZE; ++i)
        crc = CRC16(crc, frame[i]);
    frame[1 + PAGE_SIZE] = (unsigned char)(crc & 0xFF);
    frame[2 + PAGE_SIZE] = (unsigned char)(crc >> 8);
}

// Writes the same frame up to m_MaxTry times until the boot loader accepts
// it; answers the last reply, Cancelled or LineGone. Input from before the
// page is thrown away when no reply can be among it.
CTorvi::PageReply CTorvi::SendPageFrame(unsigned page, const unsigned char* frame,
                                        CLinkReplies& replies, CPageTries& tries)
{
    if (replies.m_Ledger.Empty())
        Serial.DiscardInput();
    PageReply reply = PageReply::None;
    for (unsigned attempt = 0; attempt < m_MaxTry; ++attempt) {
        reply = TryPageFrame(page, frame, replies);
        if (reply == PageReply::Accepted || reply == PageReply::Cancelled ||
            reply == PageReply::LineGone)
            break;
        tries.Count(reply);
    }
    return reply;
}

// A rejection is what the page's tries got most, or last where as many.
void CTorvi::CPageTries::Count(PageReply reply)
{
    Kind kind = reply == PageReply::Checksum ? Checksum
                : reply == PageReply::Error  ? Error
                                             : Silence;
    ++m_Count[kind];
    ++m_Tries;
    if (m_Count[kind] >= m_Count[m_Most])
        m_Most = kind;
}

// Why a page used up its tries, by what they got: refused, damaged on the
// way, or no reply at all.
void CTorvi::NameRefusal(unsigned page, const CPageTries& tries)
{
    static const char* const WHY[] = {
        // Checksum
        "Page %u reached the device damaged (\"CK\", a bad CRC) in %u of its %u tries: the "
        "line garbles bytes. Check the cable, its length and its ground, and flash again.",
        // Error
        "The device refused page %u (\"ER\") in %u of its %u tries: it does not write that "
        "page. Check that the HEX file is meant for this device and stays within its "
        "application area.",
        // Silence
        "The device did not answer page %u in %u of its %u tries (no reply within the reply "
        "wait): it may have left its boot loader or lost power. Check the device and the "
        "cable; a device slower than the reply wait needs a longer one (line 4 of TorviFl.ini; "
        "torvi-station: --reply-timeout).",
    };
    if (tries.m_Tries == 0)
        return;
    char reason[REASON_TEXT_SIZE];
    snprintf(reason, sizeof reason, WHY[tries.m_Most], page, tries.m_Count[tries.m_Most],
             tries.m_Tries);
    ReasonText(reason);
}

void CTorvi::HintAtGarbledReplies(unsigned page, unsigned long garbled)
{
    if (garbled == 0)
        return;
    char reason[REASON_TEXT_SIZE];
    snprintf(reason, sizeof reason,
             "%lu bytes that are no reply came during the tries of page %u: the line's speed may "
             "differ from 2400 8N1 (a serial server set to another speed, say)",
             garbled, page);
    ReasonText(reason);
}

CTorvi::PageReply CTorvi::TryPageFrame(unsigned page, const unsigned char* frame,
                                       CLinkReplies& replies)
{
    Serial.Write((char*)frame, FRAME_SIZE);
    replies.m_Ledger.Wrote(page, MonotonicSeconds());
    Serial.ClearBuffer();

    PageReply reply = LineGone() ? PageReply::LineGone : AwaitReply(replies, page, m_FlashTimeout);
    if (reply == PageReply::Cancelled || reply == PageReply::LineGone)
        return reply;
    Progress((page - m_StartPage) * 100 / (m_EndPage - m_StartPage + 1));
    TimeWait(TRY_PAUSE_MS);
    switch (reply) {
    case PageReply::Accepted:
        PageTried(page, PageTry::Accepted);
        SuccessText(ViewText(" flashed !"));
        break;
    case PageReply::Checksum:
        PageTried(page, PageTry::Checksum);
        WarningText(ViewText("c"));
        break;
    case PageReply::Error:
        PageTried(page, PageTry::Rejected);
        WarningText(ViewText("v"));
        break;
    default:
        PageTried(page, PageTry::NoReply);
        WarningText(ViewText("t"));
        break;
    }
    return reply;
}

// One read of a reply wait: the reply it completed, Earlier when that
// answers another page's frame, or None. The bytes of one reply may come in
// separate reads.
CTorvi::PageReply CTorvi::PollReply(CLinkReplies& replies, unsigned page)
{
    char received[REPLY_READ];
    int count = Serial.Read(received, REPLY_READ);
    double at = MonotonicSeconds();
    Serial.ClearBuffer();
    if (LineGone())
        return PageReply::LineGone;
    ViewUpdate();
    replies.KeepAfterEndFrame(received, count);
    PageReply taken = PageReply::None;
    for (int i = 0; i < count; ++i) {
        if (!strchr("OKCER", received[i]) || received[i] == '\0')
            ++replies.m_Garbled;
        PageReply reply = replies.Recognise(received[i]);
        if (reply == PageReply::None)
            continue;
        if (replies.m_Ledger.Answered(at) != page) {
            replies.m_SetAside = true;
            reply = PageReply::Earlier;
        }
        if (taken == PageReply::None || taken == PageReply::Earlier || reply == PageReply::Accepted)
            taken = reply;
    }
    return taken;
}

// Polls until a reply to a frame of `page` has arrived, or until a poll
// that began more than `seconds` whole seconds after the wait began has
// read.
CTorvi::PageReply CTorvi::AwaitReply(CLinkReplies& replies, unsigned page, unsigned seconds)
{
    long long start = WholeSeconds();
    for (;;) {
        long long now = WholeSeconds();
        if (Cancelled())
            return PageReply::Cancelled;
        PageReply reply = PollReply(replies, page);
        if (reply != PageReply::None && reply != PageReply::Earlier)
            return reply;
        if (now - start > (long long)seconds)
            return PageReply::None;
    }
}

// Before `page`: listens while frames of other pages may still be answered,
// as the ledger bounds it. A try lasts less than a reply wait and two
// seconds, so a reply during a page's tries had at most all of them as its
// delay, and the bound is twice that: the wait lasts as long, twice the
// page's tries and a second at most (the station's bound of a run counts on
// it), so that what the page left owed is given up and the next page's
// first reply measures the device. What is still owed after that longest
// wait stays owed: a reply to it during the page is set aside, never taken
// for the page.
CTorvi::PageReply CTorvi::AwaitEarlierReplies(CLinkReplies& replies, unsigned page)
{
    long long start = WholeSeconds();
    long long longest = LateRepliesWait();
    while (replies.m_Ledger.OwesOtherThan(page, MonotonicSeconds())) {
        long long now = WholeSeconds();
        if (now - start > longest)
            break;
        if (Cancelled())
            return PageReply::Cancelled;
        PageReply reply = PollReply(replies, page);
        if (reply == PageReply::LineGone)
            return reply;
    }
    return PageReply::Accepted;
}

// The longest wait for replies that frames before may still get.
long long CTorvi::LateRepliesWait() const
{
    return LateRepliesSeconds(m_MaxTry, m_FlashTimeout);
}

// The cancel request, seen at the start of a poll, ends the phase.
bool CTorvi::Cancelled()
{
    if (!m_Cancel)
        return false;
    ErrorText(ViewText("Cancel !"));
    m_LinkEnd = LinkEnd::Cancelled;
    return true;
}

// A line that hung up cannot come back under this handle: the phase ends.
bool CTorvi::LineGone()
{
    if (!Serial.LineGone())
        return false;
    m_LinkEnd = LinkEnd::LineGone;
    return true;
}

// The end frame closes the transfer. The boot loader takes it without a
// reply; a reply means that it did not take it, as it answers "CK" to a
// frame that a flipped bit damaged: it goes out again, within the run's
// tries. A frame cut short by a lost byte gets no reply either, so silence
// is all the link can tell; only the application, once it runs, can show
// that it was taken. A cancel request stops it from going out again; once
// it is out, the wait for its reply runs to its end.
bool CTorvi::SendEndFrame(CLinkReplies& replies)
{
    // The replies it got, by kind: "CK", "ER", and any other.
    unsigned damaged = 0, refused = 0, other = 0;
    for (unsigned attempt = 0; attempt < m_MaxTry; ++attempt) {
        if (attempt > 0) {
            if (Cancelled())
                return PageFailed(PageReply::Cancelled);
            TimeWait(TRY_PAUSE_MS);
        }
        // A line that hangs up while the frame drains has not sent it.
        if (!WriteEndFrame()) {
            LineGone();
            return PageFailed(PageReply::None);
        }
        replies.Forget();
        replies.m_AfterEndFrame = true;
        replies.m_ReadAfterEndFrameLength = 0;
        PageReply reply = AwaitEndFrameReply(replies);
        if (reply == PageReply::None) {
            memcpy(m_ReadAfterEndFrame, replies.m_ReadAfterEndFrame,
                   replies.m_ReadAfterEndFrameLength);
            m_ReadAfterEndFrameLength = replies.m_ReadAfterEndFrameLength;
            MessageText(ViewText(""));
            SuccessText(ViewText("All Pages flashed !!"));
            // With a boot check, only the application heard is ready to start.
            if (!m_BootCheck.Set())
                AnnounceReady();
            Progress(100);
            return true;
        }
        if (reply == PageReply::Checksum)
            ++damaged;
        else if (reply == PageReply::Error)
            ++refused;
        else
            ++other;
    }
    PageFailed(PageReply::None);
    char reason[REASON_TEXT_SIZE];
    snprintf(reason, sizeof reason,
             "The device rejected the end frame %u times (\"CK\" %u, \"ER\" %u, another reply "
             "%u), so it stays in its boot loader: \"CK\" is a frame that the line damaged, "
             "\"ER\" one that the device refused, another reply a device still busy with a page. "
             "Check the cable and flash again.",
             damaged + refused + other, damaged, refused, other);
    ReasonText(reason);
    return false;
}

bool CTorvi::WriteEndFrame()
{
    unsigned char frame[FRAME_SIZE];
    memset(frame, 0xFF, sizeof frame);
    Serial.DiscardInput();
    int written = Serial.Write((char*)frame, FRAME_SIZE);
    Serial.ClearBuffer();
    return written == int(FRAME_SIZE) && Serial.Drain();
}

// Listens after the end frame for as long as a reply to a frame could still
// come: the ledger's bound for this device, and a reply's time on the wire
// at least, never longer than the wait for a page's owed replies. Any reply
// counts: it answers the end frame, or shows a device still busy with an
// earlier frame, which may have dropped the end frame. A line that hangs up
// meanwhile can answer nothing more: that is silence too.
CTorvi::PageReply CTorvi::AwaitEndFrameReply(CLinkReplies& replies)
{
    unsigned endFrame = m_EndPage + 1;
    double start = MonotonicSeconds();
    replies.m_Ledger.Wrote(endFrame, start);
    double wait = replies.m_Ledger.Bound();
    if (wait < REPLY_WIRE_S)
        wait = REPLY_WIRE_S;
    if (wait > LateRepliesWait())
        wait = LateRepliesWait();
    for (;;) {
        double now = MonotonicSeconds();
        PageReply reply = PollReply(replies, endFrame);
        if (reply == PageReply::LineGone)
            return PageReply::None;
        if (reply != PageReply::None)
            return reply;
        if (now - start > wait)
            return PageReply::None;
    }
}

void CTorvi::AnnounceReady()
{
    MessageText(ViewText(""));
    SuccessText(ViewText("TORVI ready to start !!"));
}

void CTorvi::CLinkReplies::KeepAfterEndFrame(const char* bytes, int count)
{
    for (int i = 0; m_AfterEndFrame && i < count; ++i)
        if (m_ReadAfterEndFrameLength < sizeof m_ReadAfterEndFrame)
            m_ReadAfterEndFrame[m_ReadAfterEndFrameLength++] = bytes[i];
}

// Recognised once, a reply's letters cannot begin the next one.
CTorvi::PageReply CTorvi::CLinkReplies::Recognise(char byte)
{
    m_Last[0] = m_Last[1];
    m_Last[1] = byte;
    PageReply reply = PageReply::None;
    if (m_Last[0] == 'O' && m_Last[1] == 'K')
        reply = PageReply::Accepted;
    else if (m_Last[0] == 'C' && m_Last[1] == 'K')
        reply = PageReply::Checksum;
    else if (m_Last[0] == 'E' && m_Last[1] == 'R')
        reply = PageReply::Error;
    if (reply != PageReply::None)
        Forget();
    return reply;
}

void CTorvi::CLinkReplies::Forget()
{
    m_Last[0] = m_Last[1] = '\0';
}
