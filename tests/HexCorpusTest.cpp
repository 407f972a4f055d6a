// Whole flashing runs of a generated corpus of Intel HEX files: the console
// program flashes each file into the emulator, and what the emulator holds
// must equal srec_cat's decode of the file, never our own loader's image.
// Damaged copies of the corpus, one character changed, are refused before
// a byte goes to the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorProcess.h"
#include "HexDecode.h"
#include "HexWriter.h"
#include "Process.h"
#include "ProgramOutput.h"
#include "RecordingView.h"
#include "SettingsText.h"
#include "TempDir.h"

namespace {

const std::string PROGRAM = TORVIFLASH_PATH;
const unsigned PAGE = 64;
const unsigned IMAGE = 9216;
// A data record may end at this address, so that its last byte is 0x1C02.
const unsigned LOADABLE_END = 7171;
const char* const CRLF = "\r\n";
const char* const LF = "\n";

using Bytes = std::vector<unsigned char>;

Bytes Pattern(unsigned count, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(count);
    for (unsigned char& byte : bytes)
        byte = (unsigned char)(random() >> 24);
    return bytes;
}

// One file of the corpus as it is written, and the pages the flasher sends
// of it: from the page of its lowest record to the page after the highest
// page in which a record begins, or to the page of its last data byte when
// that lies further.
class CorpusFile {
public:
    explicit CorpusFile(const char* name) : m_Name(name) {}

    void Data(unsigned address, const Bytes& bytes, const char* lineEnd = CRLF)
    {
        if (!bytes.empty())
            m_LastDataPage =
                std::max(m_LastDataPage, (address + unsigned(bytes.size()) - 1) / PAGE);
        Add(address, HexRecord(address, 0x00, bytes, lineEnd));
    }
    void Other(unsigned address, unsigned type, const Bytes& bytes, const char* lineEnd = CRLF)
    {
        Add(address, HexRecord(address, type, bytes, lineEnd));
    }
    void End(unsigned address, const char* lineEnd = CRLF) { Other(address, 0x01, {}, lineEnd); }
    // Lower-case hexadecimal digits in the records so far.
    void LowerCase()
    {
        for (char& c : m_Text)
            c = char(tolower((unsigned char)c));
    }

    const char* Name() const { return m_Name; }
    const std::string& Text() const { return m_Text; }
    unsigned FirstSentPage() const { return m_FirstPage; }
    unsigned LastSentPage() const { return std::max(m_HighestStartPage + 1, m_LastDataPage); }
    // Where each record's line begins in the text, and how many characters
    // it has from ':' through its checksum.
    struct Line {
        size_t at;
        size_t length;
    };
    const std::vector<Line>& Lines() const { return m_Lines; }

private:
    void Add(unsigned address, const std::string& record)
    {
        m_FirstPage = std::min(m_FirstPage, address / PAGE);
        m_HighestStartPage = std::max(m_HighestStartPage, address / PAGE);
        size_t length = record.find_first_of("\r\n");
        m_Lines.push_back({m_Text.size(), length});
        m_Text += record;
    }

