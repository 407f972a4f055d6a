// The Intel HEX image loader BuildRAM: which files it takes into the image,
// which it refuses and with which text, and the page range it leaves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HexWriter.h"
#include "Process.h"
#include "RecordingView.h"
#include "TempDir.h"
#include "flasher/LoadFirmware.h"

using namespace std::string_literals;

namespace {

// The tests compare whole call strings, so the spelling and the double blank here must stay equal
// to what the loader passes to the view, character for character. The part before the colon is the
// kind of call.
const char* const START_CALL = "Message:Bulding  RAM --> ";
const char* const SUCCESS_CALL = "Success:OK !";

// These four texts carry no "Error:" prefix: the tests that look at a view's calls add it
// themselves, while the LoadFirmware test compares the error field with the bare text.
const char* const WRONG_FORMAT = "Wrong file format !";
const char* const LINE_LENGTH = "HEX file line length ERROR !";
const char* const CHECKSUM = "HEX file chksum ERROR !";
const char* const TOO_LARGE = "Hex file too large or address error !!";

// Two bytes 01 02 at 0x0010, and the end-of-file record.
const std::string GOOD = ":020010000102EB\r\n";
// The checksum is the two's complement of the byte sum: 0x00 + 0x00 + 0x00 + 0x01 gives 0xFF. The
// record's address 0x0000 counts for the page range, so a file that is loaded up to this line has
// start page 0, wherever its data lies.
const std::string END = ":00000001FF\r\n";

using Image = std::vector<unsigned char>;

// One run of bytes that a test expects in the image. Blocks may overlap; their order then decides
// which bytes stay.
struct Block {
    unsigned address;
    std::vector<unsigned char> bytes;
};

// The image after writing `blocks` in order into an empty image.
Image ImageOf(const std::vector<Block>& blocks)
{
    // The loader clears its image to zero before it reads, so bytes that no block sets are
    // expected to be 0.
    Image image(IMAGE_SIZE, 0);
    // Later blocks overwrite earlier ones, just as a later record does in the loader. The copy
    // does not check the end of the image, so a block has to end within IMAGE_SIZE.
    for (const Block& block : blocks)
        std::copy(block.bytes.begin(), block.bytes.end(), image.begin() + block.address);
    return image;
}

// Compares the whole image, not just the bytes a test wrote, so a byte that lands at a wrong
// address is found too. The result carries its own message, because a plain comparison of two
// images would not say where they part. `expected` must hold IMAGE_SIZE bytes, as ImageOf makes
// it.
testing::AssertionResult HoldsImage(const CTorvi& flasher, const Image& expected)
{
    // The counter is raised in the loop's condition, and only where two bytes differ: its old
    // value 0 marks the first difference, and later ones are counted without moving `first`.
    unsigned differing = 0;
    unsigned first = 0;
    for (unsigned i = 0; i < IMAGE_SIZE; ++i)
        if (flasher.m_RAM[i] != expected[i] && differing++ == 0)
            first = i;
    if (differing == 0)
        return testing::AssertionSuccess();
    char text[128];
    snprintf(text, sizeof text, "%u bytes differ, first at 0x%04X: 0x%02X instead of 0x%02X",
             differing, first, flasher.m_RAM[first], expected[first]);
    return testing::AssertionFailure() << text;
}

// A rising sequence that wraps after 0xFF, so neighbouring bytes differ and a shift by one address
// shows up in HoldsImage. Bytes(4, 0xFE) gives FE FF 00 01.
std::vector<unsigned char> Bytes(unsigned count, unsigned first)
{
    std::vector<unsigned char> bytes(count);
    for (unsigned i = 0; i < count; ++i)
        bytes[i] = (unsigned char)(first + i);
    return bytes;
}

// The path reaches the loader through the view's m_HexFile, so it has to be set before BuildRAM
// runs. A path that does not fit is cut off without notice; the test with long paths therefore
// checks the stored length.
bool LoadPath(CRecordingView& view, const std::string& path)
{
    snprintf(view.m_HexFile, sizeof view.m_HexFile, "%s", path.c_str());
    return view.BuildRAM();
}

// The file is named image.hex each time. Tests that expect the path in an error or a reason build
// it with dir.File("image.hex"), so the two names have to stay the same.
bool LoadText(CRecordingView& view, const TempDir& dir, const std::string& content)
{
    return LoadPath(view, dir.Write("image.hex", content));
}

// A load is expected to make exactly two calls, the start text and one result. Since the tests
// compare the full list, an extra or repeated call fails them as well.
std::vector<std::string> Calls(const std::string& result)
{
    return {START_CALL, result};
}

// A path of exactly `length` characters below `base`, naming nothing.
std::string PathOfLength(const std::string& base, size_t length)
{
    std::string path = base;
    // The path is built of components of at most 100 characters, because file systems limit the
    // length of a single name (often 255 bytes) apart from that of the path. A `base` that is
    // already long enough comes back unchanged.
    while (path.size() < length) {
        // A step adds the slash and 100 letters, or just what is left. From a base of 20
        // characters to 1000, nine steps of 101 reach 929; the room of 71 is then filled by the
        // slash and 70 letters.
        size_t room = length - path.size();
        path += "/" + std::string(room > 101 ? 100 : room - 1, 'p');
    }
    return path;
}

// Many cases below build their records with HexRecord, valid ones and ones to be refused. Checking
// it against two records written by hand keeps a mistake in the helper from being taken for one in
// the loader.
TEST(HexImage, RecordHelperWritesTheKnownRecord)
{
    // The bytes 02 00 10 00 01 02 add up to 0x15, and 0x100 - 0x15 = 0xEB is the checksum that
    // GOOD ends with.
    EXPECT_EQ(HexRecord(0x0010, 0x00, {0x01, 0x02}), GOOD);
    EXPECT_EQ(HexRecord(0x0000, 0x01, {}), END);
}

// Besides the texts, the table fixes the order of the loader's tests: a record wrong in two ways
// must be refused for the one tested first. Length comes before checksum, and checksum before
// record type and address limit. Changing that order in the loader changes the message a user
// sees, and these cases then fail.
TEST(HexImage, RefusedFiles)
{
    // A line of `length` characters before its line feed, beginning with
    // `head`; the last of them is a CR.
    auto longLine = [](const std::string& head, size_t length) {
        // The head is filled up with '0' to length - 1 characters and the CR makes it `length`.
        // The head has to be shorter than that, or resize would cut it. Lengths 1022 and 1023 lie
        // on both sides of the loader's limit for one line.
        std::string line = head;
        line.resize(length - 1, '0');
        return line + "\r\n";
    };

    struct Case {
        const char* name;
        std::string content;
        // Null: the missing-file text with the path.
        const char* error;
        // The content follows GOOD, whose bytes must then be in the image.
        bool afterGood;
    };
    // Two sums explain most rows. A record has 11 characters and two for each data byte, so
    // :02002000AABB79 has 15; one character before the line feed is allowed for, a second one
    // makes 16 and fails the length test. The last byte that may be set is 0x1C02: 16 bytes from
    // 0x1BF4 end at 0x1C03, one too far. The page limit is apart from that: 0x23C0 / 64 = 143 is
    // refused even for a record without data.
    const std::vector<Case> cases = {
        // Line ends.
        {"two characters between checksum and LF", ":02002000AABB79\r\r\n" + END, LINE_LENGTH,
         true},
        {"LF only, one character short", ":02002000AABB7\n" + END, LINE_LENGTH, true},
        {"count larger than the data", ":03002000AABB79\r\n" + END, LINE_LENGTH, true},
        {"count smaller than the data", ":01002000AABB79\r\n" + END, LINE_LENGTH, true},
        {"length tested before checksum", ":02002000AABB78\r\r\n" + END, LINE_LENGTH, true},
        // One character lost: the CR stands where the checksum's last digit
        // belongs, which no line end can make up for.
        {"one character lost before the CR", ":02002000AABB7\r\n" + END, WRONG_FORMAT, true},
        {"one data character lost before the CR", ":02002000AAB79\r\n" + END, WRONG_FORMAT, true},

        // Checksum and address limit.
        {"wrong checksum", ":02002000AABB78\r\n" + END, CHECKSUM, true},
        {"wrong checksum, LF only", ":02002000AABB78\n" + END, CHECKSUM, true},
        {"record ending one byte beyond the limit", HexRecord(0x1BF4, 0x00, Bytes(16, 0)) + END,
         TOO_LARGE, true},
        {"255 bytes ending one byte beyond the limit",
         HexRecord(0x1C04 - 255, 0x00, Bytes(255, 0)) + END, TOO_LARGE, true},
        {"checksum tested before the address limit",
         ":101BF400000102030405060708090A0B0C0D0E0F68\r\n" + END, CHECKSUM, true},
        {"data record far away", ":02FFF00001020C\r\n" + END, TOO_LARGE, true},
        {"far data record meets the checksum test first", ":02FFF00001020D\r\n" + END, CHECKSUM,
         true},

        // Every record, whatever its type, has its length and checksum tested.
        {"end-of-file record with wrong checksum", ":00000001FE\r\n", CHECKSUM, true},
        {"end-of-file record :00000001AA", ":00000001AA\r\n", CHECKSUM, true},
        {"end-of-file record cut short", ":00000001\r\n", LINE_LENGTH, true},
        {"end-of-file record cut short, LF only", ":00000001\n", LINE_LENGTH, true},
        {"end-of-file record with non-hex checksum", ":00000001ZZ\r\n", WRONG_FORMAT, true},
        {"end-of-file record with two characters after it", ":00000001FF\r\r\n", LINE_LENGTH, true},
        {"type 04 with wrong checksum", ":020000040000FB\r\n" + END, CHECKSUM, true},
        {"type 02 with a byte too many", ":020000020000FC00\r\n" + END, LINE_LENGTH, true},
        {"type 03 with wrong checksum", ":0400000300001234B4\r\n" + END, CHECKSUM, true},
        {"type 05 without checksum", ":0400000500001234\r\n" + END, LINE_LENGTH, true},
        {"type 02 line of 1022 characters", longLine(":02000002", 1022) + END, LINE_LENGTH, true},

        // Record types that Intel HEX does not have.
        {"type 06", HexRecord(0x0010, 0x06, {0x01, 0x02}) + END, WRONG_FORMAT, true},
        {"type FF", HexRecord(0x0000, 0xFF, {}) + END, WRONG_FORMAT, true},
        {"data record whose type became 06", ":020010060102EB\r\n" + END, CHECKSUM, true},

        // Other record types beyond the last page.
        {"type 02 record at FFF0", ":02FFF00200000D\r\n" + END, TOO_LARGE, true},
        {"type 04 record in page 143", ":0223C004000017\r\n" + END, TOO_LARGE, true},
        {"end-of-file record in page 143", ":0023C0011C\r\n", TOO_LARGE, true},

        // Extended address records that would move the data beyond 16 bits.
        {"type 04 with base 1", ":020000040001F9\r\n" + GOOD + END, TOO_LARGE, true},
        {"type 04 with base FFFF", ":02000004FFFFFC\r\n" + END, TOO_LARGE, true},
        {"type 02 with base 1000", ":020000021000EC\r\n" + GOOD + END, TOO_LARGE, true},
        {"type 02 with base 0001, lower case", ":020000020001fb\r\n" + END, TOO_LARGE, true},
        {"type 04 holding four bytes", ":0400000400000000F8\r\n" + END, TOO_LARGE, true},
        {"type 02 with a base that is no number", ":02000002ZZZZ00\r\n" + END, WRONG_FORMAT, true},
        {"type 04 holding nothing", ":00000004FC\r\n" + END, TOO_LARGE, true},

        // End of input before the end-of-file record.
        {"empty file", "", nullptr, false},
        {"no end-of-file record", "", nullptr, true},
        {"end-of-file record without line end", ":00000001FF", nullptr, true},
        {"end-of-file record without line feed", ":00000001FF\r", nullptr, true},

        // Lines that are no records.
        {"empty line", "\r\n" + END, WRONG_FORMAT, true},
        {"empty line, LF only", "\n" + END, WRONG_FORMAT, true},
        {"blank before the colon", " " + END, WRONG_FORMAT, true},
        {"text line", "hello\r\n" + END, WRONG_FORMAT, true},

        // Each record below would be valid if the corrupted field were read
        // leniently (skipping blanks, taking a sign or a 0x prefix).
        {"count with blank", ": 2003000CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"count with plus", ":+2003000CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"count with G", ":0G003000CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"count with NUL",
         ":0"
         "\0"
         "003000CAFE06\r\n"s +
             END,
         WRONG_FORMAT, true},
        {"address with 0x", ":020x3000CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"address with 0X", ":020X3000CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"address with blank", ":02 03000CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"address with plus", ":02+03000CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"address with NUL",
         ":0200"
         "\0"
         "000CAFE06\r\n"s +
             END,
         WRONG_FORMAT, true},
        {"type with blank", ":020030 0CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"type with plus", ":020030+0CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"type with x", ":020030x0CAFE06\r\n" + END, WRONG_FORMAT, true},
        {"type with NUL",
         ":0200300"
         "\0"
         "CAFE06\r\n"s +
             END,
         WRONG_FORMAT, true},
        {"data with blank", ":02003000CA AFA\r\n" + END, WRONG_FORMAT, true},
        {"data with plus", ":02003000CA+AFA\r\n" + END, WRONG_FORMAT, true},
        {"data with x", ":02003000CAxAFA\r\n" + END, WRONG_FORMAT, true},
        {"data with G", ":02003000CA0GFA\r\n" + END, WRONG_FORMAT, true},
        {"data with NUL ends the line",
         ":02003000CA"
         "\0"
         "AFA\r\n"s +
             END,
         LINE_LENGTH, true},
        {"checksum with blank", ":02003000C300 B\r\n" + END, WRONG_FORMAT, true},
        {"checksum with plus", ":02003000C300+B\r\n" + END, WRONG_FORMAT, true},
        {"checksum with X", ":02003000C300XB\r\n" + END, WRONG_FORMAT, true},
        {"end-of-file record count with blank", ": 0000001FF\r\n", WRONG_FORMAT, true},
        {"end-of-file record address with x", ":000x0001FF\r\n", WRONG_FORMAT, true},
        {"end-of-file record type with blank", ":000000 1FF\r\n", WRONG_FORMAT, true},

        // Lines longer than the line buffer.
        {"type 02 line of 1023 characters", longLine(":02000002", 1023) + END, LINE_LENGTH, true},
        {"data line of 2000 characters", longLine(":FF001000", 2000) + END, LINE_LENGTH, true},
        {"text line of 1023 characters", longLine("A", 1023) + END, WRONG_FORMAT, true},
        {"long line at the end without line feed", std::string(2000, ':'), nullptr, true},
    };

    for (const Case& c : cases) {
        // Names the table row in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.name);
        // A new directory and a new view for each row keep files, recorded calls and image bytes
        // of one row out of the next.
        TempDir dir;
        CRecordingView view;
        std::string path = dir.File("image.hex");
        EXPECT_FALSE(LoadText(view, dir, (c.afterGood ? GOOD : "") + c.content));
        // The missing-file text also stands for a file that is there but ends before a complete
        // end-of-file record, such as an empty one.
        std::string error = c.error ? c.error : path + " does not exist !";
        EXPECT_EQ(view.calls, Calls("Error:" + error));
        // A refusal does not undo the records before it. With GOOD in front, 01 02 must be at
        // 0x0010 and the rest zero, which also shows that the refused record itself left no byte
        // behind.
        EXPECT_TRUE(
            HoldsImage(view, c.afterGood ? ImageOf({{0x0010, {0x01, 0x02}}}) : ImageOf({})));
    }
}

// The error text has to hold the path in full, even one that nearly fills the path buffer. A
// message buffer sized for the path alone would cut off the words after it.
TEST(HexImage, MissingFileNamesTheWholePath)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"no path", ""},
        {"no such file", dir.File("absent.hex")},
        {"a directory", dir.Path()},
        {"path of 1000 characters", PathOfLength(dir.Path(), 1000)},
        {"path of 1023 characters", PathOfLength(dir.Path(), 1023)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingView view;
        EXPECT_FALSE(LoadPath(view, c.path));
        // LoadPath cuts a path that is too long, and the checks below would then fail for a
        // misleading reason. The longest case needs room for 1023 characters and the terminating
        // NUL.
        ASSERT_EQ(strlen(view.m_HexFile), c.path.size());
        EXPECT_EQ(view.calls, Calls("Error:" + c.path + " does not exist !"));
        // Both sides are true for a path that names nothing and false for the directory: the first
        // has no reason line, the second has one that says it is a folder.
        EXPECT_EQ(view.reasons.empty(), c.path != dir.Path()) << "only a folder needs a reason";
        // With no record read, the range keeps its starting values. The start page lies above the
        // end page, so this cannot be mistaken for a range holding page 0, which would be 0 to 0.
        EXPECT_EQ(view.m_StartPage, 8192u);
        EXPECT_EQ(view.m_EndPage, 0u);
    }
}

