// Station runs from the station view against torvi-sim emulators: several
// devices with one failing, a watched folder, and Cancel.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QComboBox>

#include "HexDecode.h"
#include "HexWriter.h"
#include "NetworkServers.h"
#include "Process.h"
#include "StationRun.h"
#include "StationTest.h"
#include "gui/ElidedLabel.h"

namespace {

// The pages of a run that flashes, and of a run of slow devices that is
// cancelled long before they would have flashed.
constexpr unsigned PAGES = 3;
constexpr unsigned FRAMES = PAGES + 1;
constexpr unsigned SLOW_PAGES = 6;
constexpr unsigned SLOW_FRAMES = SLOW_PAGES + 1;

bool Holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class StationViewRun : public StationTest {
protected:
    // Starts a run of slow devices (each reply 1.5 s late), one behind each
    // stable name, and waits until every one is in its transfer.
    std::vector<std::string> StartSlowRun(const std::vector<const char*>& names)
    {
        std::string hex = dir.Write("six.hex", PagesHex(SLOW_PAGES));
        std::vector<std::string> links;
        for (const char* name : names)
            links.push_back(AddEmulator(name, {"--late", "1500"}));
        Open();
        if (HasFatalFailure())
            return {};
        hexFile->setText(QString::fromStdString(hex));
        connectTimeout->setValue(5);
        replyTimeout->setValue(5);
        for (const std::string& link : links)
            Tick(link);
        Start();
        bool transferring = QTest::qWaitFor(
            [&] {
                for (const std::string& link : links)
                    if (RowOf(link) < 0 || Cell(RowOf(link), StationTable::PAGE).empty())
                        return false;
                return true;
            },
            STATION_RUN_MS);
        EXPECT_TRUE(transferring) << "every device is in its transfer";
        return transferring ? links : std::vector<std::string>();
    }
};

// Three devices, the third refusing every frame of page 0: each gets its
// row and its outcome; the flashed ones hold srec_cat's decode of the file,
// and the production log holds one record per device. A failure shows the
// head of its reason, the tooltip the whole.
TEST_F(StationViewRun, ThreeDevicesOneFailingEachWithItsRowAndOutcome)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    std::string hex = dir.Write("three.hex", PagesHex(PAGES));
    struct Device {
        const char* name;
        std::vector<std::string> emulator;
        bool flashed;
        std::string outcome;  // the start of it
        std::string marks;
    } devices[] = {
        {"usb-Board_A-if00", {"--image", dir.File("a.bin")}, true, "Flashed", "c 0  v 0  t 0"},
        {"usb-Board_B-if00",
         {"--chunks", "16", "--image", dir.File("b.bin")},
         true,
         "Flashed",
         "c 0  v 0  t 0"},
        {"usb-Board_C-if00",
         {"--fault", "0:1:er", "--fault", "0:2:er"},
         false,
         "Failed: ",
         "c 0  v 2  t 0"},
    };
    std::vector<std::string> links;
    for (const Device& device : devices)
        links.push_back(AddEmulator(device.name, device.emulator));
    ASSERT_NO_FATAL_FAILURE(Open());

    // The stable names come first, in their order.
    ASSERT_GE(list->count(), 3);
    for (size_t i = 0; i < links.size(); ++i)
        EXPECT_EQ(list->item(int(i))->data(Qt::UserRole).toString().toStdString(), links[i]);
    hexFile->setText(QString::fromStdString(hex));
    log->setText(QString::fromStdString(dir.File("production.log")));
    QuickTimings();
    for (const std::string& link : links)
        Tick(link);
    Start();
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_TRUE(cancel->isEnabled());
    ASSERT_TRUE(AwaitEnd());