    const char* m_Name;
    std::string m_Text;
    unsigned m_FirstPage = 0xFFFF;
    unsigned m_HighestStartPage = 0;
    unsigned m_LastDataPage = 0;
    std::vector<Line> m_Lines;
};

// Records of `lengths` one after the other from page `page` on, the n-th
// starting at byte offsets[n] of a page and `gap` bytes after the one before.
void Lay(CorpusFile& file, unsigned page, const std::vector<unsigned>& lengths,
         const std::vector<unsigned>& offsets, unsigned gap, const char* lineEnd)
{
    unsigned cursor = page * PAGE;
    for (size_t i = 0; i < lengths.size(); ++i) {
        unsigned address = cursor + (offsets[i % offsets.size()] + PAGE - cursor % PAGE) % PAGE;
        file.Data(address, Pattern(lengths[i], address), lineEnd);
        cursor = address + lengths[i] + gap;
    }
}

// Records of 1 to 255 bytes at random places within five pages, which
// overlap one another; both line ends.
CorpusFile RandomFile(const char* name, unsigned seed)
{
    CorpusFile file(name);
    std::mt19937 random(seed);
    unsigned page = 1 + random() % 100;
    unsigned window = 5 * PAGE;
    for (unsigned i = 0; i < 12; ++i) {
        unsigned length = 1 + random() % 255;
        if (length > window)
            length = window;
        unsigned address = page * PAGE + random() % (window - length + 1);
        file.Data(address, Pattern(length, seed + i), random() % 2 ? CRLF : LF);
    }
    file.End(page * PAGE, random() % 2 ? CRLF : LF);
    return file;
}

std::vector<CorpusFile> Corpus()
{
    std::vector<CorpusFile> corpus;

    // The records of a kind in two files, each from a page of its own: a
    // record keeps its place within its page, and a file is half as many
    // pages to flash.
    CorpusFile shortRecords("short records at page ends, CR LF");
    Lay(shortRecords, 2, {1, 2, 3, 4, 7, 8, 15}, {63, 62, 0, 1, 61, 60, 56}, 1, CRLF);
    shortRecords.End(2 * PAGE);
    corpus.push_back(shortRecords);

    CorpusFile longerShortRecords("records of 16 to 33 bytes at page ends, CR LF");
    Lay(longerShortRecords, 20, {16, 17, 31, 32, 33, 1, 2}, {48, 40, 33, 32, 31, 63, 0}, 1, CRLF);
    longerShortRecords.End(20 * PAGE);
    corpus.push_back(longerShortRecords);

    CorpusFile pageRecords("records of about a page, LF");
    Lay(pageRecords, 12, {63, 64, 65}, {1, 0, 63}, 0, LF);
    pageRecords.End(12 * PAGE, LF);
    corpus.push_back(pageRecords);

    CorpusFile twoPageRecords("records of about two pages, LF");
    Lay(twoPageRecords, 60, {127, 128, 129}, {32, 0, 63}, 0, LF);
    twoPageRecords.End(60 * PAGE, LF);
    corpus.push_back(twoPageRecords);

    CorpusFile longRecords("records of 200 and 254 bytes, lower case");
    Lay(longRecords, 30, {200, 254}, {17, 63}, 3, CRLF);
    longRecords.End(30 * PAGE, LF);
    longRecords.LowerCase();
    corpus.push_back(longRecords);

    CorpusFile longestRecords("records of 255 bytes, lower case");
    Lay(longestRecords, 80, {255, 255}, {0, 5}, 3, CRLF);
    longestRecords.End(80 * PAGE, LF);
    longestRecords.LowerCase();
    corpus.push_back(longestRecords);

    CorpusFile overlaps("overlapping records, the later one wins");
    overlaps.Data(40 * PAGE, Pattern(255, 1));
    std::mt19937 random(40);
    for (unsigned i = 0; i < 30; ++i) {
        unsigned length = 1 + random() % 64;
        overlaps.Data(40 * PAGE + random() % (4 * PAGE - length), Pattern(length, 100 + i),
                      i % 3 ? CRLF : LF);
    }
    overlaps.End(40 * PAGE);
    corpus.push_back(overlaps);

    // A record that crosses into the next page: that page is the one sent
    // after the range, and no further page goes out.
    CorpusFile acrossAPageEnd("16 bytes at 03F8, across a page end");
    acrossAPageEnd.Data(0x03F8, Pattern(16, 8));
    acrossAPageEnd.End(0x03C0);
    corpus.push_back(acrossAPageEnd);

    CorpusFile acrossTheLastPageEnd("16 bytes at 1BF3, up to the last loadable byte");
    acrossTheLastPageEnd.Data(0x1BF3, Pattern(16, 9), LF);
    acrossTheLastPageEnd.End(0x1BC0, LF);
    corpus.push_back(acrossTheLastPageEnd);

    CorpusFile overFivePages("one record of 255 bytes over five pages");
    overFivePages.Data(0x0A3F, Pattern(255, 10));
    overFivePages.End(0x0A00);
    corpus.push_back(overFivePages);

    CorpusFile gaps("gaps of a byte to pages");
    gaps.Data(0x0C20, Pattern(16, 1));
    gaps.Data(0x0C31, Pattern(16, 2));
    gaps.Data(0x0D10, Pattern(40, 3), LF);
    gaps.Data(0x0E3F, Pattern(2, 4));
    gaps.End(0x0C00);
    corpus.push_back(gaps);

    // As many tools write a file: address and start address records with a
    // base of 0 and the usual end-of-file record, all at address 0000 (which
    // srec_cat requires of them, except of the end-of-file record).
    CorpusFile addressRecords("address and start address records");
    addressRecords.Other(0x0000, 0x04, {0x00, 0x00});
    addressRecords.Other(0x0000, 0x02, {0x00, 0x00});
    addressRecords.Other(0x0000, 0x03, {0x00, 0x00, 0x01, 0x00});
    for (unsigned address = 0x0010; address < 0x00A6; address += 32) {
        addressRecords.Data(address, Pattern(std::min(32u, 0x00A6 - address), address));
        addressRecords.Other(0x0000, 0x04, {0x00, 0x00}, LF);
    }
    addressRecords.Other(0x0000, 0x05, {0x00, 0x00, 0x00, 0x10});
    addressRecords.End(0x0000);
    corpus.push_back(addressRecords);

    CorpusFile lastBytes("data up to the last loadable byte");
    lastBytes.Data(LOADABLE_END - 255, Pattern(255, 7), LF);
    lastBytes.Data(LOADABLE_END - 1, {0x5A}, LF);
    lastBytes.Data(LOADABLE_END, {}, LF);
    lastBytes.End(0x1B00, LF);
    corpus.push_back(lastBytes);

    corpus.push_back(RandomFile("random records 1", 11));
    corpus.push_back(RandomFile("random records 2", 12));
    return corpus;
}

// ---------------------------------------------------------------------------
// The oracle and the flash.

bool HaveSrecCat()
{
    return RunProcess({"/bin/sh", "-c", "command -v srec_cat"}, "/").status == 0;
}

// srec_cat's decode of `hex` as the 9216 bytes of the image, 0 where no
// record sets a byte. Overlaps keep the later record's byte.
std::string SrecCatImage(const TempDir& dir, const std::string& hex, std::string& error)
{
    ProcessResult run = RunProcess(
        {"/bin/sh", "-c", "exec srec_cat \"$@\"", "srec_cat", "-contradictory-bytes=ignore",
         "-redundant-bytes=ignore", "-disable-sequence-warning", hex, "-intel", "-fill", "0x00",
         "0", std::to_string(IMAGE), "-o", dir.File("decoded.bin"), "-binary"},
        dir.Path());
    if (run.status != 0) {
        error = run.err;
        return std::string();
    }
    return dir.Read("decoded.bin");
}

// What the emulator holds after the flash: the sent pages as the decode
// has them, erased bytes elsewhere.
std::string DeviceImage(const std::string& decoded, unsigned firstPage, unsigned lastPage)
{
    std::string image(IMAGE, '\xFF');
    for (unsigned at = firstPage * PAGE; at < (lastPage + 1) * PAGE; ++at)
        image[at] = decoded[at];
    return image;
}

// The value of counter `key` in the emulator's report, -1 when it is not there.
long ReportValue(const std::string& report, const std::string& key)
{
    std::string lines = "\n" + report;
    size_t at = lines.find("\n" + key + "=");
    if (at == std::string::npos)
        return -1;
    return strtol(lines.c_str() + at + key.size() + 2, nullptr, 10);
}

struct Flash {
    ProcessResult run;
    std::string image;   // what the emulator received, empty without an end frame
    std::string report;  // the emulator's counters
};

// Flashes `hex` with the console program into an emulator of its own.
Flash FlashFile(const std::string& hex)
{
    TempDir dir;
    Emulator device({"--image", dir.File("received.bin"), "--report", dir.File("report.txt")});
    Flash flash;
    if (device.Device().empty())
        return flash;
    dir.Write("TorviFl.ini", SettingsText(hex, device.Device(), 5, 1, 10));
    flash.run = RunProcess({PROGRAM}, dir.Path());
    device.EndsAfterTheTransfer(flash.run.status == 0 ? 10 : 0);
    flash.image = dir.Read("received.bin");
    flash.report = dir.Read("report.txt");
    return flash;
}

// Flashes every file of `paths` at once, each on a thread of its own: a
// flash spends its time waiting for the line.
std::vector<Flash> FlashTogether(const std::vector<std::string>& paths)
{
    std::vector<Flash> flashes(paths.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&flashes, &paths, i] { flashes[i] = FlashFile(paths[i]); });
    for (std::thread& thread : threads)
        thread.join();
    return flashes;
}

