// The station view's serial numbers: the run store and serial fields of the
// form, each device's number in its own column and in its flash, and a
// place over code refused before any device is touched.
#include <gtest/gtest.h>

#include <QComboBox>

#include <set>
#include <string>
#include <vector>

#include "HexDecode.h"
#include "HexWriter.h"
#include "StationTest.h"
#include "store/SqliteConnection.h"

namespace {

// The number's place is in page 1.
constexpr unsigned PAGES = 2, FRAMES = PAGES + 1;
// 0x44 is 68, which is byte 4 of page 1 when a page is 64 bytes. A u16le number takes this byte
// and the next, 0x45.
constexpr unsigned SERIAL_AT = 0x44;

// Both bytes of the number's place are set to 0xFF, and the bytes around them keep the firmware's
// values. The refusal test relies on this: a place one byte lower, at 0x43, starts on firmware.
std::string PlaceholderHex()
{
    std::vector<unsigned char> bytes = Firmware(PAGES * 64);
    for (unsigned at = SERIAL_AT; at < SERIAL_AT + 2; ++at)
        bytes[at] = 0xFF;
    return IntelHex(bytes);
}

class StationViewSerial : public StationTest {
protected:
    // Needs the view that Open() makes. A failed ASSERT here leaves only this helper, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE to stop before a null field is used.
    void FindSerialFields()
    {
        store = view->findChild<QLineEdit*>(QStringLiteral("stationStore"));
        serialAt = view->findChild<QLineEdit*>(QStringLiteral("stationSerialAt"));
        format = view->findChild<QComboBox*>(QStringLiteral("stationSerialFormat"));
        series = view->findChild<QLineEdit*>(QStringLiteral("stationSerialSeries"));
        first = view->findChild<QLineEdit*>(QStringLiteral("stationSerialFirst"));
        last = view->findChild<QLineEdit*>(QStringLiteral("stationSerialLast"));
        ASSERT_TRUE(store && serialAt && format && series && first && last);
    }
    // Fills in a complete request, the store included, so a test that wants a field empty must
    // clear it after this call. Only the place varies; it is passed as text so that malformed
    // input can be typed too.
    void AskForNumbers(const std::string& at)
    {
        store->setText(QString::fromStdString(dir.File("line.db")));
        serialAt->setText(QString::fromStdString(at));
        format->setEditText(QStringLiteral("u16le"));
        series->setText(QStringLiteral("gui"));
        first->setText(QStringLiteral("500"));
        last->setText(QStringLiteral("599"));
    }
    // Children of the view, null until FindSerialFields() has run and dangling once the view is
    // destroyed.
    QLineEdit* store = nullptr;
    QLineEdit* serialAt = nullptr;
    QComboBox* format = nullptr;
    QLineEdit* series = nullptr;
    QLineEdit* first = nullptr;
    QLineEdit* last = nullptr;
};

TEST_F(StationViewSerial, EachDeviceGetsItsNumberInItsColumnAndItsFlash)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    std::string hex = dir.Write("fw.hex", PlaceholderHex());
    // The order matters: index 0 writes a.bin and index 1 b.bin, and the loop below pairs links,
    // emulators and image files by that index.
    std::vector<std::string> links = {
        AddEmulator("usb-A-if00", {"--image", dir.File("a.bin")}),
        AddEmulator("usb-B-if00", {"--image", dir.File("b.bin")}),
    };
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(FindSerialFields());
    hexFile->setText(QString::fromStdString(hex));
    AskForNumbers("0x44");
    QLineEdit* station = view->findChild<QLineEdit*>(QStringLiteral("stationName"));
    ASSERT_TRUE(station);
    station->setText(QStringLiteral("bench 2"));
    QuickTimings();
    // Tick() does nothing for a name that is not in the list, so the links must exist before
    // Open() fills it.
    for (const std::string& link : links)
        Tick(link);
    Start();
    ASSERT_TRUE(AwaitEnd());
    EXPECT_EQ(Summary(), "2 of 2 flashed");
    std::string decode = SrecCatDeviceImage(hex, FRAMES);
    std::set<std::string> shown;
    for (size_t i = 0; i < links.size(); ++i) {
        int row = RowOf(links[i]);
        ASSERT_GE(row, 0);
        std::string number = Cell(row, StationTable::SERIAL);
        // Either board may take 500, as the two are flashed side by side. The check also keeps
        // text that is no number from reaching std::stoul, which would throw.
        ASSERT_TRUE(number == "500" || number == "501") << number;
        // The insert fails on a number already seen, so two boards sharing 500 are caught here.
        EXPECT_TRUE(shown.insert(number).second) << number;
        unsigned value = unsigned(std::stoul(number));
        std::string expected = decode;
        // Low byte first: 500 is 0x01F4, so 0xF4 is expected at 0x44 and 0x01 at 0x45. The rest of
        // the image must equal srec_cat's decode.
        expected[SERIAL_AT] = char(value & 0xFF);
        expected[SERIAL_AT + 1] = char(value >> 8);
        ASSERT_TRUE(emulators[i]->EndsAfterTheTransfer());
        EXPECT_TRUE(dir.Read(i == 0 ? "a.bin" : "b.bin") == expected) << number;
    }
    CSqliteConnection connection;
    ASSERT_TRUE(connection.Open(dir.File("line.db").c_str()));
    std::vector<SqlRow> rows;
    // Sorting by serial makes the rows independent of which board finished first.
    ASSERT_TRUE(connection.Run("SELECT serial, station FROM torvi_runs WHERE outcome = 'flashed'"
                               " ORDER BY serial",
                               {}, &rows));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (SqlRow {"500", "bench 2"}));
    EXPECT_EQ(rows[1], (SqlRow {"501", "bench 2"}));
    rows.clear();
    ASSERT_TRUE(connection.Run("SELECT serial_format, serial_at FROM torvi_series", {}, &rows));
    // The place typed as 0x44 is stored as decimal 68, and both boards share one series row.
    EXPECT_EQ(rows, std::vector<SqlRow> {(SqlRow {"u16le", "68"})});
    // The fields are kept for the next start.
    QSettings settings(QString::fromStdString(SettingsPath()), QSettings::NativeFormat);
    // Unlike the store, the settings keep the place as it was typed.
    EXPECT_EQ(settings.value(QStringLiteral("station/serialAt")).toString(),
              QStringLiteral("0x44"));
    EXPECT_EQ(settings.value(QStringLiteral("station/serialFormat")).toString(),
              QStringLiteral("u16le"));
    EXPECT_EQ(settings.value(QStringLiteral("station/stationName")).toString(),
              QStringLiteral("bench 2"));
}

