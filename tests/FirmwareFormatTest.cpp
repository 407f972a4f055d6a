// Firmware as the loader reads it beside Intel HEX: Motorola S-records and
// ELF files for the AVR, told by their content. What it loads is compared
// with srec_cat's decode (of the S-records, or of the Intel HEX that
// avr-objcopy makes of the ELF file), never with our own loader's image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "HexWriter.h"
#include "Process.h"
#include "RecordingView.h"
#include "TempDir.h"

namespace {

// The expected error texts are compared whole with what the loader reports, so the spelling and
// even the space before the exclamation mark count.
const char* const WRONG_FORMAT = "Wrong file format !";
const char* const LINE_LENGTH = "HEX file line length ERROR !";
const char* const CHECKSUM = "HEX file chksum ERROR !";
const char* const TOO_LARGE = "Hex file too large or address error !!";
// The error text when the file ends too early, as for a missing file.
const char* const ENDS_EARLY = nullptr;

using Bytes = std::vector<unsigned char>;

// Test data of `count` bytes that starts at `first` and climbs by 7, cut to eight bits:
// Counting(16, 1) is 0x01, 0x08, 0x0F and so on up to 0x6A. As 7 is odd, a value comes back only
// after 256 bytes, so data placed a few bytes off, or in the wrong order, shows in the comparison.
Bytes Counting(unsigned count, unsigned first)
{
    Bytes bytes(count);
    for (unsigned i = 0; i < count; ++i)
        bytes[i] = (unsigned char)(first + 7 * i);
    return bytes;
}

// Lets the shell look the program up on its path, and takes status 0 as found. The name goes into
// the command line unquoted, so it has to be a plain word.
bool Have(const std::string& program)
{
    return RunProcess({"/bin/sh", "-c", "command -v " + program}, "/").status == 0;
}

// A view that keeps the bytes that the loader said it set.
class CHeldView : public CRecordingView {
public:
    // Marks the half-open range from `address` to `address + count`. Ranges add up over the calls,
    // and a count of 0 marks nothing. The vector's index is not checked, so a range has to end
    // within IMAGE_SIZE.
    void DataLoaded(unsigned address, unsigned count) override
    {
        for (unsigned at = address; at < address + count; ++at)
            held[at] = true;
    }
    std::vector<bool> held = std::vector<bool>(IMAGE_SIZE, false);
};

// Hands the path over in the view's own buffer, as BuildRAM takes no argument. A path longer than
// the buffer is cut short but still terminated.
bool Load(CRecordingView& view, const std::string& path)
{
    snprintf(view.m_HexFile, sizeof view.m_HexFile, "%s", path.c_str());
    return view.BuildRAM();
}

// srec_cat's decode of `path` in `format` ("-motorola", "-intel") over the
// whole image, zeros where the file sets nothing; empty when it fails.
std::string Decode(const TempDir& dir, const std::string& path, const char* format)
{
    // Filling the holes from 0 up to IMAGE_SIZE gives an output as long as the image, which
    // HoldsDecode relies on. The two options before the path let through records that are out of
    // order or that overwrite each other, as one of the S-record cases does on purpose.
    ProcessResult run =
        RunProcess({"/usr/bin/srec_cat", "-disable-sequence-warning", "-contradictory-bytes=ignore",
                    path, format, "-fill", "0x00", "0", std::to_string(IMAGE_SIZE), "-o",
                    dir.File("decoded.bin"), "-binary"},
                   dir.Path());
    return run.status == 0 ? dir.Read("decoded.bin") : std::string();
}

// The addresses that srec_cat finds data at in `path`, one per byte.
std::vector<bool> DecodedAddresses(const TempDir& dir, const std::string& path, const char* format)
{
    std::vector<bool> set(IMAGE_SIZE, false);
    // Where the file holds data the decode with 0x00 and with 0xFF as the
    // filling agree; elsewhere they differ.
    std::string zeros = Decode(dir, path, format);
    // The same command as in Decode, but with 0xFF as the filling and an output file of its own. A
    // data byte 0x00 reads 0x00 in both decodes and counts as set; a hole reads 0x00 in one and
    // 0xFF in the other.
    ProcessResult run =
        RunProcess({"/usr/bin/srec_cat", "-disable-sequence-warning", "-contradictory-bytes=ignore",
                    path, format, "-fill", "0xFF", "0", std::to_string(IMAGE_SIZE), "-o",
                    dir.File("ones.bin"), "-binary"},
                   dir.Path());
    std::string ones = run.status == 0 ? dir.Read("ones.bin") : std::string();
    // A decode that failed is an empty string, so the loop then ends at once and no address counts
    // as set.
    for (unsigned at = 0; at < IMAGE_SIZE && at < zeros.size() && at < ones.size(); ++at)
        set[at] = zeros[at] == ones[at];
    return set;
}

// Compares the whole image, not just the loaded part: a byte that the file does not set has to be
// zero in m_RAM, because Decode fills the holes with zeros.
testing::AssertionResult HoldsDecode(const CTorvi& flasher, const std::string& decode)
{
    // Checked first because a failed decode is empty, and the loop below would read past its end.
    if (decode.size() != IMAGE_SIZE)
        return testing::AssertionFailure() << "srec_cat decoded " << decode.size() << " bytes";
    for (unsigned at = 0; at < IMAGE_SIZE; ++at)
        if (flasher.m_RAM[at] != (unsigned char)decode[at]) {
            // The casts to unsigned char matter here and in the comparison: where char is signed,
            // a byte such as 0x80 would otherwise count as negative and never match.
            char text[96];
            snprintf(text, sizeof text, "first difference at 0x%04X: 0x%02X, not 0x%02X", at,
                     flasher.m_RAM[at], (unsigned char)decode[at]);
            return testing::AssertionFailure() << text;
        }
    return testing::AssertionSuccess();
}

// One accepted file with the page range expected of it. A page is 64 bytes, so a record at 0x0240
// begins in page 9.
struct LoadedCase {
    const char* name;
    std::string text;
    unsigned startPage;
    unsigned endPage;
};

// S-record files the loader takes: the image holds what srec_cat decodes,
// DataLoaded names the bytes that srec_cat finds, and the page range is as
// an Intel HEX file's of the same records.
TEST(SRecordImage, FilesLoadAsSrecCatDecodesThem)
{
    if (!Have("srec_cat"))
        GTEST_SKIP() << "srec_cat is not installed";
    const Bytes header = {'b', 'l', 'i', 'n', 'k'};
    // The end record's address counts for the start page: data at 0x0100 with an S9 at 0 starts at
    // page 0, but with the S9 at 0x0080 the start is page 2. The end page is not simply the page
    // of the last byte. 100 bytes at 0x0400 reach 0x0463 in page 17, yet 16 is expected; 200 bytes
    // at 0x03F0 reach 0x04B7 in page 18, and 17 is expected. A record without data counts too: the
    // one at 0x0300 makes the end page 12.
    const LoadedCase cases[] = {
        {"S0 header, S1 records, S9 end",
         SRecord(0, 0, header) + SRecord(1, 0x0100, Counting(16, 1)) +
             SRecord(1, 0x0110, Counting(16, 2)) + SRecord(9, 0, {}),
         0, 4},
        {"line feeds alone",
         SRecord(0, 0, header, "\n") + SRecord(1, 0x0040, Counting(32, 3), "\n") +
             SRecord(9, 0, {}, "\n"),
         0, 1},
        {"a count record and no end record, as srec_cat writes without a start address",
         SRecord(0, 0, header, "\n") + SRecord(1, 0x0000, Counting(32, 4), "\n") +
             SRecord(1, 0x0020, Counting(30, 5), "\n") + SRecord(5, 2, {}, "\n"),
         0, 0},
        {"S2 records, an S6 count and an S8 end",
         SRecord(2, 0x000200, Counting(64, 6)) + SRecord(2, 0x000240, Counting(8, 7)) +
             SRecord(6, 2, {}) + SRecord(8, 0x000000, {}),
         0, 9},
        {"S3 records and an S7 end",
         SRecord(3, 0x00000400, Counting(100, 8)) + SRecord(7, 0x00000000, {}), 0, 16},
        {"a later record over an earlier one, and a record without data",
         SRecord(1, 0x0080, Counting(16, 9)) + SRecord(1, 0x0088, Counting(4, 10)) +
             SRecord(1, 0x0300, {}) + SRecord(9, 0x0080, {}),
         2, 12},
        {"data up to the last byte a record may set, 0x1C02",
         SRecord(1, 0x1BF3, Counting(16, 11)) + SRecord(9, 0, {}), 0, 111},
        {"a record that runs on past the page after its first",
         SRecord(1, 0x03F0, Counting(200, 12)) + SRecord(9, 0, {}), 0, 17},
    };
    // Only the hexadecimal digits go to lower case; the 'S' that opens each record stays. The
    // digits keep their values, so the checksums still hold.
    std::string lowerCase = SRecord(1, 0x00A0, Counting(20, 13)) + SRecord(9, 0, {});
    std::transform(lowerCase.begin(), lowerCase.end(), lowerCase.begin(),
                   [](char c) { return c == 'S' ? c : char(tolower((unsigned char)c)); });
    // A built-in array cannot grow, so the cases are copied into a vector to take the one made
    // above.
    std::vector<LoadedCase> all(std::begin(cases), std::end(cases));
    all.push_back({"lower-case digits", lowerCase, 0, 2});
    for (const LoadedCase& c : all) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.Write("firmware.srec", c.text);
        CHeldView view;
        // A failed ASSERT leaves the whole test, so the cases after it do not run. The reason is
        // printed only if there is one, as indexing an empty list is undefined.
        ASSERT_TRUE(Load(view, path)) << (view.reasons.empty() ? "" : view.reasons[0]);
        // The list has to match exactly: an error, or a second message beside the success, fails
        // the case.
        EXPECT_EQ(view.calls,
                  (std::vector<std::string> {"Message:Bulding  RAM --> ", "Success:OK !"}));
        EXPECT_TRUE(HoldsDecode(view, Decode(dir, path, "-motorola")));
        // The image alone cannot tell a loaded zero from an untouched byte; comparing the marked
        // addresses can.
        EXPECT_EQ(view.held, DecodedAddresses(dir, path, "-motorola"));
        EXPECT_EQ(view.m_StartPage, c.startPage);
        EXPECT_EQ(view.m_EndPage, c.endPage);
    }
}