// Nothing but a regular file is read: a device or a FIFO would hold the
// run up or feed it without end, and none is opened at all.
TEST(HexImage, SpecialFilesAreRefusedUnread)
{
    TempDir dir;
    // Nobody writes to this FIFO. Opening it for reading in the usual blocking way would wait for
    // a writer, so a loader that opens the file before looking at its type would hang the test
    // here.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // The links check that the type is that of the file a link leads to, while the error and the
    // reason name the path as it was given.
    ASSERT_EQ(symlink("/dev/zero", dir.File("zero-link").c_str()), 0);
    ASSERT_EQ(symlink(dir.File("fifo").c_str(), dir.File("fifo-link").c_str()), 0);
    // The devices behave differently when read: /dev/zero and /dev/full give zero bytes without
    // end, /dev/null ends at once and would pass for an empty file. All three must be refused by
    // their type, before their content could matter.
    struct Case {
        std::string path;
        const char* kind;
    } cases[] = {
        {"/dev/zero", "a device"},
        {"/dev/full", "a device"},
        {"/dev/null", "a device"},
        {dir.File("zero-link"), "a device"},
        {dir.File("fifo"), "a FIFO (named pipe)"},
        {dir.File("fifo-link"), "a FIFO (named pipe)"},
        {dir.Path(), "a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CRecordingView view;
        EXPECT_FALSE(LoadPath(view, c.path));
        EXPECT_EQ(view.calls, Calls("Error:" + c.path + " does not exist !"));
        EXPECT_EQ(view.reasons,
                  std::vector<std::string> {c.path + " is " + c.kind + ", not a regular file"});
    }
}

// After the error text, a reason says what the file lacks, or which line
// failed and what it should have held.
TEST(HexImage, ReasonsFollowTheErrorText)
{
    // Shared by the reason of the row with a base other than 0, which puts the line number in
    // front. The adjoining literals form one line of text without a break.
    const std::string base =
        "an extended address record (type 02 or 04) sets a base other than 0, which would put "
        "its data beyond the 16-bit addresses of the device";
    // Together with the CR LF added in the table this line has 2000 characters before its line
    // feed, well above the 1022 that the expected reason names.
    std::string longData = ":FF001000";
    longData.resize(1999, '0');
    // The reasons count lines and columns from 1, with the colon in column 1. In :02003000CA+AFA
    // the count takes columns 2 and 3, the address 4 to 7, the type 8 and 9 and the first data
    // byte 10 and 11, so the plus is in column 12. The expected length follows from the count
    // field: 03 gives 11 + 2 * 3 = 17, and the largest count FF gives 11 + 2 * 255 = 521.
    struct Case {
        const char* name;
        std::string content;
        const char* error;   // null: the missing-file text
        std::string reason;  // "%s": the path
    } cases[] = {
        {"empty file", "", nullptr, "%s is empty"},
        {"no end-of-file record", GOOD, nullptr,
         "%s ends without the end-of-file record :00000001FF"},
        {"end-of-file record without line end", GOOD + ":00000001FF", nullptr,
         "the last line of %s has no line feed, so it is not read: every line, the end-of-file "
         "record's too, must end with one"},
        {"end-of-file record without line feed", GOOD + ":00000001FF\r", nullptr,
         "the last line of %s has no line feed, so it is not read: every line, the end-of-file "
         "record's too, must end with one"},
        {"base other than 0", ":020000040001F9\r\n" + GOOD + END, TOO_LARGE, "line 1: " + base},
        {"address record of four bytes", GOOD + ":0400000400000000F8\r\n" + END, TOO_LARGE,
         "line 2: an extended address record (type 02 or 04) must hold two bytes"},
        {"checksum", GOOD + GOOD + ":02002000AABB78\r\n" + END, CHECKSUM,
         "line 3: the record's checksum is 78, but its bytes make 79"},
        {"checksum of the end-of-file record", GOOD + ":00000001AA\n", CHECKSUM,
         "line 2: the record's checksum is AA, but its bytes make FF"},
        {"length", GOOD + ":02002000AABB79\r\r\n" + END, LINE_LENGTH,
         "line 2: the record holds 16 characters before its line end, but a byte count of 02 "
         "makes 15 (11 and two for each data byte)"},
        {"length of an LF-only line", ":0300200001\n" + END, LINE_LENGTH,
         "line 1: the record holds 11 characters before its line end, but a byte count of 03 "
         "makes 17 (11 and two for each data byte)"},
        {"end-of-file record cut short", ":00000001\r\n", LINE_LENGTH,
         "line 1: the record holds 9 characters before its line end, but a byte count of 00 "
         "makes 11 (11 and two for each data byte)"},
        {"NUL in the data",
         ":02003000CA"
         "\0"
         "AFA\r\n"s +
             END,
         LINE_LENGTH,
         "line 1: a NUL character ends the record after 11 characters, but a byte count of 02 "
         "makes 15"},
        {"line longer than the buffer", GOOD + longData + "\r\n" + END, LINE_LENGTH,
         "line 2: the line holds more than 1022 characters; a record holds at most 521 (byte "
         "count FF) before its line end"},
        {"text line", "hello\r\n" + END, WRONG_FORMAT,
         "line 1: the line begins with 'h', not with the ':' of a record"},
        {"blank before the colon", GOOD + " " + END, WRONG_FORMAT,
         "line 2: the line begins with a blank, not with the ':' of a record"},
        {"empty line", GOOD + "\r\n" + END, WRONG_FORMAT,
         "line 2: the line is empty; every line up to the end-of-file record must be a record"},
        {"non-hex character", ":02003000CA+AFA\r\n" + END, WRONG_FORMAT,
         "line 1: column 12 holds '+' where a hexadecimal digit belongs"},
        {"carriage return where the checksum ends", ":02002000AABB7\r\n" + END, WRONG_FORMAT,
         "line 1: column 15 holds a carriage return where a hexadecimal digit belongs"},
        {"unknown type", GOOD + HexRecord(0x0010, 0x06, {0x01, 0x02}) + END, WRONG_FORMAT,
         "line 2: record type 06 is none of the Intel HEX types 00 to 05"},
        {"beyond the limit", HexRecord(0x1BF4, 0x00, Bytes(16, 0)) + END, TOO_LARGE,
         "line 1: the data record of 16 bytes at 0x1BF4 ends beyond 0x1C02, the last byte of "
         "the device's image that a record may set"},
        {"record in page 143", ":0023C0011C\r\n", TOO_LARGE,
         "line 1: a record at 0x23C0 lies in page 143, beyond page 142, the last one that can "
         "be sent with the page after it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CRecordingView view;
        std::string path = dir.File("image.hex");
        EXPECT_FALSE(LoadText(view, dir, c.content));
        EXPECT_EQ(view.calls, Calls("Error:" + (c.error ? c.error : path + " does not exist !")));
        // The expected reason is plain text with at most one placeholder, filled in by hand
        // because the directory's name is known only at run time. Rows without a placeholder are
        // compared as they stand.
        std::string reason = c.reason;
        size_t at = reason.find("%s");
        if (at != std::string::npos)
            reason.replace(at, 2, path);
        // Comparing the whole list also makes sure that a refused file gives one reason and no
        // more.
        EXPECT_EQ(view.reasons, std::vector<std::string> {reason});
    }
}

// The quoted command in a reason line, empty when there is none.
std::string CommandIn(const std::string& reason)
{
    // When the first quote is absent, `close` takes over npos and the result is empty, as it is
    // when the second quote is absent. The text runs up to the next double quote, so the command
    // must not hold one itself.
    size_t open = reason.find('"');
    size_t close = open == std::string::npos ? open : reason.find('"', open + 1);
    return close == std::string::npos ? std::string() : reason.substr(open + 1, close - open - 1);
}

// `command -v` is built into the shell, hence the call through /bin/sh; its exit status is 0 when
// the program is found. The name goes into the command unquoted, so it has to be a plain program
// name.
bool HaveProgram(const std::string& name)
{
    return RunProcess({"/bin/sh", "-c", "command -v " + name}, "/").status == 0;
}

// A binary image holds no addresses: it is refused with the texts of any
// such file, and the reason names its format and the command that makes
// Intel HEX of it. That command, run as given, makes a file that loads the
// firmware's bytes from address 0.
TEST(HexImage, BinaryDataIsNamedWithItsConversion)
{
    // Asked once before the loop. Without srec_cat the error and the reason are still checked, and
    // just the conversion is left out.
    const bool haveSrecCat = HaveProgram("srec_cat");
    // Firmware bytes with a line feed among them, and without one.
    std::vector<unsigned char> firmware = Bytes(300, 0x30);
    // These 200 bytes run from 0x0B to 0xD2 and so miss the line feed 0x0A. The 300 bytes of
    // `firmware` start at 0x30, wrap after 0xFF and reach 0x0A at index 218. The difference
    // decides the error: with a line feed there is a first line to refuse as wrong format, without
    // one no line is complete and the missing-file text appears.
    std::vector<unsigned char> noLineFeed = Bytes(200, 0x0B);
    // Letters and NUL bytes, as of a table of texts.
    std::vector<unsigned char> lettersAndNul(64, 0);
    // Even places hold the letters A, C, E up to Y and then A again; odd places stay NUL. Though
    // half of it is printable, the file must be recognized as binary.
    for (unsigned i = 0; i < lettersAndNul.size(); i += 2)
        lettersAndNul[i] = (unsigned char)('A' + i % 26);
    struct Case {
        const char* name;
        const char* file;
        std::vector<unsigned char> content;
        const char* error;  // null: the missing-file text
    };
    // The reason for all rows; %s stands for the file's path as a shell word. The command in
    // double quotes is what CommandIn takes out further down, so the text must hold no other
    // double quotes before it.
    const std::string binary =
        "the file holds binary data, not Intel HEX: make Intel HEX of it with \"srec_cat %s "
        "-binary -offset 0x0000 -o out.hex -intel\" (0x0000: where the application area "
        "begins; give the address of the file's first byte if it is another) and flash out.hex";
    const Case cases[] = {
        {"binary data", "firmware.bin", firmware, WRONG_FORMAT},
        {"binary data without a line feed", "firmware.bin", noLineFeed, nullptr},
        {"binary data of letters and NUL bytes", "table.bin", lettersAndNul, nullptr},
        {"binary data under a name with blanks and a quote", "my firm'ware.bin", firmware,
         WRONG_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The file keeps the name of its row, as the name becomes part of the command in the
        // reason.
        std::string path = dir.Write(c.file, std::string(c.content.begin(), c.content.end()));

        CRecordingView view;
        EXPECT_FALSE(LoadPath(view, path));
        EXPECT_EQ(view.calls, Calls("Error:" + (c.error ? c.error : path + " does not exist !")));
        // A path with a blank has to be in single quotes for the shell. A quote inside it cannot
        // be escaped there, so the word is closed, an escaped quote is added and the word is
        // opened again: firm'ware becomes firm'\''ware.
        std::string word = path.find(' ') == std::string::npos
                               ? path
                               : "'" + dir.Path() + "/my firm'\\''ware.bin'";
        std::string reason = binary;
        reason.replace(reason.find("%s"), 2, word);
        // ASSERT rather than EXPECT, because the command is taken from reasons[0] below, which
        // must exist.
        ASSERT_EQ(view.reasons, std::vector<std::string> {reason});

        if (!haveSrecCat)
            continue;
        // The command goes through a shell, as it would for a user who copies it, so its quoting
        // is put to the test too. It names out.hex without a folder, and running it in the test's
        // directory makes the file appear there.
        ProcessResult converted =
            RunProcess({"/bin/sh", "-c", CommandIn(view.reasons[0])}, dir.Path());
        ASSERT_EQ(converted.status, 0) << converted.err;
        CRecordingView loaded;
        EXPECT_TRUE(LoadPath(loaded, dir.File("out.hex")));
        // The command's offset is 0x0000, so the first byte of the binary file must be at address
        // 0 of the image.
        EXPECT_TRUE(HoldsImage(loaded, ImageOf({{0x0000, c.content}})));
    }
}

// Only a file whose beginning is sure is named by a format: a file that
// begins with ':' is a damaged Intel HEX file, and text is told by its line.
TEST(HexImage, FilesOfNoOtherFormatKeepTheirReasons)
{
    struct Case {
        const char* name;
        // Contents with NUL bytes are written with the s suffix, since a plain literal would end
        // at the first NUL. A NUL before a digit needs care: an octal escape takes up to three
        // digits, so it is either a literal of its own or written as \000, as in the UTF-16 row,
        // where the 0 after it is a character of the text.
        std::string content;
        const char* error;
        std::string reason;
    } cases[] = {
        {"a record with a NUL and control bytes",
         ":02\x01\x02"
         "\0"
         "0000\x7F\r\n"s +
             END,
         WRONG_FORMAT, "line 1: column 4 holds the byte 0x01 where a hexadecimal digit belongs"},
        {"UTF-16 text", "\xFF\xFE:\0000\0\r\0\n\0"s, WRONG_FORMAT,
         "line 1: the line begins with the byte 0xFF, not with the ':' of a record"},
        {"text", "S is for srec\r\n", WRONG_FORMAT,
         "line 1: the line begins with 'S', not with the ':' of a record"},
        {"an ELF file's name only", "ELF\r\n", WRONG_FORMAT,
         "line 1: the line begins with 'E', not with the ':' of a record"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CRecordingView view;
        EXPECT_FALSE(LoadText(view, dir, c.content));
        EXPECT_EQ(view.calls, Calls("Error:"s + c.error));
        EXPECT_EQ(view.reasons, std::vector<std::string> {c.reason});
    }
}

// What a file that loads must leave behind. The pages are start addresses divided by 64, and the
// blocks are laid down in order by ImageOf, so a block that overlaps an earlier one must come
// after it.
struct AcceptedCase {
    const char* name;
    std::string content;
    unsigned startPage;
    unsigned endPage;
    std::vector<Block> image;
};

// The common check of the tests for accepted files. It looks at all that a load leaves: result,
// calls, reasons, page range and image, so a row cannot pass with the right bytes but a wrong
// range.
void ExpectAccepted(const std::vector<AcceptedCase>& cases)
{
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CRecordingView view;
        EXPECT_TRUE(LoadText(view, dir, c.content));
        EXPECT_EQ(view.calls, Calls(SUCCESS_CALL));
        // A file that loads gives no reason line; reasons go with errors.
        EXPECT_EQ(view.reasons, std::vector<std::string> {});
        EXPECT_EQ(view.m_StartPage, c.startPage);
        EXPECT_EQ(view.m_EndPage, c.endPage);
        EXPECT_TRUE(HoldsImage(view, ImageOf(c.image)));
    }
}

TEST(HexImage, AcceptedFiles)
{
    std::string lowFile;
    std::vector<unsigned char> lowBytes;
    // 320 records of 16 bytes cover 0x0000 to 0x13FF, which is pages 0 to 79. The first byte moves
    // on by 16 * 7 = 112 from record to record, so the records within 256 bytes differ and a
    // swapped or misplaced one is noticed.
    for (unsigned address = 0; address < 0x1400; address += 16) {
        std::vector<unsigned char> bytes = Bytes(16, address * 7 + 3);
        lowFile += HexRecord(address, 0x00, bytes);
        lowBytes.insert(lowBytes.end(), bytes.begin(), bytes.end());
    }

    // Both blocks need the hex digits A to F. The three rows that use them write the same bytes in
    // upper, lower and mixed case and must give the same image.
    const std::vector<Block> letters = {{0x0100, {0xFA, 0xCE, 0xB0, 0x0C, 0xDE, 0xAD, 0xBE, 0xEF}},
                                        {0x0800, {0xAB, 0xCD, 0xEF}}};

    // The limits are met exactly here. 16 bytes from 0x1BF3 end at 0x1C02, the last byte allowed;
    // that byte is in page 112, so the end page is 111, with page 112 sent after it. A record
    // without data at 0x1C03 sets no byte and is taken, its start page 112 still counting. A type
    // 04 record at 0x23BF is in page 142, the last one allowed.
    ExpectAccepted({
        {"one data record", GOOD + END, 0, 0, {{0x0010, {0x01, 0x02}}}},
        {"upper case letters", ":08010000FACEB00CDEADBEEF3B\r\n:03080000ABCDEF8E\r\n" + END, 0, 32,
         letters},
        {"lower case letters",
         ":08010000faceb00cdeadbeef3b\r\n:03080000abcdef8e\r\n:00000001ff\r\n", 0, 32, letters},
        {"mixed case letters", ":08010000FaCeB00cDeAdBeEf3B\r\n:03080000aBcDeF8E\r\n" + END, 0, 32,
         letters},
        {"checksum 00", ":02002000DE0000\r\n" + END, 0, 0, {{0x0020, {0xDE, 0x00}}}},
        {"records over 0000..13FF", lowFile + END, 0, 79, {{0x0000, lowBytes}}},
        {"last loadable bytes",
         HexRecord(0x1BF3, 0x00, Bytes(16, 0xA0)) + END,
         0,
         111,
         {{0x1BF3, Bytes(16, 0xA0)}}},
        {"byte count 0 at the limit", ":001C0300E1\r\n" + END, 0, 112, {}},
        {"later record wins",
         ":040010001122334442\r\n:02001100AABB88\r\n" + END,
         0,
         0,
         {{0x0010, {0x11, 0x22, 0x33, 0x44}}, {0x0011, {0xAA, 0xBB}}}},
        {"only the end-of-file record", END, 0, 0, {}},
        {"end-of-file record widens the range",
         ":03080000ABCDEF8E\r\n:00040001FB\r\n",
         16,
         32,
         {{0x0800, {0xAB, 0xCD, 0xEF}}}},
        {"nothing after the end-of-file record is read", END + GOOD + "rubbish", 0, 0, {}},
        {"address and start address records only widen the range",
         ":020000040000FA\r\n:0400000300001234B3\r\n:0400000500001234B1\r\n" + GOOD + END,
         0,
         0,
         {{0x0010, {0x01, 0x02}}}},
        {"start address record in page 100",
         ":04190003000012349A\r\n" + HexRecord(0x1900, 0x00, {0x5A}) + ":00190001E6\r\n",
         100,
         100,
         {{0x1900, {0x5A}}}},
        {"zero bases change nothing",
         ":020000020000FC\r\n" + GOOD + ":020000040000FA\r\n:020000020000FC\r\n" + END,
         0,
         0,
         {{0x0010, {0x01, 0x02}}}},
        {"type 04 record in page 142",
         ":0223BF04000018\r\n" + GOOD + END,
         0,
         142,
         {{0x0010, {0x01, 0x02}}}},
    });
}

// A line ends in a line feed alone, or in one character and a line feed.
TEST(HexImage, LineEnds)
{
    // The character before the line feed is dropped whatever it is, so a blank there does as well
    // as a CR. For the row with the NUL, the record is measured up to the NUL: 15 characters for
    // two data bytes fit, and the rest of that line is ignored. The row with 255 bytes is the
    // longest record there can be, with 521 characters.
    ExpectAccepted({
        {"LF only", ":020010000102EB\n:00000001FF\n", 0, 0, {{0x0010, {0x01, 0x02}}}},
        {"LF only, then CR LF",
         ":020010000102EB\n:02002000AABB79\r\n:00000001FF\n",
         0,
         0,
         {{0x0010, {0x01, 0x02}}, {0x0020, {0xAA, 0xBB}}}},
        {"255 bytes, LF only",
         HexRecord(0x0100, 0x00, Bytes(255, 1), "\n") + END,
         0,
         6,
         {{0x0100, Bytes(255, 1)}}},
        {"blank as the line end character",
         ":020010000102EB \n" + END,
         0,
         0,
         {{0x0010, {0x01, 0x02}}}},
        {"CR only before the end-of-file record's LF",
         GOOD + ":00000001FF\n",
         0,
         0,
         {{0x0010, {0x01, 0x02}}}},
        {"NUL right after the checksum",
         ":02003000CAFE06"
         "\0"
         "zz\r\n"s +
             END,
         0,
         0,
         {{0x0030, {0xCA, 0xFE}}}},
    });
}

// The range runs from the page of the lowest record to its highest start
// page, or to the page before the one of the highest byte a data record
// sets when that is higher: the link sends one page more, which carries the
// end of a record that crosses into it, so the range grows only for a
// record that reaches beyond that page.
TEST(HexImage, PageRangeLeavesTheLastPageToThePageSentAfterIt)
{
    // The end-of-file record at 0x0100 keeps page 0 out of the range.
    const std::string endInPage4 = ":00010001FE\r\n";
    // Example with 129 bytes at 0x0140: the record starts in page 5 and its last byte 0x01C0 is in
    // page 7, so the end page is 6 and page 7 goes out as the one after it. With 64 or 65 bytes
    // the end stays at the start page 5. A record without data has no last byte, so just its start
    // page counts: 0x0400 and 0x043F both give 16.
    ExpectAccepted({
        {"16 bytes at 03F8, across a page end",
         HexRecord(0x03F8, 0x00, Bytes(16, 0xF0)) + END,
         0,
         15,
         {{0x03F8, Bytes(16, 0xF0)}}},
        {"16 bytes at 1BF3, up to the limit across a page end",
         HexRecord(0x1BF3, 0x00, Bytes(16, 0xA0)) + HexRecord(0x1BC0, 0x01, {}),
         111,
         111,
         {{0x1BF3, Bytes(16, 0xA0)}}},
        {"a page's last byte",
         HexRecord(0x013F, 0x00, {0x3F}) + endInPage4,
         4,
         4,
         {{0x013F, {0x3F}}}},
        {"a page's last byte and the next one",
         HexRecord(0x013F, 0x00, {0x3F, 0x40}) + endInPage4,
         4,
         4,
         {{0x013F, {0x3F, 0x40}}}},
        {"a whole page",
         HexRecord(0x0140, 0x00, Bytes(64, 0)) + endInPage4,
         4,
         5,
         {{0x0140, Bytes(64, 0)}}},
        {"a whole page and one byte",
         HexRecord(0x0140, 0x00, Bytes(65, 0)) + endInPage4,
         4,
         5,
         {{0x0140, Bytes(65, 0)}}},
        {"two pages and one byte",
         HexRecord(0x0140, 0x00, Bytes(129, 0)) + endInPage4,
         4,
         6,
         {{0x0140, Bytes(129, 0)}}},
        {"255 bytes at 0000, over four pages",
         HexRecord(0x0000, 0x00, Bytes(255, 9)) + END,
         0,
         2,
         {{0x0000, Bytes(255, 9)}}},
        {"128 bytes at 0120, over three pages",
         HexRecord(0x0120, 0x00, Bytes(128, 7)) + endInPage4,
         4,
         5,
         {{0x0120, Bytes(128, 7)}}},
        {"255 bytes up to the limit",
         HexRecord(7171 - 255, 0x00, Bytes(255, 3)) + ":001B0001E4\r\n",
         108,
         111,
         {{7171 - 255, Bytes(255, 3)}}},
        {"a long record below a later start",
         HexRecord(0x0100, 0x00, Bytes(200, 5)) + HexRecord(0x0200, 0x00, {0x77}) + endInPage4,
         4,
         8,
         {{0x0100, Bytes(200, 5)}, {0x0200, {0x77}}}},
        {"no bytes at 0400", ":00040000FC\r\n" + endInPage4, 4, 16, {}},
        {"no bytes at the end of page 16", ":00043F00BD\r\n" + endInPage4, 4, 16, {}},
    });
}

// Every load starts from a cleared image: where the second file has no
// record, zero bytes go out, not the first file's bytes. The page range is
// that of the second file alone.
TEST(HexImage, EveryLoadStartsFromAClearedImage)
{
    TempDir dir;
    // The same view takes both files, since bytes or pages left over from the first load are what
    // this test looks for.
    CRecordingView view;
    std::string first;
    // The first file fills 0x0000 to 0x00FF with 0x11 and adds three bytes at 0x0800. The second
    // sets four bytes in the same pages, so a leftover would show both between its records and far
    // above them.
    for (unsigned address = 0; address < 0x100; address += 16)
        first += HexRecord(address, 0x00, std::vector<unsigned char>(16, 0x11));
    ASSERT_TRUE(LoadText(view, dir, first + ":03080000ABCDEF8E\r\n" + END));
    EXPECT_EQ(view.m_EndPage, 32u);

    EXPECT_TRUE(
        LoadText(view, dir, ":02001000CCDD45\r\n" + HexRecord(0x00C0, 0x00, {0x22, 0x33}) + END));
    EXPECT_EQ(view.m_StartPage, 0u);
    // 0x00C0 / 64 = 3, where a range kept from the first file would still end at page 32.
    EXPECT_EQ(view.m_EndPage, 3u);
    EXPECT_TRUE(HoldsImage(view, ImageOf({{0x0010, {0xCC, 0xDD}}, {0x00C0, {0x22, 0x33}}})));
    // The view goes on recording over both loads, so the list holds the two calls of the first
    // load and then those of the second.
    EXPECT_EQ(view.calls,
              (std::vector<std::string> {START_CALL, SUCCESS_CALL, START_CALL, SUCCESS_CALL}));
}

// A failed load starts the range afresh and from a cleared image; it holds
// the records that passed before the failing line.
TEST(HexImage, FailedLoadAfterGoodLoad)
{
    TempDir dir;
    CRecordingView view;
    ASSERT_TRUE(LoadText(view, dir, ":03080000ABCDEF8E\r\n:00040001FB\r\n"));
    // The end-of-file record at 0x0400 puts the start at page 16. That is neither 0 nor the 8192
    // of a fresh range, so a value carried over into the next load can be told apart from both.
    ASSERT_EQ(view.m_StartPage, 16u);

    EXPECT_FALSE(LoadPath(view, dir.File("absent.hex")));
    EXPECT_EQ(view.m_StartPage, 8192u);
    EXPECT_EQ(view.m_EndPage, 0u);
    EXPECT_TRUE(HoldsImage(view, ImageOf({})));

    // A good load again, so that there are bytes at 0x0800 which the following refused load has to
    // clear.
    ASSERT_TRUE(LoadText(view, dir, ":03080000ABCDEF8E\r\n:00040001FB\r\n"));
    EXPECT_FALSE(LoadText(view, dir, GOOD + ":02002000AABB78\r\n" + END));
    // The view also recorded the error of the absent file, so the last one is the one to compare.
    EXPECT_EQ(view.Only("Error").back(), CHECKSUM);
    EXPECT_TRUE(HoldsImage(view, ImageOf({{0x0010, {0x01, 0x02}}})));
}

// The highest page in which a record of `hex` begins.
unsigned HighestStartPage(const std::string& hex)
{
    unsigned highest = 0;
    // The address is the four digits after the colon and the two digits of the count: in :10040000
    // they are 0400, and 0x0400 / 64 = 16. A colon appears in these files just at the start of a
    // record. The record type is not looked at, since the loader counts the start page of other
    // types too.
    for (size_t at = hex.find(':'); at != std::string::npos; at = hex.find(':', at + 1))
        highest = std::max(highest, unsigned(std::stoul(hex.substr(at + 3, 4), nullptr, 16)) / 64);
    return highest;
}

// A file written by srec_cat from a binary of pseudo-random bytes loads
// exactly those bytes, with its default LF line ends as with CR LF.
TEST(HexImage, LoadsFileWrittenBySrecCat)
{
    // The test needs the real program to write its files and is skipped, not failed, where it is
    // not installed.
    if (std::system("command -v srec_cat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "srec_cat is not installed";

    struct Case {
        const char* name;
        const char* options;
        bool crlf;
        unsigned offset;
        unsigned size;
    };
    // 7171 bytes from address 0 end at 0x1C02, so they fill the loadable area to its last byte.
    // The other rows begin at higher addresses, and the last one does so in the middle of a page.
    const Case cases[] = {
        {"whole loadable area", "-line-length=44 -crlf", true, 0x0000, 7171},
        {"block at 0400", "-line-length=44 -crlf", true, 0x0400, 3000},
        {"srec_cat's defaults", "", false, 0x0000, 7171},
        {"srec_cat's defaults, block at 0400", "", false, 0x0400, 3000},
        {"records of 255 bytes, LF", "-output-block-size=255", false, 0x0123, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The size is the seed and the generator's sequence is fixed by the C++ standard, so each
        // run tests the same bytes and a failure can be repeated.
        std::mt19937 random(c.size);
        std::vector<unsigned char> bytes(c.size);
        for (unsigned char& byte : bytes)
            byte = (unsigned char)(random() >> 24);
        dir.Write("data.bin", std::string(bytes.begin(), bytes.end()));

        char command[1024];
        snprintf(command, sizeof command, "srec_cat '%s' -binary -offset 0x%04X -o '%s' -intel %s",
                 dir.File("data.bin").c_str(), c.offset, dir.File("data.hex").c_str(), c.options);
        ASSERT_EQ(std::system(command), 0) << command;

        std::string hex = dir.Read("data.hex");
        std::string end = c.crlf ? END : ":00000001FF\n";
        // Without this check a file shorter than its last line would make the subtraction below
        // wrap around, and substr would throw instead of giving a readable failure.
        ASSERT_GE(hex.size(), end.size());
        EXPECT_EQ(hex.substr(hex.size() - end.size()), end);
        // Makes sure that the file has the line ends its row is meant to test. Otherwise a change
        // in srec_cat's defaults could leave one of the two kinds untested without notice.
        EXPECT_EQ(hex.find('\r') != std::string::npos, c.crlf);

        CRecordingView view;
        EXPECT_TRUE(LoadPath(view, dir.File("data.hex")));
        EXPECT_EQ(view.calls, Calls(SUCCESS_CALL));
        // Also for data from 0x0400 on, because the end-of-file record, checked above, has the
        // address 0.
        EXPECT_EQ(view.m_StartPage, 0u);
        // The highest start page, or the page before the last byte's.
        unsigned lastBytePage = (c.offset + c.size - 1) / 64;
        // Both candidates are needed, as the answer depends on how srec_cat cuts its records. For
        // 3000 bytes at 0x0400 the last byte is at 4023, in page 62, so the end is 61 unless a
        // record starts in page 62.
        EXPECT_EQ(view.m_EndPage, std::max(HighestStartPage(hex), lastBytePage - 1));
        EXPECT_TRUE(HoldsImage(view, ImageOf({{c.offset, bytes}})));
    }
}

// A view that keeps the DataLoaded calls, address and count, in order.
class CDataView : public CRecordingView {
public:
    void DataLoaded(unsigned address, unsigned count) override
    {
        // Kept apart from `calls`, so that those lists can still be compared with Calls().
        loaded.push_back({address, count});
    }
    std::vector<std::pair<unsigned, unsigned>> loaded;
};

// DataLoaded names each run of bytes that the file set once, in the order
// of the addresses, however its records lie and overlap; between the start
// text and the result, also when the file is refused after them.
TEST(HexImage, DataLoadedNamesEachRunOfSetBytesOnce)
{
    TempDir dir;
    // The records are out of order on purpose. 0x0080 to 0x008F, the four bytes inside it at
    // 0x0088 and the eight that adjoin it at 0x0090 make one run of 24 bytes up to 0x0097. The
    // record at 0x0100 comes first in the file but second in the runs, and the one at 0x0300 holds
    // no bytes and gives no run.
    const std::string records = HexRecord(0x0100, 0x00, Bytes(16, 1)) +
                                HexRecord(0x0080, 0x00, Bytes(16, 2)) +
                                HexRecord(0x0088, 0x00, Bytes(4, 3)) +
                                HexRecord(0x0090, 0x00, Bytes(8, 4)) + HexRecord(0x0300, 0x00, {});
    const std::vector<std::pair<unsigned, unsigned>> runs = {{0x0080, 24}, {0x0100, 16}};
    CDataView taken;
    EXPECT_TRUE(LoadText(taken, dir, records + END));
    EXPECT_EQ(taken.loaded, runs);
    EXPECT_EQ(taken.calls, Calls(SUCCESS_CALL));

    CDataView refused;
    EXPECT_FALSE(LoadText(refused, dir, records + ":02002000AABB78\r\n" + END));
    // The runs are the same as for the accepted file: the records before the refused line are
    // reported, and the two bytes at 0x0020 of the refused record are not.
    EXPECT_EQ(refused.loaded, runs);
    EXPECT_EQ(refused.calls, Calls("Error:"s + CHECKSUM));
}

// The loader alone, without a flasher: a refused file's value holds the
// records that passed before the refused line, which bytes they set and
// their page range, and the texts.
TEST(LoadFirmware, RefusedFileKeepsWhatPassedAndWhy)
{
    TempDir dir;
    // The second record would set bytes at 0x0080, in page 2. Its bytes 02 00 80 00 AA BB add up
    // to 0x1E7, so the right checksum is 0x100 - 0xE7 = 0x19.
    std::string path = dir.Write("image.hex", GOOD + ":02008000AABB78\r\n" + END);
    CFirmwareLoad load = LoadFirmware(path.c_str());
    EXPECT_FALSE(load.loaded);
    EXPECT_STREQ(load.error, CHECKSUM);
    EXPECT_STREQ(load.reason, "line 2: the record's checksum is 78, but its bytes make 19");
    EXPECT_EQ(load.image.startPage, 0u);
    // Still page 0: a refused record must not widen the range either.
    EXPECT_EQ(load.image.endPage, 0u);
    // Checks the bytes together with the record of which ones were set. That record tells a zero
    // set by the file from one that was cleared, which the bytes alone cannot show.
    for (unsigned at = 0; at < IMAGE_SIZE; ++at) {
        bool set = at == 0x0010 || at == 0x0011;
        ASSERT_EQ(load.image.held[at], set) << at;
        // The two set bytes are 0x0010 - 0x000F = 1 and 0x0011 - 0x000F = 2, the data of GOOD.
        ASSERT_EQ(load.image.bytes[at], set ? at - 0x000F : 0) << at;
    }

    CFirmwareLoad missing = LoadFirmware(dir.File("absent.hex").c_str());
    EXPECT_FALSE(missing.loaded);
    EXPECT_EQ(missing.error, dir.File("absent.hex") + " does not exist !");
    EXPECT_STREQ(missing.reason, "");
    // With no record read there is no start page, and the named value marks that. Code that uses
    // the range has to allow for it, as it is not the page of a record.
    EXPECT_EQ(missing.image.startPage, NO_PAGE_YET);
}

}  // namespace