testing::AssertionResult SameImage(const std::string& received, const std::string& expected)
{
    if (received.size() != IMAGE)
        return testing::AssertionFailure() << "the emulator wrote no image";
    for (unsigned at = 0; at < IMAGE; ++at)
        if (received[at] != expected[at]) {
            char text[128];
            snprintf(text, sizeof text, "first difference at 0x%04X (page %u): 0x%02X, not 0x%02X",
                     at, at / PAGE, (unsigned char)received[at], (unsigned char)expected[at]);
            return testing::AssertionFailure() << text;
        }
    return testing::AssertionSuccess();
}

TEST(HexCorpus, EveryFileFlashesAsSrecCatDecodesIt)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    std::vector<CorpusFile> corpus = Corpus();
    TempDir dir;
    std::vector<std::string> paths, expected;
    for (size_t i = 0; i < corpus.size(); ++i) {
        const CorpusFile& file = corpus[i];
        SCOPED_TRACE(file.Name());
        paths.push_back(dir.Write("corpus-" + std::to_string(i) + ".hex", file.Text()));
        std::string error;
        std::string decoded = SrecCatImage(dir, paths.back(), error);
        ASSERT_EQ(decoded.size(), IMAGE) << error;
        // The generator's pages hold every byte of the decode.
        for (unsigned at = 0; at < IMAGE; ++at) {
            bool sent = at / PAGE >= file.FirstSentPage() && at / PAGE <= file.LastSentPage();
            if (!sent) {
                ASSERT_EQ(decoded[at], '\0') << "byte 0x" << std::hex << at;
            }
        }
        expected.push_back(DeviceImage(decoded, file.FirstSentPage(), file.LastSentPage()));
    }

    std::vector<Flash> flashes = FlashTogether(paths);

    for (size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i].Name());
        std::string out = AfterBanner(flashes[i].run.out);
        EXPECT_EQ(flashes[i].run.status, 0) << out << flashes[i].run.err;
        EXPECT_NE(out.find("TORVI ready to start !!"), std::string::npos) << out;
        char last[64];
        snprintf(last, sizeof last, "Sending Page %03u of %03u --> ", corpus[i].LastSentPage(),
                 corpus[i].LastSentPage());
        EXPECT_NE(out.find(last), std::string::npos) << out;
        EXPECT_TRUE(SameImage(flashes[i].image, expected[i]));
    }
}

