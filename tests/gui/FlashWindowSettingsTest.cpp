// The settings file as the window leaves it: shown as it is, never written
// when nothing was changed or no run checked the change, and written with
// the values of the run that checked them, every other value as it was read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <functional>
#include <iterator>
#include <string>

#include "HexWriter.h"
#include "ModalAnswer.h"
#include "SettingsText.h"
#include "SimLine.h"
#include "WindowTest.h"

namespace {

// Which file is there and when it was last written: a file written anew,
// even with the same bytes, has another.
struct FileStamp {
    // A path that stat cannot read keeps these defaults, so two stamps of a missing file compare
    // equal, and a file that appears later differs in this field at once.
    bool exists = false;
    ino_t inode = 0;
    long long modified = 0;

    bool operator==(const FileStamp& other) const
    {
        // Both inode and time count: a file replaced by another through a rename gets a new inode,
        // while one rewritten in place keeps its inode and gets a new time.
        return exists == other.exists && inode == other.inode && modified == other.modified;
    }
};

FileStamp StampOf(const std::string& path)
{
    struct stat info;
    FileStamp stamp;
    if (stat(path.c_str(), &info) != 0)
        return stamp;
    stamp.exists = true;
    stamp.inode = info.st_ino;
    // Seconds and nanoseconds become one number, so 2 s and 5 ns give 2000000005. The cast comes
    // before the multiplication, which would overflow a 32-bit time_t.
    stamp.modified = (long long)info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    return stamp;
}

class FlashWindowSettings : public WindowTest {
protected:
    // Closes the window and ends the flasher, which then writes the file if
    // it is due.
    void CloseAndEnd()
    {
        // A refused close is noted without leaving the function, so End() still runs and the next
        // Open() does not meet a flasher left over.
        EXPECT_TRUE(window->close());
        End();
    }

