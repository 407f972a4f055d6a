// The station view on the offscreen platform against boot loader emulators
// (torvi-sim processes), with the application's settings in a temporary
// folder and the ports in a device folder of the test's own, whose
// serial/by-id links name the emulators' pseudo-terminals.
#ifndef TORVI_TEST_STATION_TEST_H
#define TORVI_TEST_STATION_TEST_H

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QString>
#include <QTableWidget>
#include <QtTest/QTest>

#include <memory>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "TempDir.h"
#include "gui/MainWindow.h"
#include "gui/StationTable.h"
#include "gui/StationView.h"

// Long enough for a busy machine, short enough that a failure comes soon.
constexpr int STATION_RUN_MS = 60000;

class StationTest : public testing::Test {
protected:
    void SetUp() override
    {
        // QSettings takes this path only for objects made after the call, so it has to be set
        // before any view exists. The setting is process-wide, and each test points it at its own
        // folder again.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(ConfigFolder()));
        devices = dir.File("dev");
        // mkdir makes one level at a time, so the parent folders come first.
        ASSERT_EQ(mkdir(devices.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((devices + "/serial").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(ByIdFolder().c_str(), 0755), 0);
    }

    std::string ConfigFolder() const { return dir.File("config"); }
    // QSettings forms this path from the organisation and application names, so it must follow
    // them if either changes.
    std::string SettingsPath() const { return ConfigFolder() + "/TORVI Flash/torviflash-gui.conf"; }
    std::string ByIdFolder() const { return devices + "/serial/by-id"; }

    // An emulator behind a stable name of the device folder.
    std::string AddEmulator(const std::string& name, std::vector<std::string> options)
    {
        // Kept in the order of the calls, so a test can find its emulator by index; each one lives
        // until the fixture is destroyed.
        emulators.emplace_back(new Emulator(options));
        std::string link = ByIdFolder() + "/" + name;
        EXPECT_FALSE(emulators.back()->Device().empty());
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. symlink fails on a name that exists, so a test that uses a name again unlinks it
        // first.
        EXPECT_EQ(symlink(emulators.back()->Device().c_str(), link.c_str()), 0);
        return link;
    }

    // Makes the view, when the test has not put it into a window.
    void Open()
    {
        owned = std::make_unique<StationView>(QString::fromStdString(devices));
        owned->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(owned.get()));
        Find(owned.get());
    }

    void Find(QWidget* in)
    {
        // findChild looks at descendants and not at the widget itself, so a view opened on its own
        // is reached through the cast.
        view = in->findChild<StationView*>() ? in->findChild<StationView*>()
                                             : qobject_cast<StationView*>(in);
        ASSERT_NE(view, nullptr);
        // The chain stops at the first widget that is missing, and the pointers after it keep
        // their former values.
        ASSERT_TRUE(Take(hexFile, "stationHexFile") && Take(list, "stationDevices") &&
                    Take(fromFolder, "stationFromFolder") &&
                    Take(watchFolder, "stationWatchFolder") && Take(log, "stationLog") &&
                    Take(connectTimeout, "stationConnectTimeout") &&
                    Take(replyTimeout, "stationReplyTimeout") && Take(tries, "stationTries") &&
                    Take(start, "stationStart") && Take(cancel, "stationCancel") &&
                    Take(scan, "stationScan") && Take(table, "stationTable") &&
                    Take(summary, "stationSummary"));
    }

    // Short timings: a device that refuses its frames fails soon.
    void QuickTimings()
    {
        connectTimeout->setValue(5);
        replyTimeout->setValue(2);
        // The test with a failing device relies on this number: its emulator faults two frames and
        // the marks must read "v 2".
        tries->setValue(2);
    }

    // Sets the opened view to flash a good HEX file into a device typed by
    // name, with `storeUrl` as its store (one that never answers, say).
    void FillWithStore(const std::string& hex, const std::string& storeUrl)
    {
        auto* names = view->findChild<QLineEdit*>(QStringLiteral("stationNames"));
        auto* store = view->findChild<QLineEdit*>(QStringLiteral("stationStore"));
        ASSERT_TRUE(names && store);
        hexFile->setText(QString::fromStdString(hex));
        names->setText(QString::fromStdString(dir.File("ttyNone")));
        store->setText(QString::fromStdString(storeUrl));
    }

    void Rescan() { QTest::mouseClick(scan, Qt::LeftButton); }

    void Tick(const std::string& device)
    {
        // Compares the path stored with the item, not its label. A path that is not listed ticks
        // nothing and reports nothing.
        for (int row = 0; row < list->count(); ++row)
            if (list->item(row)->data(Qt::UserRole).toString().toStdString() == device)
                list->item(row)->setCheckState(Qt::Checked);
    }

    // Clicks Start and lets the event loop go on until the start, which runs
    // on a thread of its own, has ended: refused, or the run under way.
    void Start()
    {
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([this] { return !view->Starting(); }, STATION_RUN_MS))
            << "the start did not end";
    }