// A file that srec_cat writes with its defaults, LF line ends among them,
// flashes the bytes it was made from.
TEST(HexCorpus, FileWrittenBySrecCatWithItsDefaultsFlashes)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    TempDir dir;
    const unsigned offset = 0x0040, size = 100;
    Bytes bytes = Pattern(size, 5);
    dir.Write("firmware.bin", std::string(bytes.begin(), bytes.end()));
    ProcessResult made = RunProcess({"/bin/sh", "-c",
                                     "exec srec_cat firmware.bin -binary -offset " +
                                         std::to_string(offset) + " -o firmware.hex -intel"},
                                    dir.Path());
    ASSERT_EQ(made.status, 0) << made.err;
    std::string hex = dir.Read("firmware.hex");
    ASSERT_EQ(hex.find('\r'), std::string::npos) << "srec_cat wrote CR LF line ends";

    Flash flash = FlashFile(dir.File("firmware.hex"));

    EXPECT_EQ(flash.run.status, 0) << AfterBanner(flash.run.out);
    // Its address and end-of-file records at 0000 put page 0 into the range.
    unsigned sentBytes = ((offset + size - 1) / PAGE + 2) * PAGE;
    std::string expected(IMAGE, '\xFF');
    expected.replace(0, sentBytes, sentBytes, '\0');
    expected.replace(offset, size, std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(SameImage(flash.image, expected));
}

