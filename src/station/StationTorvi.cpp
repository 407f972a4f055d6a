#include "station/StationTorvi.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "flasher/TextFile.h"
#include "serial/LineTime.h"
#include "station/Sha256.h"
#include "station/UsbIdentity.h"

namespace {

// Far above the largest HEX file that fills the device's image.
constexpr unsigned MAX_HEX_FILE_BYTES = 64u << 20;
// How long a pause goes at most without a look at the cancel request.
constexpr long long CANCEL_LOOK_MS = 20;

// Between the causes as they are gathered: no text holds it.
constexpr char CAUSE_MARK = '\x1f';

// Appends `text` to `buffer` behind `separator` ("; " or CAUSE_MARK), with
// line feeds and marks as blanks: a reason is one line.
void AppendPart(char* buffer, size_t size, const char* text, const char* separator = "; ")
{
    size_t length = strnlen(buffer, size - 1);
    if (text[0] == '\0')
        return;
    size_t marks = strlen(separator);
    if (length > 0 && length + marks < size) {
        memcpy(buffer + length, separator, marks);
        length += marks;
    }
    for (const char* at = text; *at != '\0' && length + 1 < size; ++at)
        buffer[length++] = (*at == '\n' || *at == '\r' || *at == CAUSE_MARK) ? ' ' : *at;
    // A text that ended in a line feed leaves no blank at the end.
    while (length > 0 && buffer[length - 1] == ' ')
        --length;
    buffer[length] = '\0';
}

// The first two words of a text, which name what it says.
std::string Opening(const char* text)
{
    std::string words(text);
    size_t first = words.find(' ');
    size_t second = first == std::string::npos ? first : words.find(' ', first + 1);
    return words.substr(0, second);
}

// `reason` and behind it each cause of `causes` (parts between CAUSE_MARKs)
// that says something new: none twice, none that opens as the reason's
// first text does ("TORVI dead ?!?! ..." and "TORVI dead --> ...").
void AppendCauses(char* reason, size_t size, const char* causes)
{
    std::string opening = Opening(reason);
    std::string all(causes);
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find(CAUSE_MARK, at);
        if (end == std::string::npos)
            end = all.size();
        std::string part = all.substr(at, end - at);
        at = end + 1;
        if (part.empty() || strstr(reason, part.c_str()) ||
            (!opening.empty() && Opening(part.c_str()) == opening))
            continue;
        AppendPart(reason, size, part.c_str());
    }
}

}  // namespace

bool CStationTorvi::PinImage(CHexFile& hex, CDeviceImage& image)
{
    m_Cause[0] = '\0';
    memset(m_Held, 0, sizeof m_Held);
    if (!AbsoluteName(m_HexFile, hex.path, sizeof hex.path)) {
        AddCause("the HEX file's absolute name is too long");
        return false;
    }
    char reason[REASON_TEXT_SIZE] = {};
    FILE* file = m_HexFile[0] == '\0' ? nullptr : OpenTextFile(m_HexFile, reason, sizeof reason);
    if (!file)
        return BuildRAM();  // the loader's own words for a file it cannot open
    std::string bytes;
    if (!ReadWhole(file, bytes))
        return false;
    CSha256 digest;
    digest.Add((const unsigned char*)bytes.data(), bytes.size());
    digest.Finish(hex.sha256);
    FILE* memory = fmemopen(&bytes[0], bytes.size(), "r");
    if (!memory) {
        AddCause(strerror(errno));
        return false;
    }
    if (!BuildRAMFrom(memory))
        return false;
    memcpy(image.bytes, m_RAM, sizeof image.bytes);
    image.startPage = m_StartPage;
    image.endPage = m_EndPage;
    return true;
}

// The whole file, within a bound far above what a HEX file of this device
// can need; the file is closed.
bool CStationTorvi::ReadWhole(FILE* file, std::string& bytes)
{
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.append(buffer, count);
        if (bytes.size() > MAX_HEX_FILE_BYTES) {
            fclose(file);
            char text[REASON_TEXT_SIZE];
            snprintf(text, sizeof text, "%s is larger than %u MiB", m_HexFile,
                     MAX_HEX_FILE_BYTES >> 20);
            AddCause(text);
            return false;
        }
    }
    int error = ferror(file) ? errno : 0;
    fclose(file);
    if (error != 0) {
        char text[REASON_TEXT_SIZE];
        snprintf(text, sizeof text, "%s cannot be read: %s", m_HexFile, strerror(error));
        AddCause(text);
        return false;
    }
    return true;
}

