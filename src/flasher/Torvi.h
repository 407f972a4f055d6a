// The flasher: settings, program image and the operations of a flashing run.
// It reports only through the view callbacks below, which a front end
// overrides; the pause TimeWait has no default.
#ifndef TORVI_H
#define TORVI_H

#include <cstdio>

#include "flasher/BootCheck.h"
#include "flasher/FirmwareImage.h"
#include "flasher/LinkTimings.h"
#include "flasher/ReplyLedger.h"
#include "flasher/SettingsFile.h"
#include "flasher/TextFile.h"
#include "serial/PosixSerial.h"

// How a run of Programm ended; NotRun before the first.
enum class RunOutcome {
    NotRun,
    Flashed,        // every page accepted, the end frame written (and the application heard)
    PortNotOpened,  // the open phase failed
    ImageRefused,   // the HEX file could not be loaded
    NoConnect,      // the boot loader did not answer within the connect time
    PageFailed,     // a page was not accepted within its tries
    LineGone,       // the line hung up: the adapter was unplugged or the server went away
    Cancelled,      // the cancel request ended the run
    NoBoot,         // the boot check did not hear the application after the end frame
};

// How one try of a page frame ended: the reply the device gave, or none.
enum class PageTry { Accepted, Checksum, Rejected, NoReply };

class CTorvi {
public:
    CTorvi();
    virtual ~CTorvi();

    virtual void Status(char* text) { (void)text; }
    virtual void MessageText(char* text) { (void)text; }
    virtual void WarningText(char* text) { (void)text; }
    virtual void SuccessText(char* text) { (void)text; }
    virtual void ErrorText(char* text) { (void)text; }
    virtual void Progress(unsigned int value) { (void)value; }
    virtual void ViewUpdate() {}
    virtual void TimeWait(unsigned int milliseconds) = 0;
    // Why the step just reported by ErrorText failed, and what to do, as one
    // line; called only when there is more to say than the error text.
    virtual void ReasonText(char* text) { (void)text; }
    // The flash phase as values, for front ends that count rather than
    // print: page `page` of the range up to `lastPage` is about to be sent,
    // and one try of it ended with `result`.
    virtual void PageBegun(unsigned page, unsigned lastPage)
    {
        (void)page;
        (void)lastPage;
    }
    virtual void PageTried(unsigned page, PageTry result)
    {
        (void)page;
        (void)result;
    }
    // The boot loader has answered the connect request: a front end may
    // make the image ready for this device now, before the first page frame
    // (the station writes the board's serial number into m_RAM here). False
    // ends the run before any page frame, as cancelled.
    virtual bool Connected() { return true; }
    // The HEX file has set the `count` bytes at `address` (one call for each
    // run of bytes that its records set): for front ends that must know
    // which bytes the file holds.
    virtual void DataLoaded(unsigned address, unsigned count)
    {
        (void)address;
        (void)count;
    }

    // Reads the settings file m_IniFile into the HEX path, the device and
    // the timings; false when there is none.
    bool InitCTorvi();
    bool Init();
    bool PortScan(char* found, unsigned short number, unsigned short kind);
    bool Connect();
    // Loads the firmware file m_HexFile into the image: Intel HEX,
    // Motorola S-records or an ELF file for the AVR, as its first bytes tell.
    bool BuildRAM();
    // As BuildRAM, from `file`, an open handle on what m_HexFile names (the
    // texts name m_HexFile); the file is closed.
    bool BuildRAMFrom(FILE* file);
    // The image of a run: BuildRAM, unless a front end has one already.
    virtual bool LoadImage() { return BuildRAM(); }
    bool SendPage();
    // Throws away the input not read, writes the end frame (67 bytes 0xFF)
    // and waits until it has left for the line; true when it was written
    // whole and drained.
    bool WriteEndFrame();
    // After the end frame, with m_BootCheck set: listens for the
    // application's text, and sends the end frame once more when it does
    // not come. True when it came or no check was asked for.
    bool CheckBoot();
    void Programm();
    unsigned int CRC16(unsigned int crc, unsigned char data);

    // ReadLine (flasher/TextFile.h): one line, line feed included, into
    // `line`, which must hold LINE_BUFFER_SIZE bytes.
    int readLine(char* line, FILE* file);

