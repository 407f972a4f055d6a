// libFuzzer target for the station's reading of a worker's event stream: a
// worker may crash in the middle of a write or be something else writing
// on its pipe, so whatever comes must decode without a crash, with every
// field in its fixed room, and a stream that breaks stays broken.
//
// Each input is used twice. As the stream itself, fed in pieces whose sizes
// the input's first byte sets. As a script: its bytes choose events (kind,
// numbers, texts) that the workers' writer frames; fed in pieces, the
// stream must give back exactly those events, in their order, each once.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzFiles.h"
#include "station/EventFrame.h"

namespace {

// The fields of each kind in their order, as the workers write them: N a
// number, T a text.
const char* FieldsOf(EventKind kind)
{
    const char* fields[] = {"N", "TTT", "T", "NN", "NN", "NNNNNNT"};
    return fields[(unsigned char)kind - (unsigned char)EventKind::Started];
}

void RequireSound(const CEvent& event)
{
    Require(event.numberCount <= CEvent::MAX_NUMBERS);
    Require(event.textCount <= CEvent::MAX_TEXTS);
    for (unsigned i = 0; i < CEvent::MAX_TEXTS; ++i)
        Require(memchr(event.texts[i], '\0', EVENT_TEXT_SIZE) != nullptr);
}

// Feeds `stream` in pieces of `piece` bytes and takes out every event after
// each piece, as the station does; returns the events until the stream ends
// or breaks.
std::vector<CEvent> Read(CEventDecoder& decoder, const unsigned char* stream, size_t size,
                         size_t piece)
{
    std::vector<CEvent> events;
    CEvent event;
    for (size_t at = 0; at < size && !decoder.Broken(); at += piece) {
        size_t count = at + piece < size ? piece : size - at;
        if (decoder.Feed(stream + at, count) == CEventDecoder::Step::Broken)
            break;
        CEventDecoder::Step step;
        while ((step = decoder.Next(event)) == CEventDecoder::Step::Event) {
            RequireSound(event);
            events.push_back(event);
        }
        Require(step == CEventDecoder::Step::NeedMore || decoder.Broken());
    }
    if (decoder.Broken()) {
        Require(decoder.Why()[0] != '\0');
        Require(decoder.Feed(stream, size > 0 ? 1 : 0) == CEventDecoder::Step::Broken);
        Require(decoder.Next(event) == CEventDecoder::Step::Broken);
    }
    return events;
}

// Takes bytes off the script; zeros once it is used up.
class Script {
public:
    Script(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool Done() const { return m_At >= m_Size; }
    unsigned char Byte() { return m_At < m_Size ? m_Data[m_At++] : 0; }
    unsigned long Number()
    {
        unsigned long value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Byte();
        return value;
    }
    // A text of up to 255 bytes from the script, or one at the longest a
    // field holds; a NUL in it ends it, as for the writer.
    void Text(std::vector<char>& text)
    {
        unsigned char length = Byte();
        size_t size = length == 255 ? EVENT_TEXT_SIZE + 10 : length;
        text.assign(size + 1, '\0');
        for (size_t i = 0; i < size; ++i)
            text[i] = char(length == 255 ? 'x' : Byte());
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

void AppendScriptedEvent(Script& script, std::vector<unsigned char>& stream,
                         std::vector<CEvent>& expected)
{
    EventKind kind = EventKind(script.Byte() % 6 + (unsigned char)EventKind::Started);
    CEventWriter writer(kind);
    CEvent event;
    event.kind = kind;
    std::vector<char> text;
    size_t needed = EVENT_HEADER_SIZE;
    for (const char* field = FieldsOf(kind); *field != '\0'; ++field) {
        if (*field == 'N') {
            unsigned long value = script.Number() & 0xFFFFFFFFUL;
            writer.Number(value);
            event.numbers[event.numberCount++] = value;
            needed += 4;
            continue;
        }
        script.Text(text);
        writer.Text(text.data());
        size_t length = strnlen(text.data(), EVENT_TEXT_SIZE - 1);
        memcpy(event.texts[event.textCount++], text.data(), length);
        needed += 2 + length;
    }
    // A frame that would not fit the pipe's atomic write is never sent.
    Require((writer.Size() == 0) == (needed > EVENT_FRAME_SIZE));
    if (writer.Size() == 0)
        return;
    Require(writer.Size() == needed);
    stream.insert(stream.end(), writer.Bytes(), writer.Bytes() + writer.Size());
    expected.push_back(event);
}

bool Same(const CEvent& a, const CEvent& b)
{
    return a.kind == b.kind && a.numberCount == b.numberCount && a.textCount == b.textCount &&
           memcmp(a.numbers, b.numbers, sizeof a.numbers) == 0 &&
           memcmp(a.texts, b.texts, sizeof a.texts) == 0;
}

void StreamAsIs(const uint8_t* data, size_t size)
{
    size_t piece = size > 0 ? data[0] % 64 + 1 : 1;
    CEventDecoder decoder;
    Read(decoder, data, size, piece);
}

void ScriptedStream(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    size_t piece = size_t(data[0]) * 17 % EVENT_FRAME_SIZE + 1;
    Script script(data + 1, size - 1);
    std::vector<unsigned char> stream;
    std::vector<CEvent> expected;
    while (!script.Done() && expected.size() < 64)
        AppendScriptedEvent(script, stream, expected);
    CEventDecoder decoder;
    std::vector<CEvent> events = Read(decoder, stream.data(), stream.size(), piece);
    Require(!decoder.Broken() && !decoder.InFrame());
    Require(events.size() == expected.size());
    for (size_t i = 0; i < events.size(); ++i)
        Require(Same(events[i], expected[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StreamAsIs(data, size);
    ScriptedStream(data, size);
    return 0;
}