// One refused file. `reason` is a piece to be found anywhere in the reported reason, so a case can
// leave out what varies, such as the path.
struct RefusedCase {
    const char* name;
    std::string text;
    const char* error;  // ENDS_EARLY: the missing-file text
    std::string reason;
};

// Damaged S-record files are refused with the texts of a damaged Intel HEX
// record, and the reason names the line and what is wrong with it.
TEST(SRecordImage, DamagedFilesAreRefusedAtTheLine)
{
    const std::string header = SRecord(0, 0, {'h', 'd', 'r'});
    // Written out, this record is 42 characters and a line end of two: "S1", the byte count 13,
    // four address digits, 32 data digits and two of checksum. The count 0x13 is 19 bytes: 2 of
    // address, 16 of data and 1 of checksum. The damage below is placed by counting back from the
    // end of this string.
    const std::string data = SRecord(1, 0x0100, Counting(16, 1));
    const std::string end = SRecord(9, 0, {});
    std::string badChecksum = data;
    // The last checksum digit, just before the two characters of the line end. It is swapped for
    // another valid digit, so the checksum is the only thing wrong with the record.
    char& checksumDigit = badChecksum[badChecksum.size() - 3];
    checksumDigit = checksumDigit == '0' ? '1' : '0';
    std::string oddDigits = data;
    // One more digit before the line end makes 43 characters, an odd number that cannot be whole
    // bytes.
    oddDigits.insert(oddDigits.size() - 2, "0");
    std::string shortByOne = data;
    // Takes out the two checksum digits and leaves the byte count at 13, so 40 characters stand
    // where 42 are announced.
    shortByOne.erase(shortByOne.size() - 4, 2);
    std::string notADigit = data;
    // Index 12 is column 13 in the reason, which counts from 1; it lies within the data digits.
    notADigit[12] = 'G';
    // The limits are tested one step past what loads: 16 bytes at 0x1BF4 end at 0x1C03, while the
    // same number at 0x1BF3 is among the accepted files. At 0xFFFFFFF0 the address plus 16 wraps
    // to 0 in 32 bits, so a check on that sum alone would let the record pass. The end record at
    // 0x23C0 holds no data but is refused for its page, 0x23C0 / 64 = 143. The records typed out
    // by hand carry correct checksums, so that only the intended damage is there to report.
    const RefusedCase cases[] = {
        {"a wrong checksum", header + badChecksum + end, CHECKSUM,
         "line 2: the record's checksum is"},
        {"odd digits", header + oddDigits + end, LINE_LENGTH,
         "line 2: the record holds 43 characters before its line end, but a byte count of 13 "
         "makes 42"},
        {"a byte count above the record's bytes", header + shortByOne + end, LINE_LENGTH,
         "line 2: the record holds 40 characters before its line end, but a byte count of 13 "
         "makes 42"},
        {"a byte count too small for the address", header + "S1020000FD\r\n" + end, LINE_LENGTH,
         "line 2: a byte count of 02 cannot hold the 2 address bytes"},
        {"no hexadecimal digit", header + notADigit + end, WRONG_FORMAT,
         "line 2: column 13 holds 'G' where a hexadecimal digit belongs"},
        {"the reserved type S4", header + "S4030000FC\r\n" + end, WRONG_FORMAT,
         "line 2: column 2 holds '4' where the record type belongs"},
        {"an empty line", header + "\r\n" + data + end, WRONG_FORMAT, "line 2: the line is empty"},
        {"an Intel HEX record among them", header + ":00000001FF\r\n", WRONG_FORMAT,
         "line 2: the line begins with ':', not with the 'S' of an S-record"},
        {"data beyond the last byte a record may set",
         header + SRecord(1, 0x1BF4, Counting(16, 2)) + end, TOO_LARGE,
         "line 2: the data record of 16 bytes at 0x1BF4 ends beyond 0x1C02"},
        {"an S2 address beyond the 16 bits of the device",
         header + SRecord(2, 0x010000, Counting(4, 3)) + end, TOO_LARGE,
         "line 2: the data record of 4 bytes at 0x10000 ends beyond 0x1C02"},
        {"an S3 address at the end of the 32 bits",
         header + SRecord(3, 0xFFFFFFF0ul, Counting(16, 4)) + end, TOO_LARGE,
         "line 2: the data record of 16 bytes at 0xFFFFFFF0 ends beyond 0x1C02"},
        {"an end record beyond the pages that can be sent", header + data + SRecord(9, 0x23C0, {}),
         TOO_LARGE, "line 3: a record at 0x23C0 lies in page 143, beyond page 142"},
        {"a count that differs from the data records",
         header + data + data + SRecord(5, 3, {}) + end, WRONG_FORMAT,
         "line 4: the count record S5 counts 3 data records, but 2 came before it"},
        {"no end record", header + data, ENDS_EARLY,
         " ends without the end record (S7, S8 or S9), or a count record (S5 or S6) after its "
         "last data record"},
        {"a count of no data records and nothing else", SRecord(5, 0, {}), ENDS_EARLY,
         " ends without the end record"},
        {"an end record without a line feed", header + data + "S9030000FC", ENDS_EARLY,
         "has no line feed, so it is not read"},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.Write("firmware.s19", c.text);
        CHeldView view;
        EXPECT_FALSE(Load(view, path));
        // A null `error` stands for the missing-file text, which holds the path and so can only be
        // put together once the folder exists.
        std::string error = c.error ? c.error : path + " does not exist !";
        EXPECT_EQ(view.Only("Error"), std::vector<std::string> {error});
        // Exactly one reason is required, and the ASSERT also keeps the next line from indexing an
        // empty list.
        ASSERT_EQ(view.reasons.size(), 1u);
        EXPECT_NE(view.reasons[0].find(c.reason), std::string::npos) << view.reasons[0];
    }
}

