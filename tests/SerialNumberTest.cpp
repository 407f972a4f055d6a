// The serial number's formats and place, and the run store itself on an
// SQLite file: numbers taken in turn by two stores on one file, series
// begun, checked and used up, and the schema's version.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TempDir.h"
#include "station/SerialFormat.h"
#include "station/SerialPlace.h"
#include "store/RunStore.h"
#include "store/SqliteConnection.h"

namespace {

// The buffer has exactly the width of the parsed format and may hold zero bytes, so the result is
// compared as a string with its length, not as a C string.
std::string Written(const char* formatName, unsigned long long number)
{
    CSerialFormat format;
    EXPECT_TRUE(ParseSerialFormat(formatName, format)) << formatName;
    std::string bytes(format.width, '\0');
    format.Write(number, reinterpret_cast<unsigned char*>(&bytes[0]));
    return bytes;
}

TEST(SerialFormat, EachFormatWritesItsBytes)
{
    // The byte strings carry an explicit length, so that a zero byte would not cut them short.
    // Little-endian 0x1234 becomes 34 12, and ascii:6 pads 4217 with zeros to 004217. The highest
    // number follows from the width, 999999 for six digits, except that u64le stops at what the
    // store can count to.
    struct Case {
        const char* format;
        unsigned long long number;
        std::string bytes;
        unsigned long long highest;
    } const cases[] = {
        {"u16le", 0x1234, std::string("\x34\x12", 2), 65535},
        {"u32le", 0x12345678, std::string("\x78\x56\x34\x12", 4), 4294967295ULL},
        {"u32be", 0x12345678, std::string("\x12\x34\x56\x78", 4), 4294967295ULL},
        {"u64le", 0x0102030405060708ULL, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8),
         STORE_NUMBER_LIMIT},
        {"ascii:6", 4217, "004217", 999999},
        {"ascii:1", 7, "7", 9},
        {"ascii:18", 12, "000000000000000012", 999999999999999999ULL},
    };
    for (const Case& one : cases) {
        EXPECT_EQ(Written(one.format, one.number), one.bytes) << one.format;
        CSerialFormat format;
        ParseSerialFormat(one.format, format);
        EXPECT_EQ(format.Highest(), one.highest) << one.format;
        EXPECT_STREQ(format.name, one.format);
    }
}

TEST(SerialFormat, RefusesWhatNamesNoFormat)
{
    // The widths 0 and 19 lie just outside the 1 and 18 that the test above accepts. Names are
    // matched whole and with their case, so a trailing space or letter is refused too.
    for (const char* text : {"", "u8", "u32", "U32LE", "ascii:", "ascii:0", "ascii:19", "ascii:x",
                             "ascii:6x", "ascii:-1", "u16le "}) {
        CSerialFormat format;
        EXPECT_FALSE(ParseSerialFormat(text, format)) << text;
    }
}

TEST(SerialPlace, AddressesInDecimalOrHex)
{
    // Digits are decimal unless 0x or 0X comes first, so 1F00 alone is refused. 9215 is the last
    // address taken, and 9216 is refused in both notations, as 0x2400 too. The twenty nines exceed
    // 64 bits and must be refused, not wrapped into range.
    struct Case {
        const char* text;
        bool taken;
        unsigned address;
    } const cases[] = {
        {"0x1F00", true, 0x1F00}, {"7936", true, 7936},
        {"0X10", true, 16},       {"0", true, 0},
        {"9215", true, 9215},     {"9216", false, 0},
        {"0x2400", false, 0},     {"1F00", false, 0},
        {"", false, 0},           {"0x", false, 0},
        {"-1", false, 0},         {" 12", false, 0},
        {"12 ", false, 0},        {"99999999999999999999", false, 0},
    };
    for (const Case& one : cases) {
        // A start value that no case expects: a parser that says yes without setting the address
        // fails the comparison below.
        unsigned address = 12345;
        EXPECT_EQ(ParseSerialAddress(one.text, address), one.taken) << one.text;
        if (one.taken) {
            EXPECT_EQ(address, one.address) << one.text;
        }
    }
}

