#include "station/StationTorvi.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "station/UsbIdentity.h"

namespace {

// Appends `text` to `buffer` behind a "; ", with line feeds as blanks: a
// reason is one line.
void AppendPart(char* buffer, size_t size, const char* text)
{
    size_t length = strnlen(buffer, size - 1);
    if (text[0] == '\0')
        return;
    if (length > 0 && length + 2 < size) {
        buffer[length++] = ';';
        buffer[length++] = ' ';
    }
    for (const char* at = text; *at != '\0' && length + 1 < size; ++at)
        buffer[length++] = (*at == '\n' || *at == '\r') ? ' ' : *at;
    // A text that ended in a line feed leaves no blank at the end.
    while (length > 0 && buffer[length - 1] == ' ')
        --length;
    buffer[length] = '\0';
}

}  // namespace

bool CStationTorvi::CheckImage()
{
    m_Cause[0] = '\0';
    return BuildRAM();
}

void CStationTorvi::RunWorker(int eventFd, volatile sig_atomic_t* cancel,
                              volatile sig_atomic_t* answer)
{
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

void CStationTorvi::SendResult()
{
    char reason[EVENT_TEXT_SIZE] = {};
    if (m_Outcome != RunOutcome::Flashed) {
        snprintf(reason, sizeof reason, "%s", m_LastStatus);
        AppendPart(reason, sizeof reason, m_Cause);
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
    AppendPart(m_Cause, sizeof m_Cause, text);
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

void CStationTorvi::TimeWait(unsigned int milliseconds)
{
    TakeCancel();
    usleep(milliseconds * 1000);
    TakeCancel();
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