// An ELF file as avr-objcopy makes Intel HEX of it, taking .text and .data.
std::string ObjcopyHex(const TempDir& dir, const std::string& elf)
{
    // Naming the two sections with -j leaves out the others, .eeprom among them. The result is the
    // path of the HEX file, or an empty string if the tool fails.
    ProcessResult run = RunProcess({"/usr/bin/avr-objcopy", "-O", "ihex", "-j", ".text", "-j",
                                    ".data", elf, dir.File("objcopy.hex")},
                                   dir.Path());
    return run.status == 0 ? dir.File("objcopy.hex") : std::string();
}

// A program of avr-gcc's with initialised RAM (.data, placed after .text in
// the flash) and EEPROM contents, which the boot loader cannot write.
const char* const PROGRAM_WITH_DATA = R"(#include <avr/eeprom.h>
#include <avr/io.h>
uint8_t EEMEM calibration = 0x5A;
volatile char greeting[] = "TORVI sample";
int main(void)
{
    for (unsigned i = 0;; ++i)
        PORTB = greeting[i % sizeof greeting] + eeprom_read_byte(&calibration);
}
)";

// One way to make an ELF file, as a shell command run in the case's own folder, so its file names
// are relative.
struct ElfCase {
    const char* name;
    // Makes firmware.elf in the folder (from firmware.bin, 300 bytes).
    std::string make;
    // False when the case's tool or sample file is absent; the loop then passes over the case
    // without failing it.
    bool available;
};