TEST_F(StationViewSerial, APlaceOverCodeIsRefusedBeforeAnyDevice)
{
    std::string hex = dir.Write("fw.hex", PlaceholderHex());
    std::string link = AddEmulator("usb-A-if00", {});
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(FindSerialFields());
    hexFile->setText(QString::fromStdString(hex));
    Tick(link);
    // At 0x43 the number would cover a firmware byte; 0x100 is 256, beyond the file's 128 bytes;
    // 0x44x does not parse as a number.
    struct Case {
        std::string at;
        const char* why;
    } const cases[] = {
        {"0x43", "The serial number's place is refused: the HEX file holds 0x"},
        {"0x100", "lie outside the pages that the HEX file sends"},
        {"0x44x", "is none in the image"},
    };
    for (const Case& refused : cases) {
        AskForNumbers(refused.at);
        Start();
        EXPECT_FALSE(view->Running());
        EXPECT_EQ(table->rowCount(), 0);
        EXPECT_NE(Summary().find(refused.why), std::string::npos) << Summary();
    }
    // The place is a good one again, so the missing store is the one thing left to refuse.
    AskForNumbers("0x44");
    store->clear();
    Start();
    EXPECT_FALSE(view->Running());
    EXPECT_NE(Summary().find("need a run store"), std::string::npos) << Summary();
}

}  // namespace

// The store's work runs beside the window's loop: while another program
// holds the store's write lock and the flashed board's record waits for
// it, the window takes Cancel, and the record's wait gives up at once,
// saying so, rather than running to the store's own bound.
TEST_F(StationViewSerial, CancelIsTakenWhileTheStoreIsHeld)
{
    std::string hex = dir.Write("fw.hex", PlaceholderHex());
    // Late replies stretch the transfer, leaving time to take the store's lock before the board is
    // flashed.
    std::string link = AddEmulator("usb-A-if00", {"--late", "300"});
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(FindSerialFields());
    hexFile->setText(QString::fromStdString(hex));
    AskForNumbers("0x44");
    QuickTimings();
    Tick(link);
    Start();
    // A filled serial cell shows that the number has been handed out. Locking the store earlier
    // could hold up that step instead of the record.
    ASSERT_TRUE(QTest::qWaitFor(
        [this, &link] {
            int row = RowOf(link);
            return row >= 0 && !Cell(row, StationTable::SERIAL).empty();
        },
        STATION_RUN_MS));
    CSqliteConnection holder;
    ASSERT_TRUE(holder.Open(dir.File("line.db").c_str())) << holder.Why();
    ASSERT_TRUE(holder.Begin()) << holder.Why();
    ASSERT_TRUE(emulators[0]->EndsAfterTheTransfer());
    EXPECT_TRUE(view->Running()) << "its record waits for the store";
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(AwaitEnd());
    // The lock is released only after the run has ended, so the record cannot have been completed
    // because the store came free.
    holder.Abandon();
    int row = RowOf(link);
    ASSERT_GE(row, 0);
    // The tooltip is read because the cell shows only the head of a failure's reason.
    std::string outcome = CellTip(row, StationTable::OUTCOME);
    EXPECT_EQ(outcome.rfind("Failed: flashed, but its record in the store is not complete", 0), 0u)
        << outcome;
    EXPECT_NE(outcome.find("the station was stopped while it waited for the store"),
              std::string::npos)
        << outcome;
}
