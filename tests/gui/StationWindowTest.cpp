// The station view in the program's window: its settings go to the
// application's settings and never to TorviFl.ini, closing during a run
// asks first (closing during a start abandons it), and the two views do
// not flash at once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>

#include <memory>
#include <string>

#include "HexWriter.h"
#include "NetworkServers.h"
#include "Process.h"
#include "StationTest.h"
#include "gui/FlashWindow.h"
#include "gui/MainWindow.h"
#include "gui/QtTorvi.h"
#include "gui/StationStart.h"

namespace {

const std::string TORVI_SETTINGS = "three.hex \t\t#Hex File\n"
                                   "/dev/ttyUSB3 \t\t#Interface\n"
                                   "7 \t\t#Timeout Connect\n"
                                   "2 \t\t#Timeout Flash\n"
                                   "4 \t\t#Max Try\n";

// Answers each question box with `answer`, and notes its text.
class QuestionAnswer {
public:
    explicit QuestionAnswer(QMessageBox::StandardButton answer) : m_Answer(answer)
    {
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { Poll(); });
        m_Timer.start(20);
    }

    void Answer(QMessageBox::StandardButton answer) { m_Answer = answer; }
    QStringList asked;

private:
    void Poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || !box->button(m_Answer))
            return;
        asked << box->text();
        box->button(m_Answer)->click();
    }

    QMessageBox::StandardButton m_Answer;
    QTimer m_Timer;
};

class StationWindow : public StationTest {
protected:
    void OpenWindow()
    {
        flasher = std::make_unique<CQtTorvi>();
        window = std::make_unique<MainWindow>(*flasher, QString::fromStdString(IniFile()),
                                              QString::fromStdString(devices));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->ShowStation();
        ASSERT_NO_FATAL_FAILURE(Find(window.get()));
    }

    void EndWindow()
    {
        window.reset();
        flasher.reset();
    }

    std::string IniFile() const { return dir.File("TorviFl.ini"); }

    // The one-device tab's form, set to flash `hex` into `device`; its Flash
    // button and progress bar.
    void FillOneDevice(const std::string& device, const std::string& hex, QPushButton*& flash,
                       QProgressBar*& progress)
    {
        auto* port = window->findChild<QComboBox*>(QStringLiteral("device"));
        auto* file = window->findChild<QLineEdit*>(QStringLiteral("hexFile"));
        flash = window->findChild<QPushButton*>(QStringLiteral("flash"));
        progress = window->findChild<QProgressBar*>(QStringLiteral("progress"));
        ASSERT_TRUE(port && port->lineEdit() && file && flash && progress);
        port->lineEdit()->setText(QString::fromStdString(device));
        file->setText(QString::fromStdString(hex));
    }

    std::unique_ptr<CQtTorvi> flasher;
    std::unique_ptr<MainWindow> window;
};

struct timespec ModifiedAt(const std::string& path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return info.st_mtim;
}

// The station's values are kept where the application's settings are and
// shown again by the next view; TorviFl.ini stays as it was, byte for byte
// and untouched.
TEST_F(StationWindow, SettingsGoToTheApplicationsSettingsAndNeverToTorviFlIni)
{
    // One page: the settings are the point.
    std::string hex = dir.Write("one.hex", PagesHex(1));
    dir.Write("TorviFl.ini", TORVI_SETTINGS);
    struct timespec before = ModifiedAt(IniFile());
    std::string link = AddEmulator("usb-Board_A-if00", {});
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    hexFile->setText(QString::fromStdString(hex));
    log->setText(QString::fromStdString(dir.File("production.log")));
    connectTimeout->setValue(9);
    replyTimeout->setValue(3);
    tries->setValue(5);
    Tick(link);
    Start();
    ASSERT_TRUE(AwaitEnd());
    EXPECT_EQ(Summary(), "1 of 1 flashed");
    window->close();
    EndWindow();

    EXPECT_EQ(dir.Read("TorviFl.ini"), TORVI_SETTINGS);
    struct timespec after = ModifiedAt(IniFile());
    EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec);
    ASSERT_EQ(access(SettingsPath().c_str(), R_OK), 0) << SettingsPath();
    QSettings kept(QString::fromStdString(SettingsPath()), QSettings::IniFormat);
    EXPECT_EQ(kept.value("station/hexFile").toString().toStdString(), hex);
    EXPECT_EQ(kept.value("station/tries").toInt(), 5);
    EXPECT_EQ(kept.value("station/devices").toStringList(),
              QStringList {QString::fromStdString(link)});

    // A new view shows what was kept; the flashed board has gone, another
    // is plugged in under the same stable name.
    ASSERT_EQ(unlink(link.c_str()), 0);
    AddEmulator("usb-Board_A-if00", {});
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(hexFile->text().toStdString(), hex);
    EXPECT_EQ(log->text().toStdString(), dir.File("production.log"));
    EXPECT_EQ(connectTimeout->value(), 9);
    EXPECT_EQ(replyTimeout->value(), 3);
    EXPECT_EQ(tries->value(), 5);
    ASSERT_GE(list->count(), 1);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(dir.Read("TorviFl.ini"), TORVI_SETTINGS);
}