    // A run that opens the emulator's line and loads a HEX file, and so
    // checks the settings, but fails at once: with no time to connect.
    void RunCheckedAndFailing(SimLine& line, const std::string& hex)
    {
        device->setEditText(QString::fromStdString(line.Path()));
        hexFile->setText(QString::fromStdString(hex));
        // This 0 is a form value like the others: once the run has checked it, it lands in the
        // file, which is why the expected texts of the callers carry 0 as their connect timeout.
        connectTimeout->setValue(0);
        FlashAndWait();
        // This status shows that the run got past opening the device and loading the HEX file; a
        // run stopped earlier would leave the settings unchecked and the callers' file comparison
        // without meaning.
        EXPECT_EQ(Status(), "Connect to TORVI failed !");
    }
};

// One settings file, written to disk as it stands in `file`, and what each field of the form must
// show for it. An empty name stands for an empty field.
struct ShownAsItIs {
    const char* what;
    const char* file;
    const char* hexFile;
    const char* device;
    int connectTimeout;
    int replyTimeout;
    int tries;
};

// Numbers whose lines are absent are expected as 10, 1 and 10, as in the one-line and the empty
// file. Numbers that are present are shown even when odd: -1 stays -1, and 99999999999, too large
// for an int, shows as INT_MAX.
const ShownAsItIs SHOWN_AS_IT_IS[] = {
    {"minus one, zero and a large number, with CRLF line ends",
     "/opt/fw/a.hex\r\n/dev/ttyUSB3\r\n-1 \t\t#Timeout Connect\r\n0 \t\t#Timeout Flash ('t')\r\n"
     "99999 \t\t#MaxTry for flashing\r\n",
     "/opt/fw/a.hex", "/dev/ttyUSB3", -1, 0, 99999},
    {"a byte order mark in front, as some editors save a file",
     "\xEF\xBB\xBF/opt/fw/a.hex\r\n/dev/ttyUSB3\r\n", "/opt/fw/a.hex", "/dev/ttyUSB3", 10, 1, 10},
    {"the placeholders of names never given",
     "Hex Filename \nInterface \n0 \t\t#Timeout Connect\n1 \t\t#Timeout Flash ('t')\n"
     "0 \t\t#MaxTry for flashing\n",
     "", "", 0, 1, 0},
    {"the placeholders with CRLF line ends", "Hex Filename \r\nInterface \r\n", "", "", 10, 1, 10},
    {"the limits of the numbers, and one beyond them that reads as the limit",
     "x.hex\n/dev/ttyACM0\n2147483647\n-2147483648\n99999999999 tries\n", "x.hex", "/dev/ttyACM0",
     INT_MAX, INT_MIN, INT_MAX},
    {"a file of one line", "only.hex\n", "only.hex", "", 10, 1, 10},
    {"an empty file", "", "", "", 10, 1, 10},
};

// Each row goes through a whole session on the same path: write the file, open, compare, close.
// The session has to end inside the loop, because the next row overwrites the file and opens a new
// window.
TEST_F(FlashWindowSettings, FileIsShownAsItIsAndLeftUntouchedWhenNothingIsRun)
{
    for (const ShownAsItIs& file : SHOWN_AS_IT_IS) {
        SCOPED_TRACE(file.what);
        dir.Write("TorviFl.ini", file.file);
        // Taken after the test's own write and before the window opens, so that any later
        // difference comes from the program.
        FileStamp before = StampOf(SettingsFile());
        // A fatal failure inside a helper only returns from that helper; the wrapper ends the test
        // too, before the widget pointers below are used.
        ASSERT_NO_FATAL_FAILURE(Open());

        EXPECT_EQ(hexFile->text().toStdString(), file.hexFile);
        EXPECT_EQ(device->currentText().toStdString(), file.device);
        EXPECT_EQ(connectTimeout->value(), file.connectTimeout);
        EXPECT_EQ(replyTimeout->value(), file.replyTimeout);
        EXPECT_EQ(tries->value(), file.tries);
        // The hint shown in an empty field is separate from its text, so a file with the words
        // "Hex Filename " must yield an empty text and still leave a hint.
        EXPECT_FALSE(hexFile->placeholderText().isEmpty());
        EXPECT_FALSE(device->lineEdit()->placeholderText().isEmpty());
        // Flashing needs both names. The row with only.hex has a HEX file but no device, so its
        // button has to stay disabled.
        EXPECT_EQ(flash->isEnabled(), file.hexFile[0] != '\0' && file.device[0] != '\0');
        CloseAndEnd();

        EXPECT_EQ(dir.Read("TorviFl.ini"), file.file) << "byte for byte";
        EXPECT_TRUE(StampOf(SettingsFile()) == before) << "not written at all";
    }
}

// Three sessions share one folder that starts without a settings file, each going one step
// further: only opened, then edited, then run on a device that is not there.
TEST_F(FlashWindowSettings, NoFileIsCreatedWithoutARunThatCheckedTheSettings)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(device->currentText().toStdString(), "");
    EXPECT_EQ(hexFile->text().toStdString(), "");
    CloseAndEnd();
    EXPECT_FALSE(dir.Exists("TorviFl.ini")) << "opened and closed";

    ASSERT_NO_FATAL_FAILURE(Open());
    // A path in the test's own folder where nothing is created, so opening it fails whatever ports
    // the machine has.
    device->setEditText(QString::fromStdString(dir.File("ttyUSB9")));
    hexFile->setText(QString::fromStdString(dir.Write("a.hex", IntelHex(Firmware(16)))));
    tries->setValue(3);
    CloseAndEnd();
    EXPECT_FALSE(dir.Exists("TorviFl.ini")) << "edited, not run";

    ASSERT_NO_FATAL_FAILURE(Open());
    // The fields are filled again because the session before saved nothing; a.hex itself is still
    // on disk, so only its path is needed.
    device->setEditText(QString::fromStdString(dir.File("ttyUSB9")));
    hexFile->setText(QString::fromStdString(dir.File("a.hex")));
    {
        // Has to exist before the run: its timer presses the box's button while FlashAndWait() is
        // still waiting. The inner scope stops the timer afterwards.
        MessageBoxPresser boxes;
        FlashAndWait();
        EXPECT_EQ(boxes.seen.size(), 1u);
    }
    EXPECT_EQ(Status(), MissingDeviceStatus(dir.File("ttyUSB9")));
    CloseAndEnd();
    EXPECT_FALSE(dir.Exists("TorviFl.ini")) << "run on a device that did not open";
}