    EXPECT_EQ(table->rowCount(), 3);
    std::string image = SrecCatDeviceImage(hex, FRAMES);
    ASSERT_EQ(image.size(), 9216u);
    for (size_t i = 0; i < links.size(); ++i) {
        const Device& device = devices[i];
        SCOPED_TRACE(device.name);
        int row = RowOf(links[i]);
        ASSERT_GE(row, 0);
        std::string outcome = Cell(row, StationTable::OUTCOME);
        EXPECT_EQ(outcome.rfind(device.outcome, 0), 0u) << outcome;
        // The cell shows the reason's head, the tooltip the whole; the
        // other cells' tooltips are their texts.
        std::string whole = CellTip(row, StationTable::OUTCOME);
        EXPECT_EQ(whole.rfind(outcome, 0), 0u) << whole;
        EXPECT_EQ(outcome.find("; "), std::string::npos) << outcome;
        for (int column : {StationTable::DEVICE, StationTable::PAGE, StationTable::ELAPSED})
            EXPECT_EQ(CellTip(row, column), Cell(row, column));
        EXPECT_TRUE(device.flashed ? ShownGreen(OutcomeColour(row)) : ShownRed(OutcomeColour(row)));
        EXPECT_EQ(Cell(row, StationTable::MARKS), device.marks);
        EXPECT_TRUE(Holds(Cell(row, StationTable::PAGE), " of ")) << Cell(row, StationTable::PAGE);
        EXPECT_TRUE(Holds(Cell(row, StationTable::ELAPSED), " s"));
        ASSERT_NE(Bar(row), nullptr);
        EXPECT_EQ(Bar(row)->maximum(), int(FRAMES));
        EXPECT_EQ(Bar(row)->value(), device.flashed ? int(FRAMES) : 0);
        if (device.flashed) {
            EXPECT_TRUE(emulators[i]->EndsAfterTheTransfer());
            EXPECT_TRUE(dir.Read(i == 0 ? "a.bin" : "b.bin") == image);
        } else {
            EXPECT_TRUE(Holds(outcome, "TORVI dead")) << outcome;
            EXPECT_EQ(whole.rfind(outcome + "; ", 0), 0u) << "the causes behind: " << whole;
        }
    }
    EXPECT_EQ(Summary(), "2 of 3 flashed, 1 failed");
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());

    std::vector<JsonObject> records = JsonLines(dir.Read("production.log"));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(ResultOf(records, links[0])["outcome"], "flashed");
    EXPECT_EQ(ResultOf(records, links[1])["outcome"], "flashed");
    EXPECT_EQ(ResultOf(records, links[2])["outcome"], "failed");
    EXPECT_EQ(ResultOf(records, links[2]).Number("v"), 2);
    EXPECT_EQ(ResultOf(records, links[0])["hex_sha256"], Sha256Sum(hex));
}

// Ports behind a serial server are typed by name beside the ticked ones:
// through ser2net, the named port is flashed as the ticked device is.
TEST_F(StationViewRun, ANetworkPortTypedByNameIsFlashed)
{
    if (Ser2netPath().empty() || !HaveSrecCat())
        GTEST_SKIP() << "ser2net or srec_cat is not installed";
    // One page: the port's name is the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    std::string ticked = AddEmulator("usb-Board_A-if00", {"--image", dir.File("a.bin")});
    Emulator behind({"--image", dir.File("net.bin")});
    Ser2net server("telnet(rfc2217),tcp", behind.Device(), "9600n81");
    ASSERT_TRUE(server.Listening());
    std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.Port());
    ASSERT_NO_FATAL_FAILURE(Open());
    QLineEdit* names = view->findChild<QLineEdit*>(QStringLiteral("stationNames"));
    ASSERT_NE(names, nullptr);
    hexFile->setText(QString::fromStdString(hex));
    QuickTimings();
    Tick(ticked);
    names->setText(QString::fromStdString(" " + name + " "));
    Start();
    ASSERT_TRUE(AwaitEnd());

    EXPECT_EQ(Summary(), "2 of 2 flashed");
    int row = RowOf(name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, StationTable::OUTCOME), "Flashed");
    EXPECT_TRUE(behind.EndsAfterTheTransfer());
    std::string image = SrecCatDeviceImage(hex, 2);
    EXPECT_TRUE(dir.Read("net.bin") == image);
    EXPECT_TRUE(dir.Read("a.bin") == image);
}