    bool m_Cancel;
    char m_Port[PORT_NAME_SIZE];
    char m_HexFile[PATH_SIZE];
    char m_IniFile[PATH_SIZE];
    unsigned int m_FlashTimeout;
    unsigned int m_ConnectTimeout;
    unsigned int m_MaxTry;
    unsigned int m_StartPage;
    unsigned int m_EndPage;
    unsigned char m_RAM[IMAGE_SIZE];
    // The boot check that a run makes after the end frame (none by default),
    // and what it heard: the first bytes the application wrote, NUL bytes
    // left out.
    CBootCheck m_BootCheck;
    BootHeard m_Boot;
    char m_BootText[BOOT_TEXT_SIZE];
    // How the last run of Programm ended: the program's exit status and
    // every front end's outcome read it.
    RunOutcome m_Outcome;
    // Whether the last run of Programm opened its port and loaded its HEX
    // file: only then are the settings worth keeping for the next run.
    bool m_ParametersChecked;

private:
    // A page reply, or why none came. Earlier: a reply that answers a frame
    // of an earlier page.
    enum class PageReply { Accepted, Checksum, Error, None, Earlier, Cancelled, LineGone };
    // Why the link ended a phase early, when it did.
    enum class LinkEnd { Normally, Cancelled, LineGone };

    // The page replies of a transfer as they arrive, byte by byte, and
    // which frame each answers.
    struct CLinkReplies {
        PageReply Recognise(char byte);
        // Input was thrown away: no letter read so far begins a reply.
        void Forget();

        // Keeps what the wait after the end frame reads: an application that
        // started at once may already be speaking, and the boot check must
        // hear that too.
        void KeepAfterEndFrame(const char* bytes, int count);

        CReplyLedger m_Ledger;
        char m_Last[2] = {};
        // Bytes that can be no letter of a reply: garbled on the way, as at
        // another line speed.
        unsigned long m_Garbled = 0;
        bool m_AfterEndFrame = false;
        char m_ReadAfterEndFrame[BOOT_TEXT_SIZE] = {};
        unsigned m_ReadAfterEndFrameLength = 0;
        // A reply during the page's tries answered a frame of an earlier
        // page: it came later than that frame's reply wait.
        bool m_SetAside = false;
    };

    // The rejections of one page's tries, by kind, and the kind to name.
    struct CPageTries {
        enum Kind { Checksum, Error, Silence };
        void Count(PageReply reply);

        unsigned m_Count[3] = {};
        unsigned m_Tries = 0;
        Kind m_Most = Silence;
    };

    RunOutcome RunPhases();
    RunOutcome LinkFailure(RunOutcome otherwise) const;
    void NameOtherReaders();
    CSettings Settings() const;
    void WriteSettings();
    // Takes over the image and page range of `load` and reports it: the
    // bytes the file set, then the result.
    bool TakeImage(const CFirmwareLoad& load);
    void BuildFrame(unsigned page, unsigned char* frame);
    bool SendPages(CLinkReplies& replies);
    bool PageFailed(PageReply reply);
    void NameRefusal(unsigned page, const CPageTries& tries);
    void HintAtGarbledReplies(unsigned page, unsigned long garbled);
    PageReply SendPageFrame(unsigned page, const unsigned char* frame, CLinkReplies& replies,
                            CPageTries& tries);
    PageReply TryPageFrame(unsigned page, const unsigned char* frame, CLinkReplies& replies);
    PageReply AwaitReply(CLinkReplies& replies, unsigned page, unsigned seconds);
    PageReply AwaitEarlierReplies(CLinkReplies& replies, unsigned page);
    long long LateRepliesWait() const;
    PageReply PollReply(CLinkReplies& replies, unsigned page);
    bool Cancelled();
    bool LineGone();
    // The connect time ran out with `received` bytes read: a hint when the
    // line's speed may be wrong.
    void HintAtLineSpeed(unsigned long received);
    bool SendEndFrame(CLinkReplies& replies);
    PageReply AwaitEndFrameReply(CLinkReplies& replies);
    void AnnounceReady();
    // How a listen of the boot check ended; Ended: cancelled or a line gone.
    enum class BootEnd { Heard, NotHeard, NoSpeed, Ended };
    class CGreeting;
    BootEnd ListenForBoot(CGreeting& greeting);
    bool SetBootSpeed(unsigned baud);
    void BootFailed(BootEnd end);

    LinkEnd m_LinkEnd = LinkEnd::Normally;
    // What was read after the end frame that the device took, for the boot
    // check: the application's first bytes, when it speaks at once.
    char m_ReadAfterEndFrame[BOOT_TEXT_SIZE] = {};
    unsigned m_ReadAfterEndFrameLength = 0;

    // The lines of the settings file as InitCTorvi read them. A line whose
    // field still holds what it gave is written back as it was read.
    CSettingsLines m_SettingsRead;
};

// The program's one serial port.
extern CPosixSerial Serial;

#endif