// The last run decides: one that checked its settings, followed by one
// whose device did not open, leaves the file as it was.
TEST_F(FlashWindowSettings, FileStaysAsItWasWhenTheLastRunDidNotCheckTheSettings)
{
    // The three numbers are connect timeout, reply timeout and tries, in the order of the file's
    // lines.
    const std::string content = SettingsText("/opt/fw/old.hex", "/dev/ttyUSB3", 3, 2, 4);
    dir.Write("TorviFl.ini", content);
    FileStamp before = StampOf(SettingsFile());
    SimLine line;
    ASSERT_TRUE(line.Opened());
    ASSERT_NO_FATAL_FAILURE(Open());

    // Were this the only run, the file would be written with its values, as the next test shows;
    // that makes the untouched file below the effect of the second run.
    RunCheckedAndFailing(line, dir.Write("new.hex", IntelHex(Firmware(16))));
    // Only the device changes; the HEX file and the connect timeout stay as in the run before, so
    // the missing device alone keeps this run from checking its settings.
    device->setEditText(QString::fromStdString(dir.File("no-such-device")));
    {
        MessageBoxPresser boxes;
        FlashAndWait();
    }
    EXPECT_EQ(Status(), MissingDeviceStatus(dir.File("no-such-device")));
    CloseAndEnd();

    EXPECT_EQ(dir.Read("TorviFl.ini"), content);
    EXPECT_TRUE(StampOf(SettingsFile()) == before);
}

TEST_F(FlashWindowSettings, FileIsWrittenWithTheValuesOfARunThatCheckedThem)
{
    SimLine line;
    ASSERT_TRUE(line.Opened());
    std::string hex = dir.Write("new.hex", IntelHex(Firmware(16)));

    {
        SCOPED_TRACE("every field edited");
        dir.Write("TorviFl.ini", SettingsText("/opt/fw/old.hex", "/dev/ttyUSB3", 3, 2, 4));
        ASSERT_NO_FATAL_FAILURE(Open());
        EXPECT_EQ(hexFile->text().toStdString(), "/opt/fw/old.hex");
        EXPECT_EQ(device->currentText().toStdString(), "/dev/ttyUSB3");
        EXPECT_EQ(connectTimeout->value(), 3);
        EXPECT_EQ(replyTimeout->value(), 2);
        EXPECT_EQ(tries->value(), 4);
        replyTimeout->setValue(0);
        tries->setValue(7);
        RunCheckedAndFailing(line, hex);
        CloseAndEnd();
        // Connect is 0 and not the 3 that was read, because RunCheckedAndFailing() sets it; 0 and
        // 7 are the edits made above.
        EXPECT_EQ(dir.Read("TorviFl.ini"), SettingsText(hex, line.Path(), 0, 0, 7));
    }
    {
        SCOPED_TRACE("the names edited, the numbers kept as they were read");
        dir.Write("TorviFl.ini",
                  "Hex Filename \r\nInterface \r\n3 \t\t#Timeout Connect\r\n"
                  "-1 \t\t#Timeout Flash ('t')\r\n99999 \t\t#MaxTry for flashing\r\n");
        ASSERT_NO_FATAL_FAILURE(Open());
        // Connect is the one number the run needs changed.
        RunCheckedAndFailing(line, hex);
        CloseAndEnd();
        // Line ends show which lines were written anew: the two names and the connect timeout now
        // end in LF, while the reply timeout and the tries keep their CRLF.
        EXPECT_EQ(dir.Read("TorviFl.ini"), hex + "\n" + line.Path() +
                                               "\n0 \t\t#Timeout Connect\n"
                                               "-1 \t\t#Timeout Flash ('t')\r\n"
                                               "99999 \t\t#MaxTry for flashing\r\n");
    }
    {
        SCOPED_TRACE("a comment of another form on a line not edited");
        dir.Write("TorviFl.ini", "/opt/fw/old.hex\n/dev/ttyUSB3\n3 \t\t#Timeout Connect\n"
                                 "0 \t\t#Timeout Flash\n4 \t\t#MaxTry\n");
        ASSERT_NO_FATAL_FAILURE(Open());
        tries->setValue(5);
        RunCheckedAndFailing(line, hex);
        CloseAndEnd();
        // Tries went from 4 to 5, so its line is written anew and its comment grows to "#MaxTry
        // for flashing"; the unedited reply line keeps the short "#Timeout Flash".
        EXPECT_EQ(dir.Read("TorviFl.ini"), hex + "\n" + line.Path() +
                                               "\n0 \t\t#Timeout Connect\n"
                                               "0 \t\t#Timeout Flash\n"
                                               "5 \t\t#MaxTry for flashing\n");
    }
    {
        SCOPED_TRACE("a HEX path in no valid encoding, not edited");
        // The single byte FC is no valid UTF-8, so this name does not survive a conversion to
        // QString and back.
        std::string latin1 = dir.Write("gr\xFCn.hex", IntelHex(Firmware(16)));
        dir.Write("TorviFl.ini", SettingsText(latin1, "/dev/ttyUSB3", 3, 2, 4));
        ASSERT_NO_FATAL_FAILURE(Open());
        // The fields are set one by one because RunCheckedAndFailing() would also set the HEX
        // field, and this case depends on that field not being edited.
        device->setEditText(QString::fromStdString(line.Path()));
        connectTimeout->setValue(0);
        FlashAndWait();
        EXPECT_EQ(Status(), "Connect to TORVI failed !") << "the file was found by its bytes";
        CloseAndEnd();
        EXPECT_EQ(dir.Read("TorviFl.ini"), SettingsText(latin1, line.Path(), 0, 2, 4));
    }
}