void CStationTorvi::DataLoaded(unsigned address, unsigned count)
{
    for (unsigned at = address; at < address + count && at < IMAGE_SIZE; ++at)
        m_Held[at] = true;
}

// A worker's image is the station's, pinned: the file is not read again.
bool CStationTorvi::LoadImage()
{
    if (!m_Image)
        return BuildRAM();
    memcpy(m_RAM, m_Image->bytes, sizeof m_RAM);
    m_StartPage = m_Image->startPage;
    m_EndPage = m_Image->endPage;
    return true;
}

void CStationTorvi::NumberAtConnect(const CSerialPlace* place, int numberFd)
{
    m_NumberPlace = place;
    m_NumberFd = numberFd;
}

// A board gets its number only once its boot loader has answered: the
// station takes it from the store, and it goes into this run's image
// before the first page frame. Without one, no page is sent.
bool CStationTorvi::Connected()
{
    if (!m_NumberPlace)
        return true;
    Send(CEventWriter(EventKind::Connected));
    unsigned long long number = 0;
    if (!AwaitNumber(number))
        return false;
    PlaceSerial(*m_NumberPlace, number, m_RAM);
    return true;
}

// The station's answer, or a cancel request (SIGTERM, blocked between the
// look at its flag and the wait, so that none is missed), or the station's
// end.
bool CStationTorvi::AwaitNumber(unsigned long long& number)
{
    sigset_t wake, before;
    sigemptyset(&wake);
    sigaddset(&wake, SIGTERM);
    sigprocmask(SIG_BLOCK, &wake, &before);
    unsigned char answer[NUMBER_ANSWER_SIZE];
    size_t got = 0;
    while (got < sizeof answer && !(m_CancelRequest && *m_CancelRequest)) {
        struct pollfd wait = {m_NumberFd, POLLIN, 0};
        if (ppoll(&wait, 1, nullptr, &before) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        ssize_t count = read(m_NumberFd, answer + got, sizeof answer - got);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        got += size_t(count);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    TakeCancel();
    return got == sizeof answer && ReadNumberAnswer(answer, number);
}

const char* CStationTorvi::Reason()
{
    m_Reason[0] = '\0';
    AppendCauses(m_Reason, sizeof m_Reason, m_Cause);
    return m_Reason;
}

void CStationTorvi::RunWorker(const CDeviceImage* image, int eventFd, volatile sig_atomic_t* cancel,
                              volatile sig_atomic_t* answer)
{
    m_Image = image;
    m_EventFd = eventFd;
    m_CancelRequest = cancel;
    m_Answer = answer;
    m_Cause[0] = '\0';
    Serial.SetFailureHandler(this);

    CEventWriter started(EventKind::Started);
    started.Number((unsigned long)getpid());
    Send(started);
    SendIdentity();
    Programm();
    if (m_Answer)
        SendNumber(EventKind::Checked, m_ParametersChecked ? 1 : 0);
    SendBoot();
    SendResult();
}

void CStationTorvi::Send(const CEventWriter& event)
{
    size_t size = event.Size();
    const unsigned char* bytes = event.Bytes();
    // A frame fits in the pipe's atomic write size: it goes whole or not.
    while (m_EventFd >= 0 && size > 0) {
        ssize_t written = write(m_EventFd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= size_t(written);
    }
}

void CStationTorvi::SendIdentity()
{
    CUsbIdentity usb;
    if (!ReadUsbIdentity(m_Port, usb))
        return;
    CEventWriter identity(EventKind::Identity);
    identity.Text(usb.vendor);
    identity.Text(usb.model);
    identity.Text(usb.serial);
    Send(identity);
}

void CStationTorvi::SendBoot()
{
    CEventWriter boot(EventKind::Boot);
    boot.Number((unsigned long)m_Boot);
    boot.Text(m_BootText);
    Send(boot);
}

void CStationTorvi::SendResult()
{
    char reason[EVENT_TEXT_SIZE] = {};
    if (m_Outcome != RunOutcome::Flashed) {
        snprintf(reason, sizeof reason, "%s", m_LastStatus);
        AppendCauses(reason, sizeof reason, m_Cause);
    }
    CEventWriter result(EventKind::Result);
    result.Number((unsigned long)m_Outcome);
    result.Number(m_Pages);
    result.Number(m_Tries);
    result.Number(m_Marks[(int)PageTry::Checksum]);
    result.Number(m_Marks[(int)PageTry::Rejected]);
    result.Number(m_Marks[(int)PageTry::NoReply]);
    result.Text(reason);
    Send(result);
}

void CStationTorvi::AddCause(const char* text)
{
    AppendPart(m_Cause, sizeof m_Cause, text, "\x1f");
}

// The cancel request of the signal handler becomes the flasher's own at its
// next callback; the flasher sees it at the start of its next poll.
void CStationTorvi::TakeCancel()
{
    if (m_CancelRequest && *m_CancelRequest)
        m_Cancel = true;
}

void CStationTorvi::Status(char* text)
{
    TakeCancel();
    snprintf(m_LastStatus, sizeof m_LastStatus, "%s", text);
    CEventWriter status(EventKind::Status);
    status.Text(text);
    Send(status);
}

void CStationTorvi::SendViewText(ViewTextKind kind, const char* text)
{
    if (!m_Answer)
        return;
    CEventWriter event(EventKind::ViewText);
    event.Number((unsigned long)kind);
    event.Text(text);
    Send(event);
}

void CStationTorvi::SendNumber(EventKind kind, unsigned long value)
{
    CEventWriter event(kind);
    event.Number(value);
    Send(event);
}

void CStationTorvi::MessageText(char* text)
{
    SendViewText(ViewTextKind::Message, text);
}

void CStationTorvi::WarningText(char* text)
{
    SendViewText(ViewTextKind::Warning, text);
}

void CStationTorvi::SuccessText(char* text)
{
    SendViewText(ViewTextKind::Success, text);
}

void CStationTorvi::ErrorText(char* text)
{
    SendViewText(ViewTextKind::Error, text);
    // Spaces around the console's texts are layout, not part of the cause.
    while (*text == ' ')
        ++text;
    AddCause(text);
}

void CStationTorvi::ReasonText(char* text)
{
    SendViewText(ViewTextKind::Reason, text);
    AddCause(text);
}

// A view's worker holds the run until the view has answered the failure, as
// a message box would hold it; after a cancel request it goes on at once.
void CStationTorvi::PortFailed(const char* text, const char* reason)
{
    AddCause(text);
    AddCause(reason);
    if (!m_Answer)
        return;
    SendPortFailure(text, reason, false);
    AwaitAnswer();
}

void CStationTorvi::PortFailedAgain(const char* text, const char* reason)
{
    if (m_Answer)
        SendPortFailure(text, reason, true);
}

void CStationTorvi::SendPortFailure(const char* text, const char* reason, bool again)
{
    CEventWriter event(EventKind::PortFailure);
    event.Number(again ? 1 : 0);
    event.Text(text);
    event.Text(reason);
    Send(event);
}

// The answer and the cancel request come as signals: they are blocked
// between the look at their flags and the wait, so that none is missed.
void CStationTorvi::AwaitAnswer()
{
    sigset_t wake, before;
    sigemptyset(&wake);
    sigaddset(&wake, SIGUSR1);
    sigaddset(&wake, SIGTERM);
    sigprocmask(SIG_BLOCK, &wake, &before);
    while (!*m_Answer && !(m_CancelRequest && *m_CancelRequest))
        sigsuspend(&before);
    *m_Answer = 0;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    TakeCancel();
}

void CStationTorvi::Progress(unsigned int value)
{
    if (m_Answer)
        SendNumber(EventKind::Progress, value);
    TakeCancel();
}

void CStationTorvi::ViewUpdate()
{
    TakeCancel();
}

// The pause runs on the line's clock, which a signal does not wake: it
// looks at the cancel request between slices of it, so that a cancel ends
// it within CANCEL_LOOK_MS.
void CStationTorvi::TimeWait(unsigned int milliseconds)
{
    TakeCancel();
    const long long deadline = MonotonicMilliseconds() + milliseconds;
    for (long long now = MonotonicMilliseconds(); !m_Cancel && now < deadline;
         now = MonotonicMilliseconds()) {
        SleepUntilMilliseconds(std::min(deadline, now + CANCEL_LOOK_MS));
        TakeCancel();
    }
}

void CStationTorvi::PageBegun(unsigned page, unsigned lastPage)
{
    CEventWriter event(EventKind::Page);
    event.Number(page);
    event.Number(lastPage);
    Send(event);
}

void CStationTorvi::PageTried(unsigned page, PageTry result)
{
    ++m_Tries;
    if (result == PageTry::Accepted)
        ++m_Pages;
    else
        ++m_Marks[(int)result];
    CEventWriter event(EventKind::Try);
    event.Number(page);
    event.Number((unsigned long)result);
    Send(event);
}
