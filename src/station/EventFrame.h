// The events a worker sends the station about its one device, and their
// frames on the worker's pipe. A frame is a 4-byte header (the mark byte
// EVENT_MARK, the kind, the payload length in two bytes, high byte first)
// and its payload; a payload is a sequence of fields, each a 4-byte number
// (high byte first) or a text (its length in two bytes, then its bytes).
// A frame is at most EVENT_FRAME_SIZE bytes, so that one write on a pipe
// puts it there whole.
#ifndef TORVI_STATION_EVENT_FRAME_H
#define TORVI_STATION_EVENT_FRAME_H

#include <cstddef>

constexpr unsigned char EVENT_MARK = 0xE7;
constexpr unsigned EVENT_HEADER_SIZE = 4;
constexpr unsigned EVENT_FRAME_SIZE = 4096;
constexpr unsigned EVENT_PAYLOAD_SIZE = EVENT_FRAME_SIZE - EVENT_HEADER_SIZE;
// The longest text field, so that every text of one event fits a frame.
constexpr unsigned EVENT_TEXT_SIZE = 2048;

enum class EventKind : unsigned char {
    Started = 1,  // number: the worker's process id
    Identity,     // texts: the USB vendor id, model id and serial number
    Status,       // text: the flasher's status line
    Page,         // numbers: the page about to be sent, the last page
    Try,          // numbers: the page, the PageTry of one try
    Result,       // numbers: RunOutcome, pages, tries, c, v, t; text: reason
    // Only from a worker that shows its run as the console does (a view's
    // one device, CRunSettings::viewText):
    ViewText,     // number: ViewTextKind; text: the flasher's text
    Progress,     // number: the percent of the flasher's progress
    PortFailure,  // number: 1 when the same text came before; texts: text, reason
    Checked,      // number: 1 when the run opened its port and loaded its file
    // From every worker, before its result:
    Boot,  // number: BootHeard; text: the first bytes the application wrote
    // Only from a worker whose board gets a serial number: the boot loader
    // has answered, and the worker waits for the number (NumberAnswer).
    Connected,
};

// The station's answer to a Connected event, on the worker's number socket:
// a byte, 1 when the board got a number, and the number in eight bytes,
// high byte first.
constexpr unsigned NUMBER_ANSWER_SIZE = 9;
void WriteNumberAnswer(unsigned char* bytes, bool given, unsigned long long number);
// False when the answer gives no number.
bool ReadNumberAnswer(const unsigned char* bytes, unsigned long long& number);

// Which view callback of the flasher a ViewText event stands for.
enum class ViewTextKind : unsigned char { Message = 1, Warning, Success, Error, Reason };

// One decoded event: its kind and fields, in the order of the frame.
struct CEvent {
    static constexpr unsigned MAX_NUMBERS = 6;
    static constexpr unsigned MAX_TEXTS = 3;

    EventKind kind = EventKind::Started;
    unsigned long numbers[MAX_NUMBERS] = {};
    unsigned numberCount = 0;
    // NUL-terminated; a text holds no NUL byte.
    char texts[MAX_TEXTS][EVENT_TEXT_SIZE] = {};
    unsigned textCount = 0;
};

// Builds one frame in a fixed buffer. A field that does not fit makes the
// frame invalid: Size() is 0 then, and nothing of it must be sent.
class CEventWriter {
public:
    explicit CEventWriter(EventKind kind);
    void Number(unsigned long value);
    // A text longer than EVENT_TEXT_SIZE - 1 bytes is cut there; a NUL ends it.
    void Text(const char* text);
    const unsigned char* Bytes() const { return m_Frame; }
    size_t Size() const;

private:
    bool Room(size_t bytes);

    unsigned char m_Frame[EVENT_FRAME_SIZE];
    size_t m_Length = EVENT_HEADER_SIZE;
    bool m_Valid = true;
};

// Reads frames out of one worker's stream as its bytes arrive, in any
// pieces. The first bytes that are no valid frame end the stream: it is
// then Broken() and Why() says what was wrong; nothing after them is read.
class CEventDecoder {
public:
    enum class Step { Event, NeedMore, Broken };

    // Appends what arrived; fails (Broken) when more came than a frame can
    // hold and no frame was taken out.
    Step Feed(const unsigned char* bytes, size_t count);
    // Takes out the next whole frame into `event`.
    Step Next(CEvent& event);
    // Whether bytes of an unfinished frame are left: a stream that ends
    // now ends in the middle of an event.
    bool InFrame() const { return m_Length > 0; }
    bool Broken() const { return m_Why[0] != '\0'; }
    const char* Why() const { return m_Why; }

private:
    Step Fail(const char* why);
    bool Decode(EventKind kind, const unsigned char* payload, size_t size, CEvent& event);

    unsigned char m_Buffer[2 * EVENT_FRAME_SIZE];
    size_t m_Length = 0;
    char m_Why[128] = {};
};

#endif