// One value changed in the form, by a run that checked it: its line is
// written anew, and each of the other four lines as it was read, its
// comment and line end included.
TEST_F(FlashWindowSettings, ChangingOneValueLeavesEveryOtherLineAsItWasRead)
{
    SimLine line;
    // A second emulator, since the changed device must open as well; otherwise the run would not
    // check its settings and nothing would be written.
    SimLine otherLine;
    ASSERT_TRUE(line.Opened());
    ASSERT_TRUE(otherLine.Opened());
    std::string hex = dir.Write("a.hex", IntelHex(Firmware(16)));
    std::string otherHex = dir.Write("b.hex", IntelHex(Firmware(16)));
    // Connect 0: every run fails at once, after it has checked the settings;
    // the run that changes it to 1 flashes.
    const std::string read[] = {hex + "\r\n", line.Path() + "\n",
                                "0 \t\t#Timeout Connect, as shipped\n", "5 \t\t#Timeout Flash\r\n",
                                "3\t# MaxTry\n"};
    struct Change {
        const char* what;
        // The lambdas reach the widgets through the fixture and read the pointers only when
        // called, so this table can be built before a window is open. `written`, in contrast, is
        // computed at once.
        std::function<void()> edit;
        std::string written;
    };
    const Change changes[] = {
        {"the HEX file", [&] { hexFile->setText(QString::fromStdString(otherHex)); },
         otherHex + "\n"},
        {"the device", [&] { device->setEditText(QString::fromStdString(otherLine.Path())); },
         otherLine.Path() + "\n"},
        {"the connect timeout", [&] { connectTimeout->setValue(1); }, "1 \t\t#Timeout Connect\n"},
        {"the reply timeout", [&] { replyTimeout->setValue(4); }, "4 \t\t#Timeout Flash ('t')\n"},
        {"the tries", [&] { tries->setValue(2); }, "2 \t\t#MaxTry for flashing\n"},
    };
    // The index serves both arrays: entry n of `changes` edits line n of `read`, so the two must
    // keep the same order.
    for (size_t changed = 0; changed < std::size(changes); ++changed) {
        SCOPED_TRACE(changes[changed].what);
        std::string file;
        for (const std::string& text : read)
            file += text;
        // The whole file is put back in each pass, so that the edit of the pass before does not
        // count as read.
        dir.Write("TorviFl.ini", file);
        ASSERT_NO_FATAL_FAILURE(Open());
        changes[changed].edit();
        FlashAndWait();
        // Asked before CloseAndEnd(), which ends the flasher that holds the answer.
        EXPECT_TRUE(flasher->ParametersChecked()) << Status();
        CloseAndEnd();

        std::string expected;
        for (size_t number = 0; number < std::size(read); ++number)
            expected += number == changed ? changes[changed].written : read[number];
        EXPECT_EQ(dir.Read("TorviFl.ini"), expected);
    }
}

}  // namespace