// A port ticked by its stable name and typed by its own is one device:
// the first name is flashed, the second refused as torvi-station refuses
// it, and no second worker opens the line.
TEST_F(StationViewRun, TwoNamesOfOnePortFlashItOnceAndRefuseTheSecond)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    // One page: the names are the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    std::string link = AddEmulator("usb-Board_A-if00", {"--image", dir.File("a.bin")});
    std::string target = emulators.back()->Device();
    ASSERT_NO_FATAL_FAILURE(Open());
    QLineEdit* names = view->findChild<QLineEdit*>(QStringLiteral("stationNames"));
    ASSERT_NE(names, nullptr);
    hexFile->setText(QString::fromStdString(hex));
    log->setText(QString::fromStdString(dir.File("production.log")));
    QuickTimings();
    Tick(link);
    names->setText(QString::fromStdString(target));
    Start();
    ASSERT_TRUE(AwaitEnd());

    EXPECT_EQ(Summary(), "1 of 2 flashed, 1 failed");
    EXPECT_EQ(Cell(RowOf(link), StationTable::OUTCOME), "Flashed");
    std::string refusal = link + " and " + target + " are the same device";
    int row = RowOf(target);
    ASSERT_GE(row, 0);
    EXPECT_EQ(Cell(row, StationTable::OUTCOME), "Failed: " + refusal);
    EXPECT_TRUE(ShownRed(OutcomeColour(row)));
    std::vector<JsonObject> records = JsonLines(dir.Read("production.log"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(ResultOf(records, target)["code"], "same-device");
    EXPECT_EQ(ResultOf(records, target)["reason"], refusal);
    EXPECT_EQ(ResultOf(records, target).Number("tries"), 0);
    EXPECT_EQ(ResultOf(records, link)["outcome"], "flashed");
    EXPECT_TRUE(emulators.back()->EndsAfterTheTransfer());
    EXPECT_TRUE(dir.Read("a.bin") == SrecCatDeviceImage(hex, 2));
}

// A device that appears in the watched folder gets its row and is flashed
// at once, as does the one there at the start; Cancel ends the watch.
TEST_F(StationViewRun, EachDeviceThatAppearsInTheWatchedFolderIsFlashed)
{
    if (!HaveSrecCat())
        GTEST_SKIP() << "srec_cat is not installed";
    // One page: the watch is the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    std::string watched = dir.File("watched");
    ASSERT_EQ(mkdir(watched.c_str(), 0755), 0);
    Emulator first({"--image", dir.File("first.bin")});
    ASSERT_EQ(symlink(first.Device().c_str(), (watched + "/first").c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(Open());
    hexFile->setText(QString::fromStdString(hex));
    QuickTimings();
    fromFolder->setChecked(true);
    watchFolder->setText(QString::fromStdString(watched));
    Start();

    auto finished = [this](const std::string& device) {
        return QTest::qWaitFor(
            [&] {
                int row = RowOf(device);
                return row >= 0 && Cell(row, StationTable::OUTCOME) == "Flashed";
            },
            STATION_RUN_MS);
    };
    EXPECT_TRUE(finished(watched + "/first"));
    EXPECT_TRUE(view->Running()) << "a watch goes on until cancelled";

    Emulator second({"--image", dir.File("second.bin")});
    ASSERT_EQ(symlink(second.Device().c_str(), (watched + "/second").c_str()), 0);
    EXPECT_TRUE(finished(watched + "/second"));
    EXPECT_EQ(table->rowCount(), 2);
    EXPECT_EQ(Summary(), "2 of 2 flashed");

    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(AwaitEnd());
    EXPECT_EQ(Summary(), "2 of 2 flashed");
    std::string image = SrecCatDeviceImage(hex, 2);
    EXPECT_TRUE(first.EndsAfterTheTransfer() && second.EndsAfterTheTransfer());
    EXPECT_TRUE(dir.Read("first.bin") == image);
    EXPECT_TRUE(dir.Read("second.bin") == image);
}

// Cancel ends every running flash: each row ends as cancelled, long
// before the slow devices would have flashed.
TEST_F(StationViewRun, CancelCancelsEveryRunningFlash)
{
    std::vector<std::string> links =
        StartSlowRun({"usb-Slow_A-if00", "usb-Slow_B-if00", "usb-Slow_C-if00"});
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(Summary(), "0 of 3 flashed, 3 running");

    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_FALSE(cancel->isEnabled());
    ASSERT_TRUE(AwaitEnd());
    for (const std::string& link : links) {
        int row = RowOf(link);
        EXPECT_EQ(Cell(row, StationTable::OUTCOME), "Cancelled") << link;
        EXPECT_FALSE(ShownGreen(OutcomeColour(row)));
        EXPECT_LT(Bar(row)->value(), int(SLOW_FRAMES));
    }
    EXPECT_EQ(Summary(), "0 of 3 flashed, 3 cancelled");
    EXPECT_TRUE(start->isEnabled());
}

// A view destroyed in the middle of a run, as a window that goes without
// asking destroys it, leaves no worker behind.
TEST_F(StationViewRun, ADestroyedViewLeavesNoWorkerBehind)
{
    std::vector<std::string> links = StartSlowRun({"usb-Slow_A-if00", "usb-Slow_B-if00"});
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(ForkedChildren().size(), links.size());

    owned.reset();

    EXPECT_TRUE(ForkedChildren().empty());
}

// What is not there to flash is said before any device is touched; a
// refusal wider than the view ends in an ellipsis, and the tooltip holds it
// whole.
TEST_F(StationViewRun, MissingInputIsRefusedBeforeAnyDeviceIsTouched)
{
    std::string hex = dir.Write("three.hex", ThreePageHex());
    std::string bad = dir.Write("bad.hex", ":10000000\n");
    std::string link = AddEmulator("usb-Board_A-if00", {"--image", dir.File("a.bin")});
    ASSERT_NO_FATAL_FAILURE(Open());
    struct Case {
        const char* name;
        std::string hex;
        bool tick;
        std::string log;
        std::string refusal;  // a part of it
        bool cut;             // wider than any view
    } cases[] = {
        {"no HEX file", "", true, "", "Name the HEX file", false},
        {"HEX file refused", bad, true, "", "The HEX file is refused: ", false},
        {"no device", hex, false, "", "Tick the devices", false},
        {"log in no folder", hex, true, dir.File("none/production.log"),
         "The production log " + dir.File("none/production.log") + " cannot be opened", false},
        {"log in a long-named folder", hex, true, dir.File(std::string(200, 'y') + "/p.log"),
         "cannot be opened", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        hexFile->setText(QString::fromStdString(test.hex));
        log->setText(QString::fromStdString(test.log));
        list->item(0)->setCheckState(test.tick ? Qt::Checked : Qt::Unchecked);
        Start();
        EXPECT_FALSE(view->Running());
        EXPECT_TRUE(Holds(Summary(), test.refusal)) << Summary();
        EXPECT_EQ(summary->toolTip(), summary->text());
        QString shown = static_cast<ElidedLabel*>(summary)->Shown();
        bool cut = shown.endsWith(QStringLiteral("\u2026"));
        EXPECT_TRUE(cut || !test.cut) << shown.toStdString();
        EXPECT_TRUE(summary->text().startsWith(cut ? shown.chopped(1) : shown));
        EXPECT_EQ(table->rowCount(), 0);
    }
    EXPECT_FALSE(dir.Exists("a.bin")) << "the device was not touched";
}

}  // namespace

// The boot check's fields go to every worker: the board whose application
// greets is flashed, the one whose application stays silent fails with
// its own outcome, and the log says what each was heard to write. The
// fields are kept with the station's other values and shown again.
TEST_F(StationViewRun, TheBootCheckFieldsReachEveryBoardAndAreKept)
{
    // One page: the boot check after it is the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    std::string greets = AddEmulator("usb-Board_A-if00", {"--greet", "TORVI app 1.0\n"});
    std::string silent = AddEmulator("usb-Board_B-if00", {"--keep-running"});
    ASSERT_NO_FATAL_FAILURE(Open());
    QLineEdit* expect = view->findChild<QLineEdit*>(QStringLiteral("stationBootExpect"));
    QSpinBox* wait = view->findChild<QSpinBox*>(QStringLiteral("stationBootWait"));
    QComboBox* baud = view->findChild<QComboBox*>(QStringLiteral("stationBootBaud"));
    ASSERT_TRUE(expect && wait && baud);
    EXPECT_EQ(wait->value(), 3);
    EXPECT_EQ(baud->currentData().toUInt(), 2400u);
    hexFile->setText(QString::fromStdString(hex));
    log->setText(QString::fromStdString(dir.File("production.log")));
    QuickTimings();
    expect->setText(QStringLiteral("TORVI app"));
    wait->setValue(1);
    Tick(greets);
    Tick(silent);
    Start();
    ASSERT_TRUE(AwaitEnd());

    EXPECT_EQ(Summary(), "1 of 2 flashed, 1 failed");
    int row = RowOf(silent);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(Holds(Cell(row, StationTable::OUTCOME), "TORVI not started"))
        << Cell(row, StationTable::OUTCOME);
    std::vector<JsonObject> records = JsonLines(dir.Read("production.log"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(ResultOf(records, greets)["boot"], "heard");
    EXPECT_EQ(ResultOf(records, greets)["boot_text"], "TORVI app 1.0\n");
    EXPECT_EQ(ResultOf(records, silent)["boot"], "not-heard");
    EXPECT_EQ(ResultOf(records, silent)["code"], "no-boot");

    owned.reset();
    ASSERT_NO_FATAL_FAILURE(Open());
    expect = view->findChild<QLineEdit*>(QStringLiteral("stationBootExpect"));
    wait = view->findChild<QSpinBox*>(QStringLiteral("stationBootWait"));
    ASSERT_TRUE(expect && wait);
    EXPECT_EQ(expect->text(), QStringLiteral("TORVI app"));
    EXPECT_EQ(wait->value(), 1);
}