// The pages that the flasher sends of an Intel HEX file: from page 0 (its
// end-of-file record) to the page after the highest page in which a data
// record begins, or to the page of its last data byte when that lies
// further. The records are read here, not by the flasher's loader.
unsigned LastSentPageOf(const std::string& hex)
{
    unsigned highestStart = 0, lastData = 0;
    for (size_t at = hex.find(':'); at != std::string::npos; at = hex.find(':', at + 1)) {
        unsigned count = unsigned(std::stoul(hex.substr(at + 1, 2), nullptr, 16));
        unsigned address = unsigned(std::stoul(hex.substr(at + 3, 4), nullptr, 16));
        if (hex.compare(at + 7, 2, "00") != 0 || count == 0)
            continue;
        highestStart = std::max(highestStart, address / PAGE);
        lastData = std::max(lastData, (address + count - 1) / PAGE);
    }
    return std::max(highestStart + 1, lastData);
}

// The sample firmware as avr-gcc's linker wrote it and as S-records (from
// avr-objcopy, and from srec_cat, which writes no end record) flashes the
// bytes that srec_cat decodes from avr-objcopy's Intel HEX of the same ELF
// file.
TEST(HexCorpus, SampleFirmwareFlashesAsElfAndSRecords)
{
    const std::string elf = TORVI_BLINK_ELF;
    if (elf.empty() || !HaveSrecCat())
        GTEST_SKIP() << "the sample firmware was not built, or srec_cat is not installed";
    TempDir dir;
    ProcessResult made = RunProcess(
        {"/bin/sh", "-c",
         "cp \"$0\" blink.elf && avr-objcopy -O ihex -j .text -j .data blink.elf blink.hex && "
         "avr-objcopy -O srec -j .text -j .data blink.elf blink.srec && "
         "srec_cat blink.hex -intel -o blink.s19 -motorola",
         elf},
        dir.Path());
    ASSERT_EQ(made.status, 0) << made.err;
    const unsigned lastPage = LastSentPageOf(dir.Read("blink.hex"));
    const std::string expected = SrecCatDeviceImage(dir.File("blink.hex"), lastPage + 1);
    ASSERT_EQ(expected.size(), IMAGE);
    const std::vector<std::string> paths = {dir.File("blink.elf"), dir.File("blink.srec"),
                                            dir.File("blink.s19")};

    std::vector<Flash> flashes = FlashTogether(paths);

    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        std::string out = AfterBanner(flashes[i].run.out);
        EXPECT_EQ(flashes[i].run.status, 0) << out << flashes[i].run.err;
        char last[64];
        snprintf(last, sizeof last, "Sending Page %03u of %03u --> ", lastPage, lastPage);
        EXPECT_NE(out.find(last), std::string::npos) << out;
        EXPECT_TRUE(SameImage(flashes[i].image, expected));
    }
}