// ELF files for the AVR load what avr-objcopy takes of .text and .data, at
// their load addresses, with the page range of that Intel HEX file.
TEST(ElfImage, LoadsWhatObjcopyTakes)
{
    if (!Have("srec_cat") || !Have("avr-objcopy"))
        GTEST_SKIP() << "srec_cat or avr-objcopy is not installed";
    // Only one case needs the compiler, so its absence drops that case and not the whole test.
    const bool haveGcc = Have("avr-gcc");
    const std::string sample = TORVI_BLINK_ELF;
    // The objects made from firmware.bin have sections but no segments, so their addresses have to
    // come from the sections. Moving one to 0x0400 shows that the address is really used and not
    // taken as 0.
    const ElfCase cases[] = {
        {"the sample firmware, as the build made it", "cp '" + sample + "' firmware.elf",
         !sample.empty()},
        {"a program with .data and .eeprom", "avr-gcc -mmcu=atmega8 -Os -o firmware.elf program.c",
         haveGcc},
        {"an object made of binary data: a section at 0 and no segment",
         "avr-objcopy -I binary -O elf32-avr firmware.bin firmware.elf", true},
        {"the same moved to 0x0400",
         "avr-objcopy -I binary -O elf32-avr --change-addresses 0x0400 firmware.bin "
         "firmware.elf",
         true},
    };
    for (const ElfCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.available)
            continue;
        TempDir dir;
        // 300 bytes fill four pages of 64 and 44 bytes of a fifth, so the data crosses page
        // borders.
        Bytes firmware = Counting(300, 0x21);
        dir.Write("firmware.bin", std::string(firmware.begin(), firmware.end()));
        dir.Write("program.c", PROGRAM_WITH_DATA);
        ProcessResult made = RunProcess({"/bin/sh", "-c", c.make}, dir.Path());
        ASSERT_EQ(made.status, 0) << made.err;
        std::string hex = ObjcopyHex(dir, dir.File("firmware.elf"));
        ASSERT_FALSE(hex.empty());

        CHeldView view;
        ASSERT_TRUE(Load(view, dir.File("firmware.elf")))
            << (view.reasons.empty() ? "" : view.reasons[0]);
        EXPECT_EQ(view.calls,
                  (std::vector<std::string> {"Message:Bulding  RAM --> ", "Success:OK !"}));
        // The expected image takes a path without the loader: avr-objcopy turns the ELF file into
        // Intel HEX and srec_cat decodes that.
        EXPECT_TRUE(HoldsDecode(view, Decode(dir, hex, "-intel")));
        EXPECT_EQ(view.held, DecodedAddresses(dir, hex, "-intel"));
        // The page range of objcopy's Intel HEX file.
        CRecordingView fromHex;
        // srec_cat tells no page range, so here the loader's own reading of the Intel HEX file is
        // the measure. Only the two page numbers are taken from it, not the image.
        ASSERT_TRUE(Load(fromHex, hex));
        EXPECT_EQ(view.m_StartPage, fromHex.m_StartPage);
        EXPECT_EQ(view.m_EndPage, fromHex.m_EndPage);
    }
}

