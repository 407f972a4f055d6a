// The settings file TorviFl.ini: five lines (HEX path, serial device and the
// three timings), read by InitCTorvi and written back when the flasher is
// destroyed; and how the console program reads and rewrites it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "OutputCapture.h"
#include "Process.h"
#include "ProgramOutput.h"
#include "RecordingView.h"
#include "SettingsText.h"
#include "SideBySide.h"
#include "TempDir.h"

namespace {

using namespace std::string_literals;

// The SettingsProgram tests start this executable as a process of its own, while the SettingsRead
// and SettingsWrite tests drive a flasher object inside the test process.
const std::string PROGRAM = TORVIFLASH_PATH;
// A bare name, joined to a temporary folder for the in-process tests. The program is started in
// that folder and is expected to name the file in its messages in just this relative form.
const char* const SETTINGS = "TorviFl.ini";
// The byte order mark that some editors put at the start of a UTF-8 file.
const std::string BOM = "\xEF\xBB\xBF";

// Plain copy of the five values in the order of the file's lines. The tests fill it by position,
// so reordering the members would silently change what the tables of cases mean.
struct Fields {
    std::string hex;
    std::string port;
    unsigned connect;
    unsigned flash;
    unsigned maxTry;
};

// Values that no settings file of these tests holds, so that a field that
// was left alone can be told from one that was read.
const Fields PRESET = {"preset.hex", "/dev/preset", 7, 8, 9};

// Copies through "%s", so a percent sign in a name such as "100%s\r.hex" is taken as text. A name
// longer than its array is cut to fit, so a case must stay within the array to test the name it
// lists.
void Put(CTorvi& flasher, const Fields& fields)
{
    snprintf(flasher.m_HexFile, sizeof flasher.m_HexFile, "%s", fields.hex.c_str());
    snprintf(flasher.m_Port, sizeof flasher.m_Port, "%s", fields.port.c_str());
    flasher.m_ConnectTimeout = fields.connect;
    flasher.m_FlashTimeout = fields.flash;
    flasher.m_MaxTry = fields.maxTry;
}

// The character arrays become strings up to their first NUL, and the result is a copy that stays
// valid after the flasher is destroyed.
Fields Take(const CTorvi& flasher)
{
    return {flasher.m_HexFile, flasher.m_Port, flasher.m_ConnectTimeout, flasher.m_FlashTimeout,
            flasher.m_MaxTry};
}

// Uses EXPECT rather than ASSERT, so one wrong field does not hide the others. A failure is
// reported at a line in here, which is why callers with several cases set a SCOPED_TRACE first.
void ExpectFields(const Fields& got, const Fields& want)
{
    EXPECT_EQ(got.hex, want.hex);
    EXPECT_EQ(got.port, want.port);
    EXPECT_EQ(got.connect, want.connect);
    EXPECT_EQ(got.flash, want.flash);
    EXPECT_EQ(got.maxTry, want.maxTry);
}

// Reads `content` as the settings file into a flasher holding `before`;
// `opened` receives what InitCTorvi returned, `reasons` what it said, with
// the file's path as "@INI@".
Fields ReadSettings(const std::string& content, const Fields& before, bool& opened,
                    std::vector<std::string>* reasons = nullptr)
{
    // Declared before the flasher and so destroyed after it: the folder is still there when the
    // flasher's destructor runs.
    TempDir dir;
    std::string path = dir.Write(SETTINGS, content);
    CRecordingView flasher;
    // The fields are filled before the reading, so whatever a line fails to supply still shows the
    // value from `before` in the result.
    Put(flasher, before);
    snprintf(flasher.m_IniFile, sizeof flasher.m_IniFile, "%s", path.c_str());
    opened = flasher.InitCTorvi();
    flasher.m_IniFile[0] = '\0';  // nothing written back
    if (reasons) {
        *reasons = flasher.reasons;
        for (std::string& reason : *reasons)
            if (reason.compare(0, path.size(), path) == 0)
                reason.replace(0, path.size(), "@INI@");
    }
    return Take(flasher);
}

// Reads `content` as the settings file, lets `change` change the fields,
// and returns the file that the flasher leaves when it is destroyed.
std::string RewrittenSettings(const std::string& content, void (*change)(CTorvi& flasher))
{
    TempDir dir;
    std::string path = dir.Write(SETTINGS, content);
    // The flasher lives inside the captured block because its destructor does the writing. That
    // way its messages land in `err`, and the file is complete before it is read back below.
    std::string err = StderrOf([&] {
        // No fields are preset here, so a line that gives no value leaves what the constructor
        // set. The cases that use this expect timings of 10, 1 and 10 and empty names.
        CRecordingView flasher;
        snprintf(flasher.m_IniFile, sizeof flasher.m_IniFile, "%s", path.c_str());
        EXPECT_TRUE(flasher.InitCTorvi());
        // Runs after the reading, so the destructor sees the difference between what the file said
        // and what the fields hold now.
        change(flasher);
        // Stands in for a run that opened its port and loaded its HEX file; with the flag false
        // the destructor leaves the old file alone.
        flasher.m_ParametersChecked = true;
    });
    EXPECT_EQ(err, "");
    return dir.Read(SETTINGS);
}

// Destroys a flasher holding `fields` with `path` as its settings file,
// after a run that did or did not check its parameters; returns what it
// wrote on standard error.
std::string DestroyWriting(const std::string& path, const Fields& fields, bool checked = true)
{
    // The destructor runs at the end of the block, while standard error is still captured.
    // InitCTorvi is not called, so there are no lines from an earlier reading to preserve and the
    // whole file takes the flasher's own form.
    return StderrOf([&] {
        CRecordingView flasher;
        Put(flasher, fields);
        flasher.m_ParametersChecked = checked;
        snprintf(flasher.m_IniFile, sizeof flasher.m_IniFile, "%s", path.c_str());
    });
}

// The file a flasher holding `fields` leaves behind when it is destroyed,
// over an existing file longer than what is written.
std::string WrittenSettings(const Fields& fields)
{
    TempDir dir;
    // The old content is over 4000 characters, far longer than most of the files written over it.
    // If new text were put over the old without cutting it off, the tail of x's and numbers would
    // show in the comparison.
    std::string path = dir.Write(SETTINGS, std::string(4000, 'x') + "\nold\n1\n2\n3\n4\n5\n");
    EXPECT_EQ(DestroyWriting(path, fields), "");
    return dir.Read(SETTINGS);
}

// The line on standard error when the settings file was not written.
std::string NotWritten(const std::string& path, const std::string& why)
{
    // `path` must be spelled as the flasher was given it: the full temporary path for the
    // in-process tests, the bare SETTINGS name for the program.
    return "TORVI Flash: " + path + " not written: " + why + "; it is left as it was.\n";
}

// Empty names leave their surrounding spaces in place, so StartLine("", "") is "Start TORVI Flash
// on  flashing " with two spaces in the middle and one at the end.
std::string StartLine(const std::string& port, const std::string& hex)
{
    return "Start TORVI Flash on " + port + " flashing " + hex + "\n";
}

// With an empty port the first line is "Could not open " and ends in a space.
std::string OpenFailure(const std::string& port)
{
    return "Could not open " + port + "\nAlready in use ?!?!\n";
}

std::set<std::string> EntrySet(const std::string& path);

// The names come in whatever order readdir gives them, so this list is compared directly just
// where a single entry is expected; EntrySet serves for several. A folder that cannot be opened
// gives an empty list, the same as an empty folder.
std::vector<std::string> DirectoryEntries(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (!dir)
        return names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // Skips the folder's entries for itself and its parent, which would otherwise have to
        // appear in each expected list.
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Sorting the names into a set makes two listings comparable whatever the order on disk, so a
// leftover temporary file shows as an extra element.
std::set<std::string> EntrySet(const std::string& path)
{
    std::vector<std::string> names = DirectoryEntries(path);
    return std::set<std::string>(names.begin(), names.end());
}

// Uses lstat, which does not follow links, so a symbolic link to a regular file gives false. A
// name that does not exist gives false as well.
bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// ---------------------------------------------------------------- reading

TEST(SettingsRead, NoFileLeavesEveryFieldAndFails)
{
    TempDir dir;
    // Holds five good lines, so a reading that wrongly fell back to this file would change the
    // preset fields. One case uses it as if it were a folder, which makes the path fail to
    // resolve.
    std::string regular = dir.Write("plain", "a.hex\n/dev/x\n30\n5\n3\n");
    struct Case {
        const char* name;
        std::string iniFile;
    } cases[] = {
        {"no file name", ""},
        {"missing file", dir.File("absent.ini")},
        {"missing directory", dir.File("absent/TorviFl.ini")},
        {"below a regular file", regular + "/TorviFl.ini"},
    };
    // A fresh flasher per case, so nothing that one failed reading leaves behind can affect the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingView flasher;
        Put(flasher, PRESET);
        snprintf(flasher.m_IniFile, sizeof flasher.m_IniFile, "%s", c.iniFile.c_str());
        EXPECT_FALSE(flasher.InitCTorvi());
        // A failed reading must leave the fields as they were, since they may hold values that the
        // caller has already set.
        ExpectFields(Take(flasher), PRESET);
        EXPECT_TRUE(flasher.calls.empty());
        // Clears the name before the destructor runs, so that the flasher has no settings file to
        // write.
        flasher.m_IniFile[0] = '\0';
    }
}

// Wherever 7, 8 or 9 appears in the expected values, that timing line gave nothing and the field
// kept its PRESET value. The file "a.hex\n/dev/ttyS1\n30\n5\n", for example, gives 30, 5 and then
// 9 for the missing fifth line.
TEST(SettingsRead, TakesTheFiveLinesInOrder)
{
    struct Case {
        const char* name;
        std::string content;
        Fields expected;
    } cases[] = {
        {"as written by the flasher",
         SettingsText("/fw/a.hex", "/dev/ttyUSB0", 30, 5, 3),
         {"/fw/a.hex", "/dev/ttyUSB0", 30, 5, 3}},
        {"bare numbers", "a.hex\n/dev/ttyS1\n30\n5\n3\n", {"a.hex", "/dev/ttyS1", 30, 5, 3}},
        {"carriage return line ends are no part of the names",
         "a.hex\r\n/dev/ttyS1\r\n30\r\n5\r\n3\r\n",
         {"a.hex", "/dev/ttyS1", 30, 5, 3}},
        {"one carriage return is taken off, a second stays",
         "a.hex\r\r\n/dev/ttyS1\r\r\n",
         {"a.hex\r", "/dev/ttyS1\r", 7, 8, 9}},
        {"carriage returns inside the names stay",
         "a\rb.hex\n\r/dev/ttyS1\n",
         {"a\rb.hex", "\r/dev/ttyS1", 7, 8, 9}},
        {"a line of a carriage return alone is an empty name", "\r\n\r\n", {"", "", 7, 8, 9}},
        {"byte order mark of the file is no part of the path",
         BOM + "/fw/a.hex\r\n/dev/ttyS1\r\n30\r\n5\r\n3\r\n",
         {"/fw/a.hex", "/dev/ttyS1", 30, 5, 3}},
        {"byte order mark alone on the first line",
         BOM + "\n/dev/ttyS1\n",
         {"", "/dev/ttyS1", 7, 8, 9}},
        {"only one byte order mark is the file's",
         BOM + BOM + "a.hex\n" + BOM + "/dev/ttyS1\n",
         {BOM + "a.hex", BOM + "/dev/ttyS1", 7, 8, 9}},
        {"spaces stay in the names",
         " my fw.hex \n /dev/tty S1\t\n30\n5\n3\n",
         {" my fw.hex ", " /dev/tty S1\t", 30, 5, 3}},
        {"empty name lines empty the names", "\n\n30\n5\n3\n", {"", "", 30, 5, 3}},
        {"empty file", "", PRESET},
        {"only a path line", "a.hex\n", {"a.hex", PRESET.port, 7, 8, 9}},
        {"two lines", "a.hex\n/dev/ttyS1\n", {"a.hex", "/dev/ttyS1", 7, 8, 9}},
        {"four lines", "a.hex\n/dev/ttyS1\n30\n5\n", {"a.hex", "/dev/ttyS1", 30, 5, 9}},
        {"last line without line feed is not taken",
         "a.hex\n/dev/ttyS1\n30\n5\n3",
         {"a.hex", "/dev/ttyS1", 30, 5, 9}},
        {"only line without line feed", "a.hex", PRESET},
        {"empty number line still counts",
         "a.hex\n/dev/ttyS1\n\n5\n3\n",
         {"a.hex", "/dev/ttyS1", 7, 5, 3}},
        {"lines after the fifth are ignored",
         "a.hex\n/dev/ttyS1\n30\n5\n3\nb.hex\n/dev/x\n44\n",
         {"a.hex", "/dev/ttyS1", 30, 5, 3}},
        {"placeholders of empty names are names",
         SettingsText("Hex Filename ", "Interface ", 10, 1, 10),
         {"Hex Filename ", "Interface ", 10, 1, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as false, so the check below passes on nothing but the answer of InitCTorvi.
        bool opened = false;
        Fields got = ReadSettings(c.content, PRESET, opened);
        // True even for the empty file: opening the file is what counts as success, not how many
        // lines it held.
        EXPECT_TRUE(opened);
        ExpectFields(got, c.expected);
    }
}

// Each timing line is read as "%d" reads: white space, an optional sign and
// digits; the rest of the line is ignored; what lies outside the signed
// 32-bit range is clamped to it, and the value is stored unsigned.
TEST(SettingsRead, TimingLinesReadTheLeadingNumber)
{
    // Three hundred digits are more than the built-in integer types hold, so these cases check
    // that clamping does not depend on first fitting the number into a wider type.
    const std::string zeros(300, '0');
    const std::string nines(300, '9');
    // The expected value is the clamped signed number seen as unsigned. "-1" becomes 4294967296 -
    // 1 = 4294967295, and "-2147483649" is first clamped to -2147483648, which reads as
    // 2147483648.
    struct Case {
        const char* name;
        std::string text;
        std::optional<unsigned> expected;  // none: the field is left
    } cases[] = {
        {"plain", "30", 30u},
        {"zero", "0", 0u},
        {"with comment", "25 \t\t#Timeout Connect", 25u},
        {"leading spaces and tabs", " \t 42", 42u},
        {"leading carriage return", "\r6", 6u},
        {"trailing carriage return", "6\r", 6u},
        {"plus sign", "+5", 5u},
        {"minus one", "-1", 4294967295u},
        {"minus zero", "-0", 0u},
        {"text after digits", "12abc", 12u},
        {"decimal point ends the number", "3.9", 3u},
        {"hex prefix is not read", "0x1F", 0u},
        {"leading zeros", "0010", 10u},
        {"many leading zeros", zeros + "5", 5u},
        {"largest", "2147483647", 2147483647u},
        {"smallest", "-2147483648", 2147483648u},
        {"one above largest is clamped", "2147483648", 2147483647u},
        {"one below smallest is clamped", "-2147483649", 2147483648u},
        {"unsigned maximum is clamped", "4294967295", 2147483647u},
        {"2^32 is clamped, not wrapped", "4294967296", 2147483647u},
        {"far above", "99999999999", 2147483647u},
        {"far below", "-99999999999", 2147483648u},
        {"hundreds of digits", nines, 2147483647u},
        {"hundreds of digits negative", "-" + nines, 2147483648u},
        {"many zeros before a large number", zeros + "2147483648", 2147483647u},
        {"empty", "", std::nullopt},
        {"only spaces", "   ", std::nullopt},
        {"text first", "abc 12", std::nullopt},
        {"comment first", "#5", std::nullopt},
        {"lone minus", "-", std::nullopt},
        {"lone plus", "+", std::nullopt},
        {"space after sign", "- 5", std::nullopt},
        {"two signs", "+-3", std::nullopt},
    };
    // Three different values that are neither presets nor case values, so a number stored in the
    // wrong field cannot pass by coincidence.
    const unsigned others[] = {101, 102, 103};
    for (const Case& c : cases) {
        // Tries each text on all three timing lines, since the lines before and after the tested
        // one must still reach their own fields.
        for (unsigned position = 0; position < 3; ++position) {
            SCOPED_TRACE(std::string(c.name) + ", timing line " + std::to_string(position + 3));
            std::string content = "a.hex\n/dev/ttyS1\n";
            Fields expected = {"a.hex", "/dev/ttyS1", others[0], others[1], others[2]};
            // Ties a line position to the member it fills; the order must match that of `preset`
            // below and of the lines in the file.
            unsigned* field[] = {&expected.connect, &expected.flash, &expected.maxTry};
            const unsigned preset[] = {PRESET.connect, PRESET.flash, PRESET.maxTry};
            // Puts the tested text on its line and ordinary numbers on the other two. For position
            // 1 and the text "-1" the timing lines are 101, -1 and 103.
            for (unsigned line = 0; line < 3; ++line)
                content += (line == position ? c.text : std::to_string(others[line])) + "\n";
            *field[position] = c.expected ? *c.expected : preset[position];
            bool opened = false;
            std::vector<std::string> reasons;
            ExpectFields(ReadSettings(content, PRESET, opened, &reasons), expected);
            EXPECT_TRUE(opened);
            // A line that gives a number must cause no message, and one without a number exactly
            // one, even when a clamped value was stored.
            EXPECT_EQ(reasons.size(), c.expected ? 0u : 1u);
        }
    }
}

// A timing line that holds no number leaves its field as it was, and one
// line says which line it was and what the field keeps.
TEST(SettingsRead, TimingLineWithoutANumberIsNamedAndKeepsItsValue)
{
    struct Case {
        const char* name;
        std::string content;
        Fields expected;
        std::vector<std::string> reasons;
    } cases[] = {
        {"connect timeout",
         "a.hex\n/dev/ttyS1\nten\n5\n3\n",
         {"a.hex", "/dev/ttyS1", 7, 5, 3},
         {"@INI@ line 3 holds no number; the connect timeout keeps its value 7."}},
        {"reply timeout, empty",
         "a.hex\n/dev/ttyS1\n30\n\r\n3\n",
         {"a.hex", "/dev/ttyS1", 30, 8, 3},
         {"@INI@ line 4 holds no number; the reply timeout keeps its value 8."}},
        {"tries, a comment alone",
         "a.hex\n/dev/ttyS1\n30\n5\n#MaxTry for flashing\n",
         {"a.hex", "/dev/ttyS1", 30, 5, 9},
         {"@INI@ line 5 holds no number; the number of tries per page keeps its value 9."}},
        {"two of them, each named",
         "a.hex\n/dev/ttyS1\n-\n5\nx\n",
         {"a.hex", "/dev/ttyS1", 7, 5, 9},
         {"@INI@ line 3 holds no number; the connect timeout keeps its value 7.",
          "@INI@ line 5 holds no number; the number of tries per page keeps its value 9."}},
        {"lines after the fifth are not read for numbers",
         "a.hex\n/dev/ttyS1\n1\n2\n3\nx\n",
         {"a.hex", "/dev/ttyS1", 1, 2, 3},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool opened = false;
        std::vector<std::string> reasons;
        ExpectFields(ReadSettings(c.content, PRESET, opened, &reasons), c.expected);
        EXPECT_TRUE(opened);
        // Compares the whole list, so a missing, repeated or reordered message fails as well as a
        // wrong one.
        EXPECT_EQ(reasons, c.reasons);
    }
}

// Nothing but a regular file is read, and nothing else is even opened: a
// FIFO or a device would hold the program up before its run.
TEST(SettingsRead, SpecialFilesAreRefusedUnread)
{
    TempDir dir;
    // No process has the other end open. A plain open for reading would block here and hang the
    // test rather than fail it.
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // Reading this to the end would never finish. The expected message calls it a device and not a
    // link, so the kind is judged by what the link leads to.
    ASSERT_EQ(symlink("/dev/zero", dir.File("zero").c_str()), 0);
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
    struct Case {
        std::string path;
        const char* kind;
    } cases[] = {
        {dir.File("fifo"), "a FIFO (named pipe)"},
        {dir.File("zero"), "a device"},
        {"/dev/null", "a device"},
        {dir.File("folder"), "a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CRecordingView flasher;
        Put(flasher, PRESET);
        snprintf(flasher.m_IniFile, sizeof flasher.m_IniFile, "%s", c.path.c_str());
        EXPECT_FALSE(flasher.InitCTorvi());
        ExpectFields(Take(flasher), PRESET);
        EXPECT_TRUE(flasher.calls.empty());
        // The message gives the path as it was put into m_IniFile, so for the link it names the
        // link and not /dev/zero.
        EXPECT_EQ(flasher.reasons,
                  std::vector<std::string> {c.path + " is " + c.kind + ", not a regular file"});
        flasher.m_IniFile[0] = '\0';
    }
}

// A name line that does not fit is refused whole: its field keeps what it
// held, the line still counts as its line, and the lines after it are read.
TEST(SettingsRead, NameLinesThatDoNotFitAreRefused)
{
    // One slash and 253 letters make 254 characters, the longest device name a line can carry. The
    // next case adds one letter to cross the limit.
    const std::string device254 = "/" + std::string(253, 'd');
    // One slash and 1021 letters make 1022 characters, the longest HEX path a settings line can
    // carry.
    const std::string path1022 = "/" + std::string(1021, 'h');
    // The NUL cases give the string's length explicitly: "ab\0cd.hex" is 9 characters with the NUL
    // counted. Without the length the string would end at the NUL and the case would test a plain
    // short name.
    struct Case {
        const char* name;
        std::string pathLine;
        std::string deviceLine;
        std::optional<std::string> hex;   // none: kept
        std::optional<std::string> port;  // none: kept
    } cases[] = {
        {"device of 254 characters fits", "a.hex", device254, "a.hex", device254},
        {"device of 255 characters", "a.hex", device254 + "d", "a.hex", std::nullopt},
        {"device of 300 characters", "a.hex", std::string(300, 'd'), "a.hex", std::nullopt},
        {"device longer than the line buffer", "a.hex", std::string(1023, 'd'), "a.hex",
         std::nullopt},
        {"device of several line buffers", "a.hex", std::string(5000, 'd'), "a.hex", std::nullopt},
        {"path of 1022 characters fits", path1022, "/dev/ttyS1", path1022, "/dev/ttyS1"},
        {"path of 1023 characters", path1022 + "h", "/dev/ttyS1", std::nullopt, "/dev/ttyS1"},
        {"path of several line buffers", std::string(5000, 'h'), "/dev/ttyS1", std::nullopt,
         "/dev/ttyS1"},
        {"both too long", std::string(1023, 'h'), std::string(255, 'd'), std::nullopt,
         std::nullopt},
        {"NUL inside the path", std::string("ab\0cd.hex", 9), "/dev/ttyS1", std::nullopt,
         "/dev/ttyS1"},
        {"NUL as the whole path", std::string(1, '\0'), "/dev/ttyS1", std::nullopt, "/dev/ttyS1"},
        {"NUL at the end of the device", "a.hex", std::string("/dev/ttyS1\0", 11), "a.hex",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string content = c.pathLine + "\n" + c.deviceLine + "\n30\n5\n3\n";
        // The timings are 30, 5 and 3 in every case. Were a 5000-character line counted as several
        // lines, its remaining pieces would be taken for the lines that follow and these numbers
        // would not arrive.
        Fields expected = {c.hex ? *c.hex : PRESET.hex, c.port ? *c.port : PRESET.port, 30, 5, 3};
        bool opened = false;
        ExpectFields(ReadSettings(content, PRESET, opened), expected);
        EXPECT_TRUE(opened);
    }
}

// ---------------------------------------------------------------- writing

TEST(SettingsWrite, DestroyedFlasherWritesFiveLines)
{
    // The first case spells out the whole file as literal text, so the exact form is pinned
    // without SettingsText, which builds the expected text of the others.
    struct Case {
        const char* name;
        // Timings are held unsigned but written signed: 3000000000 is above 2147483647 and is
        // written as 3000000000 - 4294967296 = -1294967296. Reading turns it back into the same
        // unsigned value.
        Fields fields;
        std::string expected;
    } cases[] = {
        {"defaults",
         {"demo.hex", "/dev/ttyS0", 10, 1, 10},
         "demo.hex\n/dev/ttyS0\n10 \t\t#Timeout Connect\n1 \t\t#Timeout Flash ('t')\n"
         "10 \t\t#MaxTry for flashing\n"},
        {"empty names get placeholders",
         {"", "", 10, 1, 10},
         SettingsText("Hex Filename ", "Interface ", 10, 1, 10)},
        {"empty path only",
         {"", "/dev/ttyS1", 30, 5, 3},
         SettingsText("Hex Filename ", "/dev/ttyS1", 30, 5, 3)},
        {"empty device only",
         {"a.hex", "", 30, 5, 3},
         SettingsText("a.hex", "Interface ", 30, 5, 3)},
        {"each timing on its own line",
         {"a.hex", "/dev/ttyS1", 11, 22, 33},
         SettingsText("a.hex", "/dev/ttyS1", 11, 22, 33)},
        {"zeros", {"a.hex", "/dev/ttyS1", 0, 0, 0}, SettingsText("a.hex", "/dev/ttyS1", 0, 0, 0)},
        {"values above 2^31 are written signed",
         {"a.hex", "/dev/ttyS1", 4294967295u, 2147483648u, 3000000000u},
         SettingsText("a.hex", "/dev/ttyS1", -1, INT32_MIN, -1294967296)},
        {"largest signed",
         {"a.hex", "/dev/ttyS1", 2147483647u, 1, 1},
         SettingsText("a.hex", "/dev/ttyS1", 2147483647, 1, 1)},
        {"percent signs and carriage returns inside the names are written as they are",
         {"100%s\r.hex", "/dev/tty%d\rx", 1, 2, 3},
         SettingsText("100%s\r.hex", "/dev/tty%d\rx", 1, 2, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WrittenSettings(c.fields), c.expected);
    }
}

TEST(SettingsWrite, NoFileNameWritesNothing)
{
    TempDir dir;
    const std::string before = "x.hex\n/dev/ttyS9\n30\n5\n3\n";
    // Bare numbers, unlike the form with comments that the flasher writes, so even a rewrite with
    // the same values would show.
    dir.Write(SETTINGS, before);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    // Makes the temporary folder the working folder, so a flasher that fell back to the default
    // file name would hit the file placed there.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    {
        CRecordingView flasher;
        Put(flasher, {"demo.hex", "/dev/ttyS0", 1, 2, 3});
        // With the flag set, the empty file name is the one thing left that keeps the destructor
        // from writing. The inner block ends the flasher's life before the working folder is
        // changed back.
        flasher.m_ParametersChecked = true;
    }
    // The working folder belongs to the whole test process, so it is restored before the checks
    // and before the temporary folder is removed.
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string> {SETTINGS});
    EXPECT_EQ(dir.Read(SETTINGS), before);
}

// The settings are kept only from a run that opened its port and loaded
// its HEX file, and only when the next run reads back what it was given;
// otherwise the old file stays, and a line says why when there was a run
// worth keeping.
TEST(SettingsWrite, KeptOnlyWhenCheckedAndReadBackAsTheyAre)
{
    // Differs from each case's fields and from the flasher's own form, so a partial or unwanted
    // write cannot go unnoticed.
    const std::string old = "x.hex\n/dev/ttyS9\n30\n5\n3\n";
    struct Case {
        const char* name;
        // The refused names are those that reading would alter. A line feed would split one line
        // into two, a final carriage return would be taken off as part of the line end, a leading
        // byte order mark would be dropped, and 1023 characters exceed the 1022 a line carries.
        Fields fields;
        bool checked;
        std::string why;  // empty: nothing is said
    } cases[] = {
        {"parameters not checked", {"a.hex", "/dev/ttyS1", 1, 2, 3}, false, ""},
        {"line feed in the HEX path",
         {"a\nb.hex", "/dev/ttyS1", 1, 2, 3},
         true,
         "the HEX file path holds a line feed"},
        {"line feed ending the device name",
         {"a.hex", "/dev/ttyS1\n", 1, 2, 3},
         true,
         "the serial device name holds a line feed"},
        {"HEX path of 1023 characters",
         {"/" + std::string(1022, 'h'), "/dev/ttyS1", 1, 2, 3},
         true,
         "the HEX file path is longer than the 1022 characters a settings line holds"},
        {"carriage return ending the HEX path",
         {"a.hex\r", "/dev/ttyS1", 1, 2, 3},
         true,
         "the HEX file path ends in a carriage return"},
        {"carriage return ending the device name",
         {"a.hex", "/dev/ttyS1\r", 1, 2, 3},
         true,
         "the serial device name ends in a carriage return"},
        {"byte order mark in front of the HEX path",
         {BOM + "a.hex", "/dev/ttyS1", 1, 2, 3},
         true,
         "the HEX file path begins with a byte order mark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.Write(SETTINGS, old);
        std::string err = DestroyWriting(path, c.fields, c.checked);
        // An unchecked run stays silent, because leaving the file alone is then the normal outcome
        // and not a failure to report.
        EXPECT_EQ(err, c.why.empty() ? "" : NotWritten(path, c.why));
        EXPECT_EQ(dir.Read(SETTINGS), old);
        // Besides the old content, the folder must hold no half-made new file after a refusal.
        EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string> {SETTINGS});
    }
}

// A settings file without any write permission is its owner's to keep, for
// root as for anyone: it is left as it is, and one line says why. A file
// with any write bit is replaced and keeps its mode.
TEST(SettingsWrite, FileWithoutAnyWritePermissionIsKept)
{
    const std::string old = "x.hex\n/dev/ttyS9\n30\n5\n3\n";
    const Fields fields = {"a.hex", "/dev/ttyS1", 1, 2, 3};
    struct Case {
        // The modes cover a write bit for the owner (0200), the group (0464) and others (0446),
        // each of which counts as permission to replace, whoever runs the test.
        mode_t mode;
        bool kept;
    } cases[] = {
        {0444, true},  {0400, true},  {0555, true},  {0000, true},
        {0644, false}, {0200, false}, {0464, false}, {0446, false},
    };
    for (const Case& c : cases) {
        char mode[8];
        // Four octal digits with leading zeros, so 0444 prints as "0444" and 0 as "0000". The same
        // text labels the case and appears in the expected message.
        snprintf(mode, sizeof mode, "%04o", unsigned(c.mode));
        SCOPED_TRACE(mode);
        TempDir dir;
        std::string path = dir.Write(SETTINGS, old);
        // Set after the file is written, as a mode without write permission could get in the way
        // of filling it.
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0);

        std::string err = DestroyWriting(path, fields);

        EXPECT_EQ(err, c.kept ? NotWritten(path, std::string("it is read-only (mode ") + mode + ")")
                              : "");
        EXPECT_EQ(dir.Read(SETTINGS), c.kept ? old : SettingsText("a.hex", "/dev/ttyS1", 1, 2, 3));
        struct stat after = {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        // The mask drops the file type and leaves the permission and special bits. For a replaced
        // file this shows that the new file was given the old one's mode and not a default one.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string> {SETTINGS});
    }
}

// A line whose value the run did not change is written back as it was
// read, byte for byte; a line whose value changed, or that gave no value,
// is written in the flasher's form. Lines after the fifth are not written.
TEST(SettingsWrite, LinesWhoseValueDidNotChangeAreWrittenAsTheyWereRead)
{
    // Each line holds an ordinary value in unusual bytes: a byte order mark, carriage returns,
    // spaces, a unit, a plus sign, a comment and leading zeros. The timings read as 30, 5 and 3,
    // so a line rebuilt from its value would differ from the original.
    const std::string odd = BOM + "/fw/a.hex\r\n/dev/ttyUSB0\r\n  30 s\r\n+5\t# five\n0003\n";
    struct Case {
        const char* name;
        std::string content;
        // A plain function pointer, so the lambdas below cannot capture anything and work on the
        // flasher alone.
        void (*change)(CTorvi& flasher);
        std::string expected;
    } cases[] = {
        {"nothing changed", odd, [](CTorvi&) {}, odd},
        {"lines after the fifth are left out", odd + "extra\n1\n", [](CTorvi&) {}, odd},
        {"the comment of an unchanged line stays when another line changes",
         "a.hex\n/dev/ttyS1\n10 \t\t#Timeout Connect\n0 \t\t#Timeout Flash\n10\n",
         [](CTorvi& flasher) { flasher.m_ConnectTimeout = 3; },
         "a.hex\n/dev/ttyS1\n3 \t\t#Timeout Connect\n0 \t\t#Timeout Flash\n10\n"},
        {"a changed path takes the flasher's form, without the byte order mark", odd,
         [](CTorvi& flasher) { strcpy(flasher.m_HexFile, "/fw/b.hex"); },
         "/fw/b.hex\n/dev/ttyUSB0\r\n  30 s\r\n+5\t# five\n0003\n"},
        {"a changed device", odd, [](CTorvi& flasher) { strcpy(flasher.m_Port, "/dev/ttyACM0"); },
         BOM + "/fw/a.hex\r\n/dev/ttyACM0\n  30 s\r\n+5\t# five\n0003\n"},
        {"changed timings", odd,
         [](CTorvi& flasher) {
             flasher.m_ConnectTimeout = 31;
             // Held as the largest unsigned value and so written as -1.
             flasher.m_MaxTry = 4294967295u;
         },
         BOM + "/fw/a.hex\r\n/dev/ttyUSB0\r\n31 \t\t#Timeout Connect\n+5\t# five\n"
               "-1 \t\t#MaxTry for flashing\n"},
        {"a value changed and changed back", odd,
         [](CTorvi& flasher) {
             // Changes the value and restores it. The original line is still expected, so what
             // counts is the value at destruction and not whether the field was ever assigned.
             flasher.m_FlashTimeout = 6;
             flasher.m_FlashTimeout = 5;
         },
         odd},
        {"a line without a number gets the value the field kept", "a.hex\n/dev/ttyS1\nabc\n5\n3\n",
         [](CTorvi&) {}, "a.hex\n/dev/ttyS1\n10 \t\t#Timeout Connect\n5\n3\n"},
        {"a number line holding a NUL", "a.hex\n/dev/ttyS1\n30\0x\n5\n3\n"s, [](CTorvi&) {},
         "a.hex\n/dev/ttyS1\n30 \t\t#Timeout Connect\n5\n3\n"},
        {"a device line too long for its field", "a.hex\n" + std::string(300, 'd') + "\n1\n2\n3\n",
         [](CTorvi&) {}, "a.hex\nInterface \n1\n2\n3\n"},
        {"lines missing from the file are added", "a.hex\r\n/dev/ttyS1\r\n", [](CTorvi&) {},
         "a.hex\r\n/dev/ttyS1\r\n10 \t\t#Timeout Connect\n1 \t\t#Timeout Flash ('t')\n"
         "10 \t\t#MaxTry for flashing\n"},
        {"empty name lines stay empty", "\n\r\n1\n2\n3\n", [](CTorvi&) {}, "\n\r\n1\n2\n3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the file's bytes, so line ends and spacing count as much as the values.
        EXPECT_EQ(RewrittenSettings(c.content, c.change), c.expected);
    }
}

// A flasher that read no file, or whose last reading found none, writes
// every line in its own form.
TEST(SettingsWrite, WithoutAFileReadEveryLineIsWrittenInTheFlashersForm)
{
    TempDir dir;
    // The values match what the fields will hold at the end, so the form of the lines alone tells
    // whether the remembered text was used.
    const std::string odd = "a.hex\r\n/dev/ttyS1\r\n  30 s\n5\n3\n";
    std::string path = dir.Write(SETTINGS, odd);
    std::string err = StderrOf([&] {
        CRecordingView flasher;
        snprintf(flasher.m_IniFile, sizeof flasher.m_IniFile, "%s", path.c_str());
        // The first reading succeeds and supplies both the fields and the original text of the
        // lines.
        EXPECT_TRUE(flasher.InitCTorvi());
        // The second reading finds no file. It must drop the remembered lines but leave the
        // fields, which still hold 30, 5 and 3 for the writing.
        snprintf(flasher.m_IniFile, sizeof flasher.m_IniFile, "%s", dir.File("absent").c_str());
        EXPECT_FALSE(flasher.InitCTorvi());
        // Points back to the first file, so the destructor replaces the very file whose lines it
        // read earlier.
        snprintf(flasher.m_IniFile, sizeof flasher.m_IniFile, "%s", path.c_str());
        flasher.m_ParametersChecked = true;
    });
    EXPECT_EQ(err, "");
    // The "  30 s" and the carriage returns are gone, which shows that no line was carried over
    // from the first reading.
    EXPECT_EQ(dir.Read(SETTINGS), SettingsText("a.hex", "/dev/ttyS1", 30, 5, 3));
}

// What the flasher writes, a later flasher reads back as it was.
TEST(SettingsWrite, WrittenFileReadsBackTheSame)
{
    // Covers the edges of what can be kept: the longest names of 1022 and 254 characters, carriage
    // returns that do not end a name, a byte order mark on the second line, and timings that pass
    // through a negative number, such as 4294967295 written as -1.
    const Fields cases[] = {
        {"demo.hex", "/dev/ttyS0", 10, 1, 10},
        {"/fw/a b.hex", "/dev/ttyUSB0", 30, 5, 3},
        {"a\r.hex", "\r/dev/ttyS1", 0, 0, 0},
        {"a.hex", BOM + "/dev/ttyS1", 0, 0, 0},
        {"a.hex", "/dev/ttyS1", 4294967295u, 2147483648u, 3000000000u},
        {"a.hex", "/dev/ttyS1", 2147483647u, 2147483649u, 4294967294u},
        {"/" + std::string(1021, 'h'), "/" + std::string(253, 'd'), 1, 2, 3},
    };
    for (const Fields& fields : cases) {
        // Forty characters of each name are enough to tell the cases apart without filling the
        // report with the long ones.
        SCOPED_TRACE(fields.hex.substr(0, 40) + " " + fields.port.substr(0, 40));
        bool opened = false;
        // The second flasher starts from PRESET, so a field that is not read back shows as a
        // preset value instead of passing by chance.
        ExpectFields(ReadSettings(WrittenSettings(fields), PRESET, opened), fields);
        EXPECT_TRUE(opened);
    }
}

// Empty names are written as placeholders, which a later reading takes as
// the names.
TEST(SettingsWrite, EmptyNamesReadBackAsPlaceholders)
{
    bool opened = false;
    Fields got = ReadSettings(WrittenSettings({"", "", 30, 5, 3}), PRESET, opened);
    EXPECT_TRUE(opened);
    ExpectFields(got, {"Hex Filename ", "Interface ", 30, 5, 3});
}

// ---------------------------------------------------------------- program

const std::string OLD_SETTINGS = SettingsText("old.hex", "/dev/old", 30, 5, 3);

// The firmware of the runs that test the settings file: one page, the
// shortest whole run, as what the file says does not depend on the pages.
std::string SettingsRunHex()
{
    return PagesHex(1);
}

// The program in `dir` with `arguments`; with `shell`, sh runs those
// commands first and then the program in its own place.
ProcessResult RunProgram(const TempDir& dir, const std::vector<std::string>& arguments,
                         const std::string& shell = "")
{
    std::vector<std::string> argv {PROGRAM};
    // sh takes the first word after the command text as $0 and the rest as "$@", so arguments with
    // spaces or line feeds pass unharmed. With "ulimit -f 0;" the text is `ulimit -f 0; exec "$0"
    // "$@"`, so `shell` must end in a separator. As exec replaces the shell, the limit and the
    // exit status are the program's own.
    if (!shell.empty())
        argv = {"/bin/sh", "-c", shell + " exec \"$0\" \"$@\"", PROGRAM};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Runs in the test's folder, where the program looks for TorviFl.ini by its relative name.
    return RunProcess(argv, dir.Path());
}

// Fills in the HEX path and the device for @HEX@ and @DEV@.
std::string Filled(std::string text, const std::string& hex, const std::string& device)
{
    // Searches from the start after each replacement, until no placeholder is left. The inserted
    // path must therefore not contain "@HEX@" itself, or the loop would not end. The 5 is the
    // length of the placeholder.
    for (size_t at; (at = text.find("@HEX@")) != std::string::npos;)
        text.replace(at, 5, hex);
    for (size_t at; (at = text.find("@DEV@")) != std::string::npos;)
        text.replace(at, 5, device);
    return text;
}

// A HEX file at a relative path of exactly `length` characters below `dir`.
std::string HexAtPathOfLength(const TempDir& dir, size_t length)
{
    std::string path;
    // A single name in a path may not exceed the system's limit, usually 255 characters, so the
    // length is spread over folders of 150 letters and a slash. For 1023 this makes six folders,
    // 906 characters, and leaves 117 for the file name.
    while (length - path.size() > 200) {
        path += std::string(150, 'd');
        EXPECT_EQ(mkdir(dir.File(path).c_str(), 0700), 0);
        path += "/";
    }
    // The rest of the length goes into the file name, less 4 for ".hex": 117 - 4 = 113 letters in
    // the example. `length` must be at least 4, as the subtraction is unsigned.
    path += std::string(length - path.size() - 4, 'h') + ".hex";
    dir.Write(path, SettingsRunHex());
    return path;
}

TEST(SettingsProgram, FlashedRunRewritesFileWithDefaultTimings)
{
    TempDir dir;
    std::string hex = dir.Write("new.hex", SettingsRunHex());
    // The old file says 30, 5 and 3, while 10, 1 and 10 are expected afterwards: a run with
    // arguments takes neither names nor timings from it.
    dir.Write(SETTINGS, OLD_SETTINGS);
    Emulator device({});
    // Without a device name there is nothing to flash to, so the test stops here instead of
    // failing later with a misleading message.
    ASSERT_FALSE(device.Device().empty());

    ProcessResult run = RunProgram(dir, {device.Device(), hex});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.Read(SETTINGS), SettingsText(hex, device.Device(), 10, 1, 10));
    EXPECT_TRUE(IsRegularFile(dir.File(SETTINGS)));
    // Lists the whole folder, so a temporary file left over from the replacing would fail the
    // test.
    EXPECT_EQ(EntrySet(dir.Path()), (std::set<std::string> {SETTINGS, "new.hex"}));
}

TEST(SettingsProgram, NoArgumentsRunFromFileAndRewriteIt)
{
    struct Case {
        const char* name;
        std::string content;
        std::string port;  // as the start line shows it
        std::string hex;
        bool flashed;
        std::string rewritten;  // empty: the file stays as it was
        // Defaults to empty, so a case that expects no message can leave it out; the one with a
        // bad timing line sets it.
        std::string err = "";
    } cases[] = {
        {"file as written is kept byte for byte", SettingsText("@HEX@", "@DEV@", 30, 5, 3), "@DEV@",
         "@HEX@", true, SettingsText("@HEX@", "@DEV@", 30, 5, 3)},
        {"minus one is kept", SettingsText("@HEX@", "@DEV@", 30, 5, -1), "@DEV@", "@HEX@", true,
         SettingsText("@HEX@", "@DEV@", 30, 5, -1)},
        {"other form is kept as it was read, the lines after the fifth left out",
         "@HEX@\n@DEV@\n  30 s\n+5\n3\nextra\n", "@DEV@", "@HEX@", true,
         "@HEX@\n@DEV@\n  30 s\n+5\n3\n"},
        {"short file keeps default timings", "@HEX@\n@DEV@\n", "@DEV@", "@HEX@", true,
         SettingsText("@HEX@", "@DEV@", 10, 1, 10)},
        {"carriage return line ends and a byte order mark, as another editor saves it",
         BOM + "@HEX@\r\n@DEV@\r\n30\r\n5\r\n3\r\n", "@DEV@", "@HEX@", true,
         BOM + "@HEX@\r\n@DEV@\r\n30\r\n5\r\n3\r\n"},
        {"a timing line without a number is named and rewritten with the value kept",
         "@HEX@\n@DEV@\n30\nfive\n3\n", "@DEV@", "@HEX@", true,
         "@HEX@\n@DEV@\n30\n1 \t\t#Timeout Flash ('t')\n3\n",
         "\nTORVI Flash: TorviFl.ini line 4 holds no number; the reply timeout keeps its value "
         "1.\n"},
    };
    // Each case makes its own folder and its own emulator, so cases that overlap in time cannot
    // touch each other's settings file or device.
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string hex = dir.Write("fw.hex", SettingsRunHex());
        Emulator device({});
        ASSERT_FALSE(device.Device().empty());
        // The HEX path and device name exist just from this point on, which is why the table holds
        // placeholders.
        std::string content = Filled(c.content, hex, device.Device());
        dir.Write(SETTINGS, content);

        ProcessResult run = RunProgram(dir, {});

        std::string port = Filled(c.port, hex, device.Device());
        const std::string start = StartLine(port, Filled(c.hex, hex, device.Device()));
        // Compares the beginning of the output alone, as the report of the flashing follows it.
        EXPECT_EQ(AfterBanner(run.out).substr(0, start.size()), start);
        EXPECT_EQ(run.status, c.flashed ? 0 : 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(dir.Read(SETTINGS),
                  c.rewritten.empty() ? content : Filled(c.rewritten, hex, device.Device()));
    });
}

TEST(SettingsProgram, EmptyFileRunsWithEmptyNamesAndIsLeftAlone)
{
    TempDir dir;
    dir.Write(SETTINGS, "");
    // An empty file still counts as read, so the program goes on with empty names instead of
    // showing its usage text, and then fails to open the port.
    ProcessResult run = RunProgram(dir, {});
    const std::string start = StartLine("", "");
    EXPECT_EQ(AfterBanner(run.out).substr(0, start.size()), start);
    // Status 1 marks a run that started and failed, as against 0 for a flashed one and 255 for a
    // call that ends with the usage text.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(OpenFailure("")), std::string::npos) << run.err;
    EXPECT_EQ(dir.Read(SETTINGS), "");
    EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string> {SETTINGS});
}

// "if all parameter are checked .ini file will be generated": only a run
// whose port opened and whose HEX file loaded rewrites the settings file,
// and only with values that the next run reads back as they were.
TEST(SettingsProgram, OnlyARunThatCheckedItsParametersRewritesTheFile)
{
    // Where the device name comes from: an emulator's own name, a link to an emulator with a line
    // feed in its name, a path that does not exist, or an empty string.
    enum class Port { Emulator, LinkWithLineFeed, Missing, Empty };
    struct Case {
        const char* name;
        Port port;
        std::string hex;  // below the folder of the run; written unless "absent.hex"
        // The limit of 0 allows files to be created but not to grow, so writing the new settings
        // file fails while the flashing itself can go on.
        std::string shell;
        bool rewritten;
        std::string why;  // empty: nothing is said
    } cases[] = {
        {"flashed", Port::Emulator, "fw.hex", "", true, ""},
        {"device missing", Port::Missing, "fw.hex", "", false, ""},
        {"HEX file missing", Port::Emulator, "absent.hex", "", false, ""},
        {"both names empty", Port::Empty, "", "", false, ""},
        {"HEX path holds a line feed", Port::Emulator, "line\nfeed.hex", "", false,
         "the HEX file path holds a line feed"},
        {"device name holds a line feed", Port::LinkWithLineFeed, "fw.hex", "", false,
         "the serial device name holds a line feed"},
        {"HEX path of 1023 characters", Port::Emulator, "long", "", false,
         "the HEX file path is longer than the 1022 characters a settings line holds"},
        {"file size limit", Port::Emulator, "fw.hex", "ulimit -f 0;", false,
         "the file size limit (ulimit -f) was reached"},
    };
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write(SETTINGS, OLD_SETTINGS);
        std::string hex = c.hex;
        // The path is one character shorter than PATH_SIZE, the longest the program accepts, and
        // yet one more than a settings line holds. The run can flash, but its path cannot be kept.
        if (hex == "long")
            hex = HexAtPathOfLength(dir, PATH_SIZE - 1);
        else if (!hex.empty() && hex != "absent.hex")
            dir.Write(hex, SettingsRunHex());
        // Taken before the emulator starts, so the link it makes is not in this list and has to be
        // removed from the later one.
        std::set<std::string> before = EntrySet(dir.Path());
        std::unique_ptr<Emulator> device;
        // For Missing this names a file that is never created; for the other kinds it stays empty
        // and is filled in below where an emulator runs.
        std::string port = c.port == Port::Missing ? dir.File("ttyNone") : "";
        if (c.port == Port::Emulator)
            device.reset(new Emulator({}));
        if (c.port == Port::LinkWithLineFeed) {
            port = dir.File("tty\nlink");
            device.reset(new Emulator({"--link", port}));
        }
        if (device) {
            ASSERT_FALSE(device->Device().empty());
            // The link keeps the name chosen above. Replacing it with the emulator's own device
            // name would lose the line feed that the case is about.
            if (port.empty())
                port = device->Device();
        }

        ProcessResult run = RunProgram(dir, {port, hex}, c.shell);

        EXPECT_EQ(dir.Read(SETTINGS),
                  c.rewritten ? SettingsText(hex, port, 10, 1, 10) : OLD_SETTINGS);
        if (c.why.empty()) {
            // Looks just for the words of the settings message, because a run that failed for
            // another reason has its own text on standard error.
            EXPECT_EQ(run.err.find("not written"), std::string::npos) << run.err;
        } else {
            // Failing to keep the settings must not turn a successful flash into a failed run.
            EXPECT_EQ(run.status, 0) << "flashed all the same";
            EXPECT_NE(run.err.find(NotWritten(SETTINGS, c.why)), std::string::npos) << run.err;
        }
        std::set<std::string> after = EntrySet(dir.Path());
        after.erase("tty\nlink");  // the emulator's, gone once it has ended
        EXPECT_EQ(after, before) << "no temporary file is left";
    });
}

// The settings file is replaced by renaming a new file over it: a link is
// replaced, never written through; what is not a regular file or a link
// is left and the reason said.
TEST(SettingsProgram, FileIsReplacedWholeAndNeverThroughALink)
{
    struct Case {
        const char* name;
        // Prepares the folder before the run. An ASSERT inside such a function returns from it
        // alone, so the case still goes on after a failed preparation.
        void (*make)(const TempDir& dir);
        bool replaced;
        std::string why;
    } cases[] = {
        {"no file yet", [](const TempDir&) {}, true, ""},
        {"link to another file",
         [](const TempDir& dir) {
             // The target is made read-only below, yet the replacement is expected to succeed: the
             // link is what gets replaced, so the target's mode has no say.
             dir.Write("target", "the target\n");
             ASSERT_EQ(chmod(dir.File("target").c_str(), 0400), 0);
             ASSERT_EQ(symlink("target", dir.File(SETTINGS).c_str()), 0);
         },
         true, ""},
        {"dangling link",
         [](const TempDir& dir) {
             ASSERT_EQ(symlink(dir.File("absent").c_str(), dir.File(SETTINGS).c_str()), 0);
         },
         true, ""},
        {"link to a device",
         [](const TempDir& dir) { ASSERT_EQ(symlink("/dev/null", dir.File(SETTINGS).c_str()), 0); },
         true, ""},
        {"regular file keeps its access rights",
         [](const TempDir& dir) {
             dir.Write(SETTINGS, OLD_SETTINGS);
             // A mode unlike the usual 0644, so a new file that was merely given default rights
             // would not match.
             ASSERT_EQ(chmod(dir.File(SETTINGS).c_str(), 0640), 0);
         },
         true, ""},
        {"folder",
         [](const TempDir& dir) { ASSERT_EQ(mkdir(dir.File(SETTINGS).c_str(), 0700), 0); }, false,
         "it is a folder, not a regular file"},
        {"FIFO", [](const TempDir& dir) { ASSERT_EQ(mkfifo(dir.File(SETTINGS).c_str(), 0600), 0); },
         false, "it is a FIFO (named pipe), not a regular file"},
        {"regular file without write permission",
         [](const TempDir& dir) {
             dir.Write(SETTINGS, OLD_SETTINGS);
             ASSERT_EQ(chmod(dir.File(SETTINGS).c_str(), 0444), 0);
         },
         false, "it is read-only (mode 0444)"},
    };
    EachSideBySide(cases, [&](const Case& c) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string hex = dir.Write("fw.hex", SettingsRunHex());
        c.make(dir);
        // Zeroed because lstat fails when there is no file yet; st_mode then stays 0 and the later
        // check for a regular file is false.
        struct stat before = {};
        lstat(dir.File(SETTINGS).c_str(), &before);
        std::set<std::string> entries = EntrySet(dir.Path());
        // The settings file must exist afterwards in every case, made by the run or left from
        // before; inserting a name that is already there changes nothing.
        entries.insert(SETTINGS);
        Emulator device({});
        ASSERT_FALSE(device.Device().empty());

        ProcessResult run = RunProgram(dir, {device.Device(), hex});

        EXPECT_EQ(run.status, 0);
        // Opening the FIFO would wait for another process, so a generous bound on the time shows
        // that the program did not wait on it.
        EXPECT_LT(run.seconds, 30.0);
        EXPECT_EQ(EntrySet(dir.Path()), entries);
        struct stat after = {};
        ASSERT_EQ(lstat(dir.File(SETTINGS).c_str(), &after), 0);
        if (c.replaced) {
            EXPECT_EQ(run.err, "");
            // Where a link stood there must now be a regular file, as lstat would still report a
            // link that had been written through.
            EXPECT_TRUE(S_ISREG(after.st_mode));
            EXPECT_EQ(dir.Read(SETTINGS), SettingsText(hex, device.Device(), 10, 1, 10));
            if (S_ISREG(before.st_mode)) {
                // Reached just by the case that started with a regular file, whose 0640 must have
                // passed to the new one.
                EXPECT_EQ(after.st_mode & 0777, 0640u);
            }
        } else {
            EXPECT_EQ(run.err, NotWritten(SETTINGS, c.why));
            EXPECT_EQ(after.st_mode, before.st_mode);
            // The same inode shows that the entry was not removed and made again, which equal mode
            // bits alone would not tell.
            EXPECT_EQ(after.st_ino, before.st_ino);
            if (S_ISREG(after.st_mode)) {
                EXPECT_EQ(dir.Read(SETTINGS), OLD_SETTINGS);
            }
        }
        if (dir.Exists("target")) {
            // The target exists in one case alone; its unchanged text shows that nothing was
            // written through the link.
            EXPECT_EQ(dir.Read("target"), "the target\n");
        }
    });
}

