// The flasher: settings, program image and the operations of a flashing run.
// It reports only through the view callbacks below, which a front end
// overrides; the pause TimeWait has no default.
#ifndef TORVI_H
#define TORVI_H

#include <cstdio>

#include "flasher/BootCheck.h"
#include "flasher/LinkTimings.h"
#include "flasher/ReplyLedger.h"
#include "serial/PosixSerial.h"

// Size of the line buffer that readLine fills, terminating NUL included.
constexpr unsigned LINE_BUFFER_SIZE = 1024;
constexpr unsigned PORT_NAME_SIZE = 255;
constexpr unsigned PATH_SIZE = 1024;
constexpr unsigned PAGE_COUNT = 144;
constexpr unsigned IMAGE_SIZE = PAGE_SIZE * PAGE_COUNT;
constexpr unsigned LAST_PAGE = PAGE_COUNT - 1;
// Room for a one-line reason around a whole path.
constexpr unsigned REASON_TEXT_SIZE = PATH_SIZE + 256;
// The settings file's lines: HEX path, device, three timings.
constexpr unsigned SETTINGS_LINES = 5;

// readLine results.
constexpr int LINE_READ = 1;
constexpr int LINE_END_OF_INPUT = -1;
constexpr int LINE_TOO_LONG = 0;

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
    // A data record of the HEX file has set `count` bytes at `address`: for
    // front ends that must know which bytes the file holds.
    virtual void DataLoaded(unsigned address, unsigned count)
    {
        (void)address;
        (void)count;
    }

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

    // Reads one line, line feed included, into `line`, which must hold
    // LINE_BUFFER_SIZE bytes. LINE_READ: a whole line and a NUL are stored.
    // LINE_END_OF_INPUT: the input ended before a line feed. LINE_TOO_LONG:
    // the line did not fit; it has been consumed through its line feed and
    // `line` holds only its first LINE_BUFFER_SIZE - 2 characters and a NUL
    // (no line feed), so that a caller can refuse it rather than take a
    // piece of it as data.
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
    void WriteSettings();
    bool UnreadableSetting(char* why, size_t size) const;
    bool ReplaceSettings(char* why, size_t size);
    void PrintSettings(FILE* file);
    void PrintSettingsLine(unsigned number, FILE* file);
    bool ReadSettingsLine(unsigned number, const char* line);
    bool TakeTiming(unsigned number, const char* line);
    bool KeptAsRead(unsigned number) const;
    bool LineHoldsField(unsigned number, const char* line) const;
    void BeginImage();
    // The record that ends a file of records, as a reason names it.
    struct CEndRecord {
        const char* name;
        const char* text;
    };
    static const CEndRecord HEX_END_RECORD;

    bool ReadImage(FILE* file);
    bool ReadHexImage(FILE* file);
    bool ReadSRecordImage(FILE* file);
    bool ReadElfImage(FILE* file);
    void PlaceData(unsigned address, const unsigned char* bytes, unsigned count);
    // The load succeeded: closes the file and says so.
    bool Loaded(FILE* file);
    bool LoadFailure(FILE* file, const char* text, const char* reason = nullptr);
    bool FirstLineFailure(FILE* file, const char* text, const char* reason);
    bool EndOfInputFailure(FILE* file, const CEndRecord& end);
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

    // The lines of the settings file as InitCTorvi read them, line end
    // included; empty where a line gave its field no value. A line whose
    // field still holds what it gave is written back as it was read.
    char m_SettingsRead[SETTINGS_LINES][LINE_BUFFER_SIZE];
};

// The program's one serial port.
extern CPosixSerial Serial;

#endif