// ELF files that are no firmware for the device are refused with a reason.
TEST(ElfImage, OtherElfFilesAreRefusedWithTheirReason)
{
    const bool haveAvr = Have("avr-objcopy");
    const bool haveHost = Have("objcopy");
    // Each case is meant to fail at a different check. The 64-bit program is the flash program
    // itself. 300 bytes at 0x1B00 reach 0x1C2B, beyond 0x1C02. The EEPROM case renames its only
    // section and moves it to 0x810000, so nothing is left for the flash. The damaged file has the
    // four bytes that mark an ELF file and three more, then stops inside the header.
    struct Case {
        const char* name;
        std::string make;
        bool available;
        const char* error;
        const char* reason;
    } cases[] = {
        {"a 64-bit host program", std::string("cp '") + TORVIFLASH_PATH + "' firmware.elf", true,
         WRONG_FORMAT,
         "the ELF file is a 64-bit program (ELFCLASS64), as a host's are, not firmware for the "
         "TORVI's AVR: build it with avr-gcc"},
        {"a 32-bit file for another machine",
         "objcopy -I binary -O elf32-i386 firmware.bin firmware.elf", haveHost, WRONG_FORMAT,
         "the ELF file is for machine 3 (x86), not for the AVR (83) of the TORVI"},
        {"a section beyond the device's pages",
         "avr-objcopy -I binary -O elf32-avr --change-addresses 0x1B00 firmware.bin "
         "firmware.elf",
         haveAvr, TOO_LARGE,
         "the ELF file's section .data of 300 bytes at 0x1B00 ends beyond 0x1C02"},
        {"EEPROM contents only",
         "avr-objcopy -I binary -O elf32-avr --rename-section .data=.eeprom "
         "--change-addresses 0x810000 firmware.bin firmware.elf",
         haveAvr, WRONG_FORMAT, "the ELF file holds nothing for the flash"},
        {"a damaged ELF file", "printf '\\177ELF\\001\\001\\001' > firmware.elf", true,
         WRONG_FORMAT, "the ELF file cannot be read: its header is cut short or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases that need no AVR or host tool still run where the others are passed over.
        if (!c.available)
            continue;
        TempDir dir;
        Bytes firmware = Counting(300, 0x21);
        dir.Write("firmware.bin", std::string(firmware.begin(), firmware.end()));
        ProcessResult made = RunProcess({"/bin/sh", "-c", c.make}, dir.Path());
        ASSERT_EQ(made.status, 0) << made.err;
        CRecordingView view;
        EXPECT_FALSE(Load(view, dir.File("firmware.elf")));
        EXPECT_EQ(view.Only("Error"), std::vector<std::string> {c.error});
        ASSERT_EQ(view.reasons.size(), 1u);
        // Searching backwards from position 0 can only match at the very start, so the reason has
        // to begin with the expected text; what follows it is left open.
        EXPECT_EQ(view.reasons[0].rfind(c.reason, 0), 0u) << view.reasons[0];
    }
}

}  // namespace