// A file that the loader refuses for its format is named on standard error
// with the reason, and the device never sees a byte of it: binary data,
// which holds no addresses, a host's program, and damaged S-records.
TEST(HexCorpus, OtherFormatsAreNamedAndNeverFlashed)
{
    TempDir dir;
    Bytes bytes = Pattern(300, 3);
    std::string firmware(bytes.begin(), bytes.end());
    struct Case {
        std::string path;
        const char* named;
    };
    std::vector<Case> cases = {
        {dir.Write("firmware.bin", firmware), "the file holds binary data, not Intel HEX"},
        {dir.Write("firmware.elf", TempDir::ReadFile(PROGRAM)),
         "the ELF file is a 64-bit program (ELFCLASS64)"},
    };
    if (HaveSrecCat()) {
        ProcessResult made = RunProcess({"/bin/sh", "-c",
                                         "exec srec_cat firmware.bin -binary -o firmware.srec "
                                         "-motorola"},
                                        dir.Path());
        ASSERT_EQ(made.status, 0) << made.err;
        // The second line's first data digit changed.
        std::string text = dir.Read("firmware.srec");
        size_t digit = text.find('\n') + 9;
        text[digit] = text[digit] == '0' ? '1' : '0';
        cases.push_back({dir.Write("firmware.srec", text), "line 2: the record's checksum is"});
    }
    std::vector<std::string> paths;
    for (const Case& c : cases)
        paths.push_back(c.path);

    std::vector<Flash> flashes = FlashTogether(paths);

    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        std::string out = AfterBanner(flashes[i].run.out);
        EXPECT_EQ(flashes[i].run.status, 1) << out;
        EXPECT_NE(flashes[i].run.err.find(std::string("TORVI Flash: ") + cases[i].named),
                  std::string::npos)
            << flashes[i].run.err;
        EXPECT_EQ(out.find("Connect to TORVI"), std::string::npos) << out;
        for (const char* counter : {"connect_requests", "frames", "discarded_bytes"})
            EXPECT_EQ(ReportValue(flashes[i].report, counter), 0) << counter << " in\n"
                                                                  << flashes[i].report;
        EXPECT_EQ(flashes[i].image, "") << "the emulator received an end frame";
    }
}

// ---------------------------------------------------------------------------
// Damaged copies.

struct Damage {
    const CorpusFile* file;
    size_t line;    // the record's line, from 0
    size_t column;  // the changed character, from 0 (the ':')
    char by;

    size_t At() const { return file->Lines()[line].at + column; }
    std::string Text() const
    {
        std::string text = file->Text();
        text[At()] = by;
        return text;
    }
};

// Characters that no hexadecimal field holds, line ends and NUL among them.
const char NOT_HEX[] = {'G', 'g', ' ', '+', '-', 'x', ':', '\r', '\n', '\0', '\xFF'};

// The characters of the chosen records between ':' and the checksum's end,
// each changed once to another hexadecimal digit and once to no digit.
// Chosen: the first and the last record, the longest, and every record
// that is no data record.
std::vector<Damage> DamagedCopies(const std::vector<CorpusFile>& corpus)
{
    std::vector<Damage> damages;
    unsigned turn = 0;
    for (const CorpusFile& file : corpus) {
        const std::vector<CorpusFile::Line>& lines = file.Lines();
        size_t longest = 0;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].length > lines[longest].length)
                longest = i;
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& text = file.Text();
            bool data = text.compare(lines[i].at + 7, 2, "00") == 0;
            if (i != 0 && i + 1 != lines.size() && i != longest && data)
                continue;
            for (size_t column = 1; column < lines[i].length; ++column, ++turn) {
                char c = text[lines[i].at + column];
                int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
                const char* digits = "0123456789ABCDEF";
                char changed[2] = {digits[(digit + 1 + turn % 15) % 16],
                                   NOT_HEX[turn % sizeof NOT_HEX]};
                for (char by : changed)
                    damages.push_back({&file, i, column, by});
            }
        }
    }
    return damages;
}

std::string Describe(const Damage& damage)
{
    char text[160];
    snprintf(text, sizeof text, "%s: line %zu, column %zu changed to 0x%02X", damage.file->Name(),
             damage.line + 1, damage.column + 1, (unsigned char)damage.by);
    return text;
}

