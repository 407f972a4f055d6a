/*
 * Checks how readLine splits a file into lines, down to the exact length at which a line stops
 * fitting. ReadAll puts the content into a temporary file, calls readLine until it reports the end
 * of input and collects each result code with its text. The tests then compare that list with what
 * the content should give.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "RecordingView.h"

namespace {

struct ReadResult {
    int result;
    std::string line;  // up to the NUL the reader stored
};

// Reads every line of `content` the way the settings reader and the HEX
// loader do, until the end of input.
std::vector<ReadResult> ReadAll(const std::string& content)
{
    FILE* file = tmpfile();
    fwrite(content.data(), 1, content.size(), file);
    rewind(file);
    CRecordingView flasher;
    std::vector<ReadResult> results;
    // The 16 spare bytes are a guard zone behind the size the reader may use. They are refilled
    // before each call, so a stray write shows up in the call that made it.
    char line[LINE_BUFFER_SIZE + 16];
    for (;;) {
        std::fill(std::begin(line), std::end(line), '#');
        int result = flasher.readLine(line, file);
        if (result == LINE_END_OF_INPUT)
            break;
        // Nothing is ever written beyond the 1024 bytes of the buffer.
        for (unsigned i = LINE_BUFFER_SIZE; i < sizeof line; ++i)
            EXPECT_EQ(line[i], '#') << "byte " << i << " written";
        results.push_back({result, std::string(line)});
    }
    fclose(file);
    return results;
}

TEST(ReadLine, DeliversWholeLinesOnly)
{
    // In the 0xFF row the literal is split because "\xffb" would be read as one hex escape. Where
    // char is signed, that byte equals -1, the usual value of EOF, once it is held in a char.
    struct Case {
        const char* name;
        std::string content;
        std::vector<ReadResult> expected;
    } cases[] = {
        {"carriage return stays", "ab\r\n", {{LINE_READ, "ab\r\n"}}},
        {"empty line", "\n", {{LINE_READ, "\n"}}},
        {"empty file", "", {}},
        {"last line without line feed is never delivered", "one\ntwo", {{LINE_READ, "one\n"}}},
        {"0xFF is an ordinary byte",
         "a\xff"
         "b\n",
         {{LINE_READ, "a\xff"
                      "b\n"}}},
        {"two lines", "x\ny\n", {{LINE_READ, "x\n"}, {LINE_READ, "y\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ReadResult> got = ReadAll(c.content);
        // Must stop the test on a mismatch, because the loop indexes both lists by the size of
        // one.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].result, c.expected[i].result);
            EXPECT_EQ(got[i].line, c.expected[i].line);
        }
    }
}

TEST(ReadLine, LongestLineThatFitsIsDelivered)
{
    // With 1024 bytes, 1022 letters, the line feed and the closing NUL fill the buffer exactly.
    std::string longest(LINE_BUFFER_SIZE - 2, 'a');
    std::vector<ReadResult> got = ReadAll(longest + "\n");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].result, LINE_READ);
    EXPECT_EQ(got[0].line, longest + "\n");
}

TEST(ReadLine, LongerLineIsRefusedWholeAndReadingGoesOn)
{
    // One letter more: 1023, the line feed and the NUL would need 1025 bytes.
    std::string tooLong(LINE_BUFFER_SIZE - 1, 'b');
    std::vector<ReadResult> got = ReadAll(tooLong + "\nnext\n" + std::string(5000, 'c') + "\n");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].result, LINE_TOO_LONG);
    // No line feed: a caller cannot mistake the piece for a whole line.
    EXPECT_EQ(got[0].line, std::string(LINE_BUFFER_SIZE - 2, 'b'));
    EXPECT_EQ(got[1].result, LINE_READ);
    EXPECT_EQ(got[1].line, "next\n");
    // 5000 letters span several buffers yet give one result, as the total of three shows.
    EXPECT_EQ(got[2].result, LINE_TOO_LONG);
}

}  // namespace