// Pages 2 to 4 sent; the file sets 0x80..0xFF with code, 0x100..0x107
// with 0xFF (a placeholder), and nothing from 0x108 on.
struct Loaded {
    CDeviceImage image;
    bool held[IMAGE_SIZE] = {};
    Loaded()
    {
        for (unsigned at = 0x80; at < 0x108; ++at) {
            held[at] = true;
            // Setting the low bit makes 0x80 hold 0x81, the byte a refusal quotes later. It also
            // turns the byte at 0xFE into 0xFF, the placeholder value, which is why the test puts
            // its own code byte there.
            image.bytes[at] = at < 0x100 ? (unsigned char)(at | 1) : 0xFF;
        }
        // The end page is included: with 64 bytes a page, 2 * 64 = 0x80 is the first address sent
        // and 5 * 64 - 1 = 0x13F the last.
        image.startPage = 2;
        image.endPage = 4;
    }
};

TEST(SerialPlace, OnlyOverNothingOrPlaceholderWithinThePagesSent)
{
    // The whole width counts, not just the address. Four bytes at 0x13C end at 0x13F and fit,
    // while at 0x13D they would reach 0x140. Nine digits at 0x100 cover the eight placeholder
    // bytes and one byte the file does not set, and two bytes at 0xFF cover placeholders alone.
    struct Case {
        unsigned address;
        const char* format;
        bool taken;
        const char* why;  // a part of it
    } const cases[] = {
        {0x100, "u64le", true, ""},
        {0x104, "u32le", true, ""},
        {0x108, "ascii:10", true, ""},
        {0x13C, "u32be", true, ""},
        {0x100, "ascii:9", true, ""},
        {0x13D, "u32le", false, "outside the pages that the HEX file sends, 0x0080 to 0x013F"},
        {0x140, "u16le", false, "outside"},
        {0x7F, "u16le", false, "outside"},
        {0x0, "u16le", false, "outside"},
        {0xFE, "u16le", false, "holds 0xFE at 0x00FE"},
        {0xFF, "u16le", true, ""},
        {0x80, "u32le", false, "holds 0x81 at 0x0080"},
    };
    Loaded loaded;
    // A placeholder may begin among the code: 0xFF is one, 0xFE is code.
    loaded.image.bytes[0xFE] = 0xFE;
    loaded.image.bytes[0xFF] = 0xFF;
    for (const Case& one : cases) {
        CSerialPlace place;
        place.address = one.address;
        ASSERT_TRUE(ParseSerialFormat(one.format, place.format));
        char why[512] = {};
        EXPECT_EQ(CheckSerialPlace(place, loaded.image, loaded.held, why, sizeof why), one.taken)
            << one.address << " " << one.format;
        // An accepted case has an empty text here, which is found in whatever the buffer holds, so
        // the reason is compared for refusals alone.
        EXPECT_NE(std::string(why).find(one.why), std::string::npos) << why;
    }
}

TEST(SerialPlace, PlacesTheNumberAndNothingElse)
{
    unsigned char bytes[IMAGE_SIZE];
    // A fill that differs from the four serial bytes makes a write outside 0x200 to 0x203 show up,
    // as well as one that is left out.
    memset(bytes, 0xA5, sizeof bytes);
    CSerialPlace place;
    place.address = 0x200;
    ASSERT_TRUE(ParseSerialFormat("u32be", place.format));
    PlaceSerial(place, 0xDEADBEEF, bytes);
    for (unsigned at = 0; at < IMAGE_SIZE; ++at) {
        unsigned char expected = 0xA5;
        if (at >= 0x200 && at < 0x204)
            expected = "\xDE\xAD\xBE\xEF"[at - 0x200];
        ASSERT_EQ(bytes[at], expected) << at;
    }
}

// A failed open is recorded with its reason but does not stop the test, and the pointer returned
// is then null. Callers check it before they use the store.
std::unique_ptr<CRunStore> Open(const std::string& path)
{
    char why[1024] = {};
    std::unique_ptr<CRunStore> store = OpenStore(path.c_str(), why, sizeof why);
    EXPECT_TRUE(store) << why;
    return store;
}