// Without arguments, a settings file that is no regular file ends the
// program at once with the usage text and the reason.
TEST(SettingsProgram, SettingsFileThatIsNoRegularFileIsNotRead)
{
    struct Case {
        const char* name;
        void (*make)(const TempDir& dir);
        const char* kind;
    } cases[] = {
        {"FIFO", [](const TempDir& dir) { ASSERT_EQ(mkfifo(dir.File(SETTINGS).c_str(), 0600), 0); },
         "a FIFO (named pipe)"},
        {"link to /dev/zero",
         [](const TempDir& dir) { ASSERT_EQ(symlink("/dev/zero", dir.File(SETTINGS).c_str()), 0); },
         "a device"},
        {"folder",
         [](const TempDir& dir) { ASSERT_EQ(mkdir(dir.File(SETTINGS).c_str(), 0700), 0); },
         "a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir);
        struct stat before = {};
        lstat(dir.File(SETTINGS).c_str(), &before);

        // Without arguments the settings file is the sole source of the names, so refusing it
        // leaves the program nothing to run with.
        ProcessResult run = RunProgram(dir, {});

        EXPECT_EQ(run.status, 255);
        EXPECT_LT(run.seconds, 30.0);
        // Standard output gives the same "Can't find ini file" although the name exists; what is
        // wrong with it is told on standard error, checked next.
        EXPECT_EQ(AfterBanner(run.out), "Can't find ini file !!\n\n" + UsageText(PROGRAM));
        EXPECT_EQ(run.err, std::string("\nTORVI Flash: ") + SETTINGS + " is " + c.kind +
                               ", not a regular file\n");
        struct stat after = {};
        ASSERT_EQ(lstat(dir.File(SETTINGS).c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        // The refused entry must be neither replaced nor made again, so both its mode and its
        // inode are compared.
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
}

// Two runs that end at the same time in one folder: whichever renames its
// file last wins, and the file is the whole of one of them.
TEST(SettingsProgram, TwoRunsEndingAtOnceLeaveOneWholeFile)
{
    TempDir dir;
    std::string first = dir.Write("first.hex", SettingsRunHex());
    std::string second = dir.Write("second.hex", SettingsRunHex());
    // One emulator for each run, so the two programs compete for the settings file and not for a
    // device.
    Emulator one({});
    Emulator two({});
    ASSERT_FALSE(one.Device().empty());
    ASSERT_FALSE(two.Device().empty());

    ChildProcess a, b;
    ASSERT_TRUE(a.Start({PROGRAM, one.Device(), first}, dir.Path()));
    // Both are started before either is waited for, so their runs overlap. The exact order of
    // their endings is left open, and the checks accept either one.
    ASSERT_TRUE(b.Start({PROGRAM, two.Device(), second}, dir.Path()));
    EXPECT_EQ(a.Wait().status, 0);
    EXPECT_EQ(b.Wait().status, 0);

    std::string written = dir.Read(SETTINGS);
    // A file with one run's HEX path and the other's device matches neither text, so a mixture of
    // the two fails.
    EXPECT_TRUE(written == SettingsText(first, one.Device(), 10, 1, 10) ||
                written == SettingsText(second, two.Device(), 10, 1, 10))
        << written;
    // Both runs made a new file in the same folder, and neither may leave one behind under another
    // name.
    EXPECT_EQ(EntrySet(dir.Path()), (std::set<std::string> {SETTINGS, "first.hex", "second.hex"}));
}

TEST(SettingsProgram, UsageLeavesFileUntouched)
{
    // Not in the form the flasher writes, so that any rewriting shows.
    const std::string before = "x.hex\n/dev/ttyS9\n30\n5\n3\n";
    struct Case {
        const char* name;
        // The two long names are refused before the run: 1024 characters is one more than the
        // 1023-character path that the program accepts elsewhere in these tests.
        std::vector<std::string> arguments;
    } cases[] = {
        {"one argument", {"/dev/ttyS0"}},
        {"three arguments", {"/dev/ttyS0", "a.hex", "b"}},
        {"device name too long", {std::string(300, 'd'), "a.hex"}},
        {"hex path too long", {"/dev/ttyS0", std::string(1024, 'h')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write(SETTINGS, before);
        ProcessResult run = RunProgram(dir, c.arguments);
        // 255 is the status of a call that ended with the usage text, so the file was left alone
        // because no run took place and not because one failed.
        EXPECT_EQ(run.status, 255);
        EXPECT_EQ(dir.Read(SETTINGS), before);
        EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string> {SETTINGS});
    }
}

}  // namespace
