// The boot check: the application that was flashed is heard to start, or
// the run fails. The boot loader does not answer the end frame, so a lost
// byte of it cannot be seen on the link: only the application can tell.
#include <cstring>

#include "flasher/Torvi.h"
#include "flasher/ViewText.h"
#include "serial/LineTime.h"
#include "serial/NetworkName.h"

namespace {

constexpr unsigned GREETING_READ = 64;

}  // namespace

const char* BootCode(BootHeard heard)
{
    switch (heard) {
    case BootHeard::Heard:
        return "heard";
    case BootHeard::NotHeard:
        return "not-heard";
    default:
        return "not-checked";
    }
}

// What the application writes, read by read: whether the expected text
// stands anywhere in it, however the reads cut it, and its first bytes.
class CTorvi::CGreeting {
public:
    explicit CGreeting(const char* expect) : m_Expect(expect), m_Length(strlen(expect)) {}

    void Took(const char* bytes, int count)
    {
        for (int i = 0; i < count; ++i)
            Take(bytes[i]);
    }
    bool Heard() const { return m_Heard; }
    const char* Text() const { return m_Text; }

private:
    void Take(char byte)
    {
        if (byte != '\0' && m_Kept + 1 < sizeof m_Text)
            m_Text[m_Kept++] = byte;
        if (m_Heard)
            return;
        // The last bytes, as long as the expected text, end in `byte`.
        if (m_Window == m_Length) {
            memmove(m_Last, m_Last + 1, m_Length - 1);
            --m_Window;
        }
        m_Last[m_Window++] = byte;
        m_Heard = m_Window == m_Length && memcmp(m_Last, m_Expect, m_Length) == 0;
    }

    const char* m_Expect;
    size_t m_Length;
    char m_Last[BOOT_EXPECT_SIZE] = {};
    size_t m_Window = 0;
    bool m_Heard = false;
    char m_Text[BOOT_TEXT_SIZE] = {};
    size_t m_Kept = 0;
};

// A lost byte of the end frame, the likeliest reason why the application
// is not heard, leaves the boot loader waiting for the rest of a frame: the
// end frame once more at the boot loader's speed completes one and ends
// the transfer. An application that did start gets it as 67 bytes 0xFF.
bool CTorvi::CheckBoot()
{
    if (!m_BootCheck.Set())
        return true;
    MessageText(ViewText("Boot check --> "));
    CGreeting greeting(m_BootCheck.expect);
    // What the wait after the end frame read at the boot loader's speed is
    // the application's first words, when it speaks at that speed.
    if (m_BootCheck.baud == BOOT_LOADER_BAUD)
        greeting.Took(m_ReadAfterEndFrame, int(m_ReadAfterEndFrameLength));
    BootEnd end = greeting.Heard() ? BootEnd::Heard : ListenForBoot(greeting);
    if (end == BootEnd::NotHeard) {
        WarningText(ViewText("e "));
        if (SetBootSpeed(BOOT_LOADER_BAUD) && WriteEndFrame())
            end = ListenForBoot(greeting);
        else
            end = LineGone() ? BootEnd::Ended : BootEnd::NotHeard;
    }
    if (end != BootEnd::NoSpeed)
        SetBootSpeed(BOOT_LOADER_BAUD);
    snprintf(m_BootText, sizeof m_BootText, "%s", greeting.Text());
    m_Boot = end == BootEnd::Heard ? BootHeard::Heard : BootHeard::NotHeard;
    if (end == BootEnd::Heard) {
        SuccessText(ViewText("started !"));
        AnnounceReady();
        return true;
    }
    BootFailed(end);
    return false;
}

// Listens at the boot speed for up to the boot wait, and ends as soon as
// the text has come.
CTorvi::BootEnd CTorvi::ListenForBoot(CGreeting& greeting)
{
    if (!SetBootSpeed(m_BootCheck.baud))
        return BootEnd::NoSpeed;
    long long deadline = MonotonicMilliseconds() + 1000LL * m_BootCheck.waitSeconds;
    do {
        if (Cancelled())
            return BootEnd::Ended;
        char bytes[GREETING_READ];
        int count = Serial.Read(bytes, sizeof bytes);
        if (LineGone())
            return BootEnd::Ended;
        greeting.Took(bytes, count);
        ViewUpdate();
        if (greeting.Heard())
            return BootEnd::Heard;
    } while (MonotonicMilliseconds() < deadline);
    return BootEnd::NotHeard;
}

bool CTorvi::SetBootSpeed(unsigned baud)
{
    return Serial.SetSpeed(baud);
}

// The texts of a boot check that did not hear the application; after a
// cancel request or with the line gone only the link's own.
void CTorvi::BootFailed(BootEnd end)
{
    if (end == BootEnd::Ended)
        return;
    char reason[BOOT_EXPECT_SIZE + 512];
    if (end == BootEnd::NoSpeed) {
        ErrorText(ViewText("No boot speed !"));
        NetworkName name;
        bool socket = ParseNetworkName(m_Port, name) == NameKind::Network &&
                      name.scheme == NetworkScheme::Raw;
        if (socket)
            snprintf(reason, sizeof reason,
                     "a socket:// line runs at the serial server's own speed, which the boot "
                     "loader's %u baud fixes: a boot baud of %u needs rfc2217://",
                     BOOT_LOADER_BAUD, m_BootCheck.baud);
        else
            snprintf(reason, sizeof reason,
                     "the line could not be set to %u baud for the boot check", m_BootCheck.baud);
        ReasonText(reason);
        return;
    }
    ErrorText(ViewText("Not heard !"));
    snprintf(reason, sizeof reason,
             "the application did not write \"%s\" within %u s of the end frame at %u baud, nor "
             "within %u s of the end frame sent again: it did not start, or it writes another "
             "text or at another speed",
             m_BootCheck.expect, m_BootCheck.waitSeconds, m_BootCheck.baud,
             m_BootCheck.waitSeconds);
    ReasonText(reason);
}