// A negative first or last means that it is not given, which leaves 0 free as a real number. The
// limit is set apart from the format, which stays u32le, so a case can narrow the range alone.
CSeriesRequest Series(const char* name, long long first = -1, long long last = -1,
                      unsigned long long limit = STORE_NUMBER_LIMIT)
{
    CSeriesRequest request;
    request.name = name;
    request.hasFirst = first >= 0;
    request.first = first >= 0 ? (unsigned long long)first : 0;
    request.hasLast = last >= 0;
    request.last = last >= 0 ? (unsigned long long)last : 0;
    request.limit = limit;
    request.format = "u32le";
    request.address = 0x44;
    return request;
}

CRunStart Start(const char* device)
{
    CRunStart start;
    start.host = "bench";
    start.device = device;
    start.hexPath = "/srv/fw.hex";
    start.hexSha256 = "00";
    start.started = "2026-12-26T00:00:00.000Z";
    return start;
}

// A record begun, and then its number taken, as for a board that answered.
StoreAnswer Take(CRunStore& store, unsigned long long& number, long long& key)
{
    // Begin supplies the key that Number needs. It stays set when Number answers that the series
    // is used up, so the caller can still end that record.
    if (!store.Begin(Start("dev"), key))
        return StoreAnswer::Failed;
    // The callback is given the number and fills in the digest that goes with it. The fixed text
    // is found again in the image_sha256 column below.
    return store.Number(
        key, [](unsigned long long, char* digest) { strcpy(digest, "digest"); }, number);
}

// Reads through a connection of its own, so the tests see what is in the file and not what a store
// object remembers. Numbers come back as text, such as "103".
std::vector<std::vector<std::string>> Rows(const std::string& path, const char* sql)
{
    CSqliteConnection connection;
    EXPECT_TRUE(connection.Open(path.c_str())) << connection.Why();
    std::vector<SqlRow> rows;
    EXPECT_TRUE(connection.Run(sql, {}, &rows)) << connection.Why();
    return rows;
}

TEST(RunStore, TwoStoresOnOneFileTakeEachNumberOnce)
{
    TempDir dir;
    std::string path = dir.File("line.db");
    std::unique_ptr<CRunStore> one = Open(path), two = Open(path);
    ASSERT_TRUE(one && two);
    ASSERT_TRUE(one->UseSeries(Series("L1", 100, 109))) << one->Why();
    // Gives the name alone and so relies on the series begun just before by the other store; a
    // name that the file does not know is refused without a first number.
    ASSERT_TRUE(two->UseSeries(Series("L1"))) << two->Why();
    std::set<unsigned long long> numbers;
    // Ten takes use up 100 to 109 exactly. Even turns go to the first store and odd ones to the
    // second, so each must notice the numbers the other has taken.
    for (int i = 0; i < 10; ++i) {
        unsigned long long number = 0;
        long long key = -1;
        CRunStore& store = i % 2 ? *two : *one;
        ASSERT_EQ(Take(store, number, key), StoreAnswer::Done) << store.Why();
        EXPECT_TRUE(numbers.insert(number).second) << number;
        CRunEnd end;
        // The fourth take, i = 3, gets 100 + 3 = 103, the serial looked up later for the failed
        // run.
        end.outcome = i == 3 ? "failed" : "flashed";
        ASSERT_TRUE(store.End(key, end)) << store.Why();
    }
    // The set is sorted and holds ten different numbers, so a lowest of 100 and a highest of 109
    // leave no gap between them.
    EXPECT_EQ(*numbers.begin(), 100u);
    EXPECT_EQ(*numbers.rbegin(), 109u);
    unsigned long long number = 0;
    long long key = -1;
    // The second store took 109, so the first can learn that the series is used up only from the
    // shared file.
    EXPECT_EQ(Take(*one, number, key), StoreAnswer::UsedUp);
    EXPECT_NE(std::string(one->Why()).find("used up"), std::string::npos) << one->Why();
    // Its record, without a number, is completed as the station does.
    CRunEnd refused;
    refused.outcome = "failed";
    ASSERT_TRUE(one->End(key, refused)) << one->Why();
    EXPECT_EQ(Rows(path, "SELECT count(*) FROM torvi_runs WHERE serial IS NULL"),
              std::vector<std::vector<std::string>> {{"1"}});
    // The failed one keeps its number; nothing is left unfinished.
    auto failed = Rows(path, "SELECT serial, image_sha256 FROM torvi_runs WHERE outcome = 'failed'"
                             " AND serial IS NOT NULL");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0][0], "103");
    EXPECT_EQ(failed[0][1], "digest");
    EXPECT_TRUE(Rows(path, "SELECT id FROM torvi_runs WHERE outcome = 'unfinished'").empty());
    // A store that starts now refuses the used-up series at once.
    std::unique_ptr<CRunStore> three = Open(path);
    EXPECT_FALSE(three->UseSeries(Series("L1")));
    EXPECT_NE(std::string(three->Why()).find("used up: its last number, 109"), std::string::npos)
        << three->Why();
}

