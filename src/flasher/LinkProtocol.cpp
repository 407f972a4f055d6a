// The host's side of the boot loader link: wake the boot loader, then send
// the image as CRC-16 page frames with tries, and close with the end frame.
#include <cstring>

#include "flasher/Torvi.h"
#include "flasher/ViewText.h"
#include "serial/LineTime.h"

namespace {

constexpr unsigned FRAME_SIZE = 1 + PAGE_SIZE + 2;
constexpr unsigned IDENTIFICATION_READ = 10;
constexpr unsigned IDENTIFICATION_LENGTH = 5;
// What one poll reads, behind the last bytes of the polls before it that
// could still be the start of the identification text.
constexpr unsigned IDENTIFICATION_SIZE = IDENTIFICATION_LENGTH - 1 + IDENTIFICATION_READ;
constexpr unsigned REPLY_READ = 2;
constexpr unsigned CONNECT_PAUSE_MS = 100;
constexpr unsigned TRY_PAUSE_MS = 350;
constexpr unsigned REPLY_READ_TIMEOUT_MS = 100;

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
    return false;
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
    return SendPages() && SendEndFrame();
}

// Every frame of a page carries the same bytes, so any reply that answers
// one of them accepts or rejects the page. Before a page begins, and before
// the end frame, the replies that earlier frames may still get are awaited
// (see ReplyLedger.h for how long), so that none of them is taken later for
// another page's.
bool CTorvi::SendPages()
{
    unsigned char frame[FRAME_SIZE];
    CLinkReplies replies;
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
        reply = SendPageFrame(page, frame, replies);
        if (reply != PageReply::Accepted) {
            PageFailed(reply);
            if (reply != PageReply::Cancelled && replies.m_SetAside)
                ReasonText(ViewText(
                    "The device answered later than the reply wait allows: a reply to an earlier "
                    "page's frame came during this page's tries, so no \"OK\" could be taken for "
                    "this page for sure. Raise the reply wait (line 4 of TorviFl.ini; "
                    "torvi-station: --reply-timeout)."));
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
                                        CLinkReplies& replies)
{
    if (replies.m_Ledger.Empty())
        Serial.DiscardInput();
    PageReply reply = PageReply::None;
    for (unsigned attempt = 0; attempt < m_MaxTry; ++attempt) {
        reply = TryPageFrame(page, frame, replies);
        if (reply == PageReply::Accepted || reply == PageReply::Cancelled ||
            reply == PageReply::LineGone)
            break;
    }
    return reply;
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
    PageReply taken = PageReply::None;
    for (int i = 0; i < count; ++i) {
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
    long long longest = 2 * (long long)m_MaxTry * ((long long)m_FlashTimeout + 2) + 1;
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

// The end frame closes the transfer; the boot loader does not answer it,
// so only the write tells whether it went out whole: a device that never
// got it stays in its boot loader.
bool CTorvi::SendEndFrame()
{
    // A line that hangs up while the frame drains has not sent it.
    if (!WriteEndFrame()) {
        LineGone();
        return PageFailed(PageReply::None);
    }
    MessageText(ViewText(""));
    SuccessText(ViewText("All Pages flashed !!"));
    // With a boot check, only the application heard is ready to start.
    if (!m_BootCheck.Set())
        AnnounceReady();
    Progress(100);
    return true;
}

void CTorvi::AnnounceReady()
{
    MessageText(ViewText(""));
    SuccessText(ViewText("TORVI ready to start !!"));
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
        m_Last[0] = m_Last[1] = '\0';
    return reply;
}