// The loader refuses every damaged copy at the damaged line, with one of
// the texts for a damaged record.
TEST(HexCorpus, DamagedCopiesAreRefusedAtTheDamagedLine)
{
    std::vector<CorpusFile> corpus = Corpus();
    std::vector<Damage> damages = DamagedCopies(corpus);
    ASSERT_GT(damages.size(), 2000u);
    TempDir dir;
    unsigned loaded = 0;
    // One copy of each file, changed for each damage and put back after.
    const CorpusFile* copied = nullptr;
    std::string text;
    for (const Damage& damage : damages) {
        if (damage.file != copied) {
            copied = damage.file;
            text = copied->Text();
        }
        char kept = text[damage.At()];
        text[damage.At()] = damage.by;
        CRecordingView view;
        snprintf(view.m_HexFile, sizeof view.m_HexFile, "%s",
                 dir.Write("damaged.hex", text).c_str());
        text[damage.At()] = kept;
        if (view.BuildRAM()) {
            ADD_FAILURE() << Describe(damage) << " was loaded";
            if (++loaded == 10)
                return;
            continue;
        }
        std::vector<std::string> errors = view.Only("Error");
        bool recordError = errors.size() == 1 && (errors[0] == "Wrong file format !" ||
                                                  errors[0] == "HEX file line length ERROR !" ||
                                                  errors[0] == "HEX file chksum ERROR !");
        EXPECT_TRUE(recordError) << Describe(damage) << ": " << errors.back();
        std::string line = "line " + std::to_string(damage.line + 1) + ": ";
        ASSERT_EQ(view.reasons.size(), 1u) << Describe(damage);
        EXPECT_EQ(view.reasons[0].compare(0, line.size(), line), 0)
            << Describe(damage) << ": " << view.reasons[0];
    }
}

// A few damaged copies through the console program: it fails, and the
// device never sees a byte.
TEST(HexCorpus, DamagedCopiesAreNeverFlashed)
{
    std::vector<CorpusFile> corpus = Corpus();
    std::vector<Damage> damages = DamagedCopies(corpus);
    // Columns count from 1, the ':'; a line of -1 is the file's last one.
    struct Pick {
        const char* file;
        int line;
        size_t column;
        bool toDigit;
    };
    const std::string shortRecords = "short records at page ends, CR LF";
    const std::string addressRecords = "address and start address records";
    const std::string lastBytes = "data up to the last loadable byte";
    const Pick picks[] = {
        {shortRecords.c_str(), -1, 10, true},    // the end-of-file record's checksum
        {shortRecords.c_str(), -1, 9, true},     // its type
        {shortRecords.c_str(), 0, 9, true},      // a data record's type
        {shortRecords.c_str(), 0, 3, true},      // its byte count
        {shortRecords.c_str(), 0, 5, false},     // its address
        {addressRecords.c_str(), 0, 13, true},   // an address record's base
        {addressRecords.c_str(), 2, 14, false},  // a start address record's byte
        {lastBytes.c_str(), 0, 301, false},      // a data byte of a 255-byte record
        {lastBytes.c_str(), 0, 521, true},       // its checksum
    };
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<const Damage*> chosen;
    for (const Pick& pick : picks) {
        for (const Damage& damage : damages) {
            size_t line = pick.line < 0 ? damage.file->Lines().size() - 1 : size_t(pick.line);
            if (damage.file->Name() == std::string(pick.file) && damage.line == line &&
                damage.column + 1 == pick.column &&
                bool(isxdigit((unsigned char)damage.by)) == pick.toDigit) {
                chosen.push_back(&damage);
                paths.push_back(
                    dir.Write("damaged-" + std::to_string(paths.size()) + ".hex", damage.Text()));
            }
        }
    }
    ASSERT_EQ(chosen.size(), sizeof picks / sizeof picks[0]);

    std::vector<Flash> flashes = FlashTogether(paths);

    for (size_t i = 0; i < chosen.size(); ++i) {
        SCOPED_TRACE(Describe(*chosen[i]));
        std::string out = AfterBanner(flashes[i].run.out);
        EXPECT_EQ(flashes[i].run.status, 1) << out;
        EXPECT_NE(out.find("Bulding  RAM --> "), std::string::npos) << out;
        EXPECT_EQ(out.find("Connect to TORVI"), std::string::npos) << out;
        for (const char* counter : {"connect_requests", "frames", "discarded_bytes"})
            EXPECT_EQ(ReportValue(flashes[i].report, counter), 0) << counter << " in\n"
                                                                  << flashes[i].report;
        EXPECT_EQ(flashes[i].image, "") << "the emulator received an end frame";
    }
}

}  // namespace