TEST(RunStore, SeriesAreBegunOnceAndCheckedAfter)
{
    TempDir dir;
    std::string path = dir.File("line.db");
    std::unique_ptr<CRunStore> store = Open(path);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->UseSeries(Series("A", 5000)));
    // The cases run in order on one store, where A begins at 5000 with no last number. Repeating
    // what is stored is accepted and contradicting it is refused. A limit of 4999 lies below the
    // 5000 that is next to be given. B stays unknown throughout, since each request for it is
    // refused.
    struct Case {
        CSeriesRequest request;
        const char* why;  // empty: taken
    } const cases[] = {
        {Series("A"), ""},
        {Series("A", 5000), ""},
        {Series("A", 5000, -1, 65535), ""},
        {Series("A", 4000), "begins at 5000, not at 4000"},
        {Series("A", 5000, 6000), "ends with no last number, not at 6000"},
        {Series("A", -1, -1, 4999),
         "does not fit the serial format, which holds numbers up to 4999"},
        {Series("B"), "has no series \"B\""},
        {Series("B", 70000, -1, 65535), "beyond 65535"},
        {Series("B", 10, 9), "comes before the first"},
    };
    for (const Case& one : cases) {
        bool taken = store->UseSeries(one.request);
        EXPECT_EQ(taken, one.why[0] == '\0') << one.request.name << ": " << store->Why();
        if (!taken) {
            EXPECT_NE(std::string(store->Why()).find(one.why), std::string::npos) << store->Why();
        }
    }
    // A refused series was never begun.
    EXPECT_EQ(Rows(path, "SELECT name FROM torvi_series").size(), 1u);
}

TEST(RunStore, RefusesAStoreOfAnotherVersionAndWhatIsNoFile)
{
    TempDir dir;
    std::string path = dir.File("line.db");
    // The store is a temporary that closes at the end of this statement, before the version is
    // changed through another connection.
    ASSERT_TRUE(Open(path));
    {
        CSqliteConnection connection;
        ASSERT_TRUE(connection.Open(path.c_str()));
        // The block closes this connection before the store is opened again. A version of 7 is
        // above the 2 that this program knows.
        ASSERT_TRUE(connection.Run("UPDATE torvi_schema SET version = 7", {}, nullptr));
    }
    char why[1024] = {};
    EXPECT_FALSE(OpenStore(path.c_str(), why, sizeof why));
    EXPECT_NE(std::string(why).find("version 7, newer than this program's, version 2"),
              std::string::npos)
        << why;
    ASSERT_EQ(symlink(path.c_str(), dir.File("link.db").c_str()), 0);
    EXPECT_FALSE(OpenStore(dir.File("link.db").c_str(), why, sizeof why));
    EXPECT_NE(std::string(why).find("link"), std::string::npos) << why;
    // The path is the temporary folder itself, which exists but cannot be a store.
    EXPECT_FALSE(OpenStore(dir.Path().c_str(), why, sizeof why));
    EXPECT_NE(std::string(why).find("not a regular file"), std::string::npos) << why;
}

}  // namespace