    // Clicks the one-device view's Flash in `window` and lets the event loop
    // go on until that run has ended and what it posted has been taken.
    static bool FlashOneDevice(MainWindow& window, QPushButton* flash)
    {
        // Set up before the click, so that a run that ends within the click is still counted;
        // wait() sees only signals that come after it is called.
        QSignalSpy finished(&window, &MainWindow::RunFinished);
        QTest::mouseClick(flash, Qt::LeftButton);
        bool ended = !finished.isEmpty() || finished.wait(STATION_RUN_MS);
        QCoreApplication::processEvents();
        return ended;
    }

    bool AwaitEnd()
    {
        // Also true at once when no run was started, so a test must check the outcome as well.
        return QTest::qWaitFor([this] { return !view->Running(); }, STATION_RUN_MS);
    }

    int RowOf(const std::string& device) const
    {
        // Compares only the start of the cell, which may hold more than the path. With one path a
        // prefix of another, such as "/w/first" and "/w/first2", the first matching row is
        // returned.
        for (int row = 0; row < table->rowCount(); ++row)
            if (Cell(row, StationTable::DEVICE).rfind(device, 0) == 0)
                return row;
        return -1;
    }

    std::string Cell(int row, int column) const
    {
        // A cell that has no item yet reads as empty, so tests can poll it while the table fills.
        QTableWidgetItem* item = table->item(row, column);
        return item ? item->text().toStdString() : std::string();
    }

    std::string CellTip(int row, int column) const
    {
        QTableWidgetItem* item = table->item(row, column);
        return item ? item->toolTip().toStdString() : std::string();
    }

    QColor OutcomeColour(int row) const
    {
        // Needs a row whose outcome cell is already set; check the row from RowOf first.
        return table->item(row, StationTable::OUTCOME)->foreground().color();
    }

    QProgressBar* Bar(int row) const
    {
        return qobject_cast<QProgressBar*>(table->cellWidget(row, StationTable::PROGRESS));
    }

    std::string Summary() const { return summary->text().toStdString(); }

    // Members are destroyed in reverse order: the view goes first, then the emulators, then the
    // temporary folder they use.
    TempDir dir;
    std::string devices;
    std::vector<std::unique_ptr<Emulator>> emulators;
    // Stays null when the test's window owns the view.
    std::unique_ptr<StationView> owned;
    StationView* view = nullptr;
    QLineEdit* hexFile = nullptr;
    QListWidget* list = nullptr;
    QRadioButton* fromFolder = nullptr;
    QLineEdit* watchFolder = nullptr;
    QLineEdit* log = nullptr;
    QSpinBox* connectTimeout = nullptr;
    QSpinBox* replyTimeout = nullptr;
    QSpinBox* tries = nullptr;
    QPushButton* start = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* scan = nullptr;
    QTableWidget* table = nullptr;
    QLabel* summary = nullptr;

private:
    template <class Widget> bool Take(Widget*& widget, const char* name)
    {
        // Both the object name and the widget type must match.
        widget = view->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget != nullptr;
    }
};

// For example, (192, 0, 0) passes, while orange (255, 128, 0) fails on its green and the default
// black on its red.
inline bool ShownRed(const QColor& colour)
{
    return colour.red() >= 150 && colour.green() < 80 && colour.blue() < 80;
}

// For example, (0, 128, 0) passes, while grey (128, 128, 128) fails on its red and blue.
inline bool ShownGreen(const QColor& colour)
{
    return colour.green() >= 100 && colour.red() < 80 && colour.blue() < 80;
}

#endif