// Closing during a run asks first: No leaves the run and the window, Yes
// cancels every flash and closes the window once they have ended. The
// one-device view cannot start meanwhile.
TEST_F(StationWindow, ClosingDuringARunAsksFirst)
{
    std::string hex = dir.Write("three.hex", ThreePageHex());
    std::string link = AddEmulator("usb-Slow_A-if00", {"--late", "1500"});
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    hexFile->setText(QString::fromStdString(hex));
    replyTimeout->setValue(5);
    Tick(link);
    Start();
    ASSERT_TRUE(view->Running());
    auto* tabs = window->findChild<QTabWidget*>(QStringLiteral("views"));
    ASSERT_NE(tabs, nullptr);
    EXPECT_FALSE(tabs->isTabEnabled(tabs->indexOf(window->OneDevice())));

    QuestionAnswer answer(QMessageBox::No);
    window->close();
    ASSERT_EQ(answer.asked.size(), 1);
    EXPECT_TRUE(answer.asked[0].contains(QStringLiteral("Cancel every running flash")));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(view->Running());

    answer.Answer(QMessageBox::Yes);
    window->close();
    EXPECT_EQ(answer.asked.size(), 2);
    ASSERT_TRUE(AwaitEnd());
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, STATION_RUN_MS));
    EXPECT_EQ(Cell(RowOf(link), StationTable::OUTCOME), "Cancelled");
    EXPECT_TRUE(tabs->isTabEnabled(tabs->indexOf(window->OneDevice())));
    EXPECT_TRUE(ForkedChildren().empty()) << "the worker is gone";
}

// Closing the window while the station starts asks nothing, since no
// device has been touched: the start, waiting for a store that does not
// answer, is abandoned, and its thread ends on its own after the window.
TEST_F(StationWindow, ClosingDuringAStartAbandonsItWithoutAQuestion)
{
    SilentServer silent;
    ASSERT_GT(silent.Port(), 0u);
    std::string hex = dir.Write("three.hex", ThreePageHex());
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_NO_FATAL_FAILURE(
        FillWithStore(hex, "postgresql://torvi@127.0.0.1:" + std::to_string(silent.Port()) +
                               "/postgres?connect_timeout=2"));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(view->Starting());

    QuestionAnswer answer(QMessageBox::No);
    window->close();
    EXPECT_TRUE(answer.asked.isEmpty());
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(view->Starting());
    EndWindow();
    EXPECT_TRUE(
        QTest::qWaitFor([] { return StationStart::ThreadsUnderWay() == 0; }, STATION_RUN_MS));
}

// While the one-device view flashes, the station does not start: both would
// want the same ports.
TEST_F(StationWindow, TheStationDoesNotStartWhileTheOneDeviceViewFlashes)
{
    std::string hex = dir.Write("one.hex", PagesHex(1));
    Emulator single({});
    std::string link = AddEmulator("usb-Board_A-if00", {});
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    hexFile->setText(QString::fromStdString(hex));
    Tick(link);
    QPushButton* flash = nullptr;
    QProgressBar* progress = nullptr;
    ASSERT_NO_FATAL_FAILURE(FillOneDevice(single.Device(), hex, flash, progress));

    bool tried = false;
    bool startedMeanwhile = true;
    QObject::connect(progress, &QProgressBar::valueChanged, [&] {
        if (tried || !window->OneDevice()->Running())
            return;
        tried = true;
        Start();
        startedMeanwhile = view->Running();
    });
    EXPECT_TRUE(FlashOneDevice(*window, flash));
    EXPECT_TRUE(tried);
    EXPECT_FALSE(startedMeanwhile);
    EXPECT_TRUE(Summary().find("The one-device view is flashing") == 0) << Summary();
    EXPECT_EQ(table->rowCount(), 0);
    EXPECT_TRUE(single.EndsAfterTheTransfer());
}

// Closing the window during a one-device run cancels that run, as the
// one-device view does on its own, and the window closes once it has ended.
TEST_F(StationWindow, ClosingDuringAOneDeviceRunCancelsItAndClosesOnceItHasEnded)
{
    std::string hex = dir.Write("six.hex", PagesHex(6));
    Emulator single({});
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    QPushButton* flash = nullptr;
    QProgressBar* progress = nullptr;
    ASSERT_NO_FATAL_FAILURE(FillOneDevice(single.Device(), hex, flash, progress));

    bool closed = false;
    QObject::connect(progress, &QProgressBar::valueChanged, [&] {
        if (closed || !window->OneDevice()->Running())
            return;
        closed = true;
        window->close();
    });
    EXPECT_TRUE(FlashOneDevice(*window, flash));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(flasher->m_Outcome == RunOutcome::Cancelled);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, STATION_RUN_MS));
}

}  // namespace
