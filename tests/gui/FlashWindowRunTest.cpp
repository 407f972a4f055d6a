// Whole runs from the window against the boot loader emulator: flashed,
// cancelled, cancelled too late, closed during the run, a device that cannot
// be opened and one that vanishes during the transfer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HexWriter.h"
#include "ModalAnswer.h"
#include "OutputCapture.h"
#include "ProgramOutput.h"
#include "SimLine.h"
#include "WindowTest.h"
#include "console/ANSITorvi.h"
#include "gui/ElidedLabel.h"

namespace {

// Short enough that a run with no answer ends soon, long enough that a busy
// machine still connects.
constexpr int CONNECT_SECONDS = 5;
// A reply never comes that late, so a page is never tried twice on a busy
// machine.
constexpr int REPLY_SECONDS = 10;
// For a run that waits out a reply that does not come: still far longer
// than the emulator in process takes to answer the frames that it answers.
constexpr int WAITED_OUT_REPLY_SECONDS = 1;
constexpr int POLL_MS = 20;
constexpr unsigned SILENT_TRIES = 3;

bool Holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Page 1 gets no reply in any try, so a run stays in its reply wait there.
torvisim::Options SilentPageOne()
{
    torvisim::Options options;
    for (unsigned attempt = 1; attempt <= SILENT_TRIES; ++attempt)
        options.faults.push_back({1, attempt, torvisim::Fault::Silent});
    return options;
}

// Calls `act` once, in the run, when the emulator has the frame of page 1:
// the run then waits for its reply.
class OnPageOneFrame {
public:
    OnPageOneFrame(SimLine& line, std::function<void()> act) : m_Line(line), m_Act(std::move(act))
    {
        QObject::connect(&m_Timer, &QTimer::timeout, [this] { Poll(); });
        m_Timer.start(POLL_MS);
    }

    bool acted = false;

private:
    void Poll()
    {
        if (acted || m_Line.Sim().CurrentReport().pageFrames < 2)
            return;
        acted = true;
        m_Act();
    }

    SimLine& m_Line;
    std::function<void()> m_Act;
    QTimer m_Timer;
};

// What the emulator saw, once it has taken in everything the run wrote.
torvisim::Report Settled(SimLine& line)
{
    std::string path = line.Path();
    if (!Serial.Open(const_cast<char*>(path.c_str()))) {
        ADD_FAILURE() << "the emulator's line did not open again";
        return line.Sim().CurrentReport();
    }
    torvisim::Report report = line.Settled();
    Serial.Close();
    return report;
}

// Whether any pixel of `image` has a colour that `tone` accepts.
bool HoldsColour(const QImage& image, bool (*tone)(const QColor&))
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (tone(image.pixelColor(x, y)))
                return true;
    return false;
}

class FlashWindowRun : public WindowTest {
protected:
    static QString Shown(QLabel* label) { return static_cast<ElidedLabel*>(label)->Shown(); }

    // The window, set to flash eight pages into `line`.
    void PrepareRun(SimLine& line)
    {
        ASSERT_TRUE(line.Opened());
        ASSERT_NO_FATAL_FAILURE(Open());
        device->setEditText(QString::fromStdString(line.Path()));
        hexFile->setText(QString::fromStdString(dir.Write("eight.hex", IntelHex(Firmware(512)))));
        connectTimeout->setValue(CONNECT_SECONDS);
        replyTimeout->setValue(REPLY_SECONDS);
    }

    void PrepareSilentPageOneRun(SimLine& line)
    {
        ASSERT_TRUE(line.Opened());
        ASSERT_NO_FATAL_FAILURE(Open());
        device->setEditText(QString::fromStdString(line.Path()));
        hexFile->setText(QString::fromStdString(dir.Write("eight.hex", IntelHex(Firmware(512)))));
        connectTimeout->setValue(CONNECT_SECONDS);
        // Were the request ignored, page 1 would take its three tries of five
        // seconds and end in "TIMEOUT !".
        replyTimeout->setValue(5);
        tries->setValue(int(SILENT_TRIES));
    }

    void ExpectCancelledWithoutEndFrame(SimLine& line)
    {
        EXPECT_TRUE(Holds(Log(), "Sending Page 001 of 008 --> Cancel !")) << Log();
        EXPECT_FALSE(Holds(Log(), "TIMEOUT !")) << Log();
        EXPECT_FALSE(flasher->m_Outcome == RunOutcome::Flashed);
        EXPECT_EQ(Outcome(), "Cancelled: not flashed");
        EXPECT_EQ(Status(), Outcome()) << "the status bar tells the outcome too";
        torvisim::Report report = Settled(line);
        EXPECT_EQ(report.endFrames, 0u);
        EXPECT_EQ(report.pageFrames, 2u) << "page 0 once, page 1 once";
    }
};

TEST_F(FlashWindowRun, TypedDeviceAndChosenFileAreFlashedAndTheOutcomeShown)
{
    SimLine line;
    ASSERT_TRUE(line.Opened());
    // One page: the typed device, the chosen file and the outcome are the point.
    std::vector<unsigned char> firmware = Firmware(64);
    std::string hex = dir.Write("firmware.hex", IntelHex(firmware));
    ASSERT_NO_FATAL_FAILURE(Open());
    connectTimeout->setValue(CONNECT_SECONDS);
    replyTimeout->setValue(REPLY_SECONDS);

    QString path = QString::fromStdString(line.Path());
    EXPECT_FALSE(DeviceList().contains(path)) << "a pseudo-terminal is no scanned name";
    device->lineEdit()->clear();
    QTest::keyClicks(device->lineEdit(), path);
    FileDialogAnswer chooser(QString::fromStdString(hex));
    Click(browse);
    ASSERT_TRUE(chooser.answered);
    EXPECT_TRUE(chooser.filters.join(' ').contains(QStringLiteral("*.hex")));
    EXPECT_EQ(hexFile->text().toStdString(), hex);

    // Flash, Cancel and the form, as each step of the progress found them.
    std::vector<std::array<bool, 3>> during;
    QObject::connect(progress, &QProgressBar::valueChanged, [&] {
        during.push_back({flash->isEnabled(), cancel->isEnabled(), scan->isEnabled()});
    });
    FlashAndWait();

    EXPECT_TRUE(flasher->m_Outcome == RunOutcome::Flashed);
    EXPECT_EQ(progress->value(), 100);
    EXPECT_EQ(Status(), "TORVI ready to start !");
    EXPECT_EQ(Outcome(), "Flashed: TORVI ready to start");
    EXPECT_TRUE(HoldsColour(outcome->grab().toImage(), Greenish)) << "the outcome in green";
    EXPECT_TRUE(Holds(Log(), "Open " + line.Path() + " --> OK !\n")) << Log();
    EXPECT_TRUE(Holds(Log(), "Sending Page 001 of 001 --> . flashed !\n")) << Log();
    EXPECT_TRUE(Holds(Log(), "\nTORVI ready to start !!")) << Log();
    EXPECT_TRUE(Greenish(LogColourOf(QStringLiteral("All Pages flashed !!"))));

    torvisim::Report report = line.AfterEndFrame();
    EXPECT_EQ(report.PagesReceived(), 2u);
    EXPECT_TRUE(report.received[0] && report.received[1]);
    EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), report.image.begin()));

    ASSERT_FALSE(during.empty());
    for (const std::array<bool, 3>& state : during)
        EXPECT_EQ(state, (std::array<bool, 3> {false, true, false}));
    EXPECT_TRUE(flash->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(scan->isEnabled());

    // The outcome's new text has posted a layout request; it is taken first.
    QCoreApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QStringLiteral(GUI_SCREENSHOT_PATH)));
}

// The boot check's fields decide the outcome: an application that greets
// at once, one that greets only after the end frame sent again, and one
// that never greets. The fields are kept for the next window.
TEST_F(FlashWindowRun, TheBootCheckDecidesWhetherTheBoardIsFlashed)
{
    const struct {
        const char* name;
        const char* greeting;
        unsigned lost;
        bool flashed;
        const char* outcome;
        const char* log;
    } cases[] = {
        {"greets at once", "TORVI app 1.0\n", 0, true, "Flashed: TORVI ready to start",
         "Boot check --> started !"},
        {"its first end frame lost", "TORVI app 1.0\n", 1, true, "Flashed: TORVI ready to start",
         "Boot check --> e started !"},
        {"never greets", "", 0, false, "Failed: the application was not heard to start",
         "Boot check --> e Not heard !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        torvisim::Options options;
        options.greeting = c.greeting;
        for (unsigned attempt = 1; attempt <= c.lost; ++attempt)
            options.faults.push_back(
                {torvisim::FaultRule::END_FRAME, attempt, torvisim::Fault::Silent});
        SimLine line(options);
        ASSERT_NO_FATAL_FAILURE(PrepareRun(line));
        // One page: the boot check after it is the point.
        hexFile->setText(QString::fromStdString(dir.Write("one.hex", IntelHex(Firmware(64)))));
        QLineEdit* expect = window->findChild<QLineEdit*>(QStringLiteral("BootExpect"));
        QSpinBox* wait = window->findChild<QSpinBox*>(QStringLiteral("BootWait"));
        ASSERT_TRUE(expect && wait);
        expect->setText(QStringLiteral("TORVI app"));
        wait->setValue(1);

        FlashAndWait();

        EXPECT_EQ(flasher->m_Outcome == RunOutcome::Flashed, c.flashed);
        EXPECT_EQ(Outcome().rfind(c.outcome, 0), 0u) << Outcome();
        EXPECT_TRUE(Holds(Log(), c.log)) << Log();
        torvisim::Report report = Settled(line);
        EXPECT_EQ(report.endFrames, 1u + c.lost);
        EXPECT_EQ(report.refusedEndFrames, c.lost);
    }
    ASSERT_NO_FATAL_FAILURE(Open());
    QLineEdit* expect = window->findChild<QLineEdit*>(QStringLiteral("BootExpect"));
    ASSERT_NE(expect, nullptr);
    EXPECT_EQ(expect->text(), QStringLiteral("TORVI app"));
}

TEST_F(FlashWindowRun, CancelDuringTheReplyWaitEndsTheRunWithoutEndFrame)
{
    SimLine line(SilentPageOne());
    ASSERT_NO_FATAL_FAILURE(PrepareSilentPageOneRun(line));
    OnPageOneFrame press(line, [this] { Click(cancel); });

    FlashAndWait();

    EXPECT_TRUE(press.acted);
    ExpectCancelledWithoutEndFrame(line);
    EXPECT_TRUE(flash->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(FlashWindowRun, ClosingDuringARunCancelsItAndClosesOnceItHasEnded)
{
    SimLine line(SilentPageOne());
    ASSERT_NO_FATAL_FAILURE(PrepareSilentPageOneRun(line));
    bool closedAtOnce = true;
    bool visibleMeanwhile = false;
    OnPageOneFrame closing(line, [&] {
        closedAtOnce = window->close();
        visibleMeanwhile = window->isVisible();
    });

    FlashAndWait();

    ASSERT_TRUE(closing.acted);
    EXPECT_FALSE(closedAtOnce);
    EXPECT_TRUE(visibleMeanwhile);
    EXPECT_FALSE(window->isVisible());
    ExpectCancelledWithoutEndFrame(line);
}

TEST_F(FlashWindowRun, DeviceThatCannotBeOpenedShowsTheCriticalBoxAndTheFailure)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    std::string missing = dir.File("no-such-device");
    device->setEditText(QString::fromStdString(missing));
    hexFile->setText(QString::fromStdString(dir.Write("a.hex", IntelHex(Firmware(16)))));
    MessageBoxPresser boxes;

    FlashAndWait();

    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title.toStdString(), "TORVI Flash");
    EXPECT_TRUE(boxes.seen[0].text.startsWith(QStringLiteral("Could not open ") +
                                              QString::fromStdString(missing)))
        << boxes.seen[0].text.toStdString();
    EXPECT_EQ(boxes.seen[0].buttons, QStringList {QStringLiteral("Quit")});
    // The cause, as the log shows it, without the line feed of the console.
    std::string reason = NoSuchDeviceReason();
    reason.pop_back();
    EXPECT_EQ(boxes.seen[0].informativeText.toStdString(), reason);
    // The status and the outcome carry the reason after their headline.
    EXPECT_EQ(Status(), "Can't initialise " + missing + " ! \u2014 " + reason);
    // The port's failure on a line of its own, above the open step's line,
    // below the dot of the run's start.
    std::string failure = "Could not open " + missing + " Already in use ?!?!";
    EXPECT_EQ(Log(), ".\n" + failure + " \u2014 " + reason + "\nOpen " + missing + " --> Failed !");
    EXPECT_TRUE(Reddish(LogColourOf(QString::fromStdString(failure))));
    EXPECT_TRUE(Reddish(LogColourOf(QStringLiteral("Failed !"))));
    EXPECT_EQ(Outcome(), "Failed: " + failure + " \u2014 " + reason);
    EXPECT_FALSE(flasher->m_Outcome == RunOutcome::Flashed);
    EXPECT_TRUE(flash->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
}

// Calls `then` once, when the log shows page 0 flashed. The run goes on in
// its worker meanwhile.
void OnPageZeroFlashed(CQtTorvi& flasher, std::function<void()> then)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(&flasher, &CQtTorvi::SuccessShown, &flasher,
                     [done, then](const QString& text) {
                         if (text != QStringLiteral(" flashed !") || *done)
                             return;
                         *done = true;
                         then();
                     });
}

// Cancel comes in the last try of page 1, after its last poll: the run ends
// as it would have without it, and says so. The first of its two tries is
// refused at once ("CK"); the last waits out its reply.
TEST_F(FlashWindowRun, CancelAfterTheRunsLastPollLeavesTheRunsOwnFailure)
{
    torvisim::Options options;
    options.faults = {{1, 1, torvisim::Fault::CK}, {1, 2, torvisim::Fault::Silent}};
    SimLine line(options);
    ASSERT_NO_FATAL_FAILURE(PrepareSilentPageOneRun(line));
    replyTimeout->setValue(WAITED_OUT_REPLY_SECONDS);
    const unsigned triesOfPageOne = 2;
    tries->setValue(int(triesOfPageOne));
    // Each try shows its progress after its reply or its reply wait, and its
    // letter after its pause; the pause of the last try is the run's last
    // wait.
    unsigned lettersOfPageOne = 0;
    bool pressed = false;
    QObject::connect(flasher.get(), &CQtTorvi::WarningShown, [&] { ++lettersOfPageOne; });
    QObject::connect(flasher.get(), &CQtTorvi::ProgressShown, [&] {
        if (!pressed && lettersOfPageOne == triesOfPageOne - 1) {
            pressed = true;
            Click(cancel);
        }
    });

    FlashAndWait();

    EXPECT_TRUE(pressed);
    EXPECT_TRUE(flasher->m_Cancel) << "the request came, and no poll took it";
    EXPECT_FALSE(Holds(Log(), "Cancel !")) << Log();
    EXPECT_TRUE(Holds(Log(), "Sending Page 001 of 008 --> .c.t\nTIMEOUT !")) << Log();
    // The page's reason: one of its two tries got no reply (the other "CK").
    const std::string why =
        " \u2014 The device did not answer page 1 in 1 of its 2 tries (no reply within the reply "
        "wait): it may have left its boot loader or lost power. Check the device and the cable; "
        "a device slower than the reply wait needs a longer one (line 4 of TorviFl.ini; "
        "torvi-station: --reply-timeout).";
    EXPECT_EQ(Status(), "TORVI dead ?!?! (Firmware damaged try again !)" + why);
    EXPECT_EQ(Outcome(), "Failed: TORVI dead --> FLASH damaged !!" + why);
}

// The device goes once page 0 is flashed: every try of page 1 fails to
// write. One box comes up; the log keeps the failure once, with its count.
// A line that is gone ends the run at once: one box, one line in the log.
TEST_F(FlashWindowRun, VanishedDeviceShowsOneBoxAndEndsTheRun)
{
    torvisim::Options vanishing;
    vanishing.vanishAfterPage = 0;
    SimLine line(vanishing);
    ASSERT_NO_FATAL_FAILURE(PrepareRun(line));
    tries->setValue(int(SILENT_TRIES));
    bool gone = false;
    OnPageZeroFlashed(*flasher, [&] { gone = line.WaitUntilEnded(std::chrono::seconds(10)); });
    MessageBoxPresser boxes;

    FlashAndWait();

    ASSERT_TRUE(gone) << "the emulator closed its line after page 0";
    std::string failure = "Can't write to " + line.Path();
    unsigned writeBoxes = 0;
    for (const MessageBoxPresser::Seen& box : boxes.seen) {
        EXPECT_EQ(box.title.toStdString(), "TORVI Flash");
        EXPECT_EQ(box.buttons, QStringList {QStringLiteral("Quit")});
        writeBoxes += box.text.toStdString() == failure;
    }
    EXPECT_EQ(writeBoxes, 1u);
    for (size_t i = 0; i < boxes.seen.size(); ++i)
        for (size_t j = i + 1; j < boxes.seen.size(); ++j)
            EXPECT_NE(boxes.seen[i].text, boxes.seen[j].text) << "no box twice in a run";

    std::vector<std::string> failureLines;
    std::string text = Log();
    for (size_t at = 0; at <= text.size();) {
        size_t end = std::min(text.find('\n', at), text.size());
        std::string logLine = text.substr(at, end - at);
        if (logLine.compare(0, failure.size(), failure) == 0)
            failureLines.push_back(logLine);
        at = end + 1;
    }
    ASSERT_EQ(failureLines.size(), 1u) << text;
    EXPECT_EQ(failureLines[0].find("times)"), std::string::npos) << text;
    EXPECT_TRUE(Holds(text, "Sending Page 001 of 008 --> \nTIMEOUT !")) << text;
    // The port's reason for the line gone follows the flasher's headline.
    size_t reasonAt = failureLines[0].find(" \u2014 The device went away");
    ASSERT_NE(reasonAt, std::string::npos) << text;
    EXPECT_EQ(Outcome(),
              "Failed: TORVI dead --> FLASH damaged !!" + failureLines[0].substr(reasonAt));
}

// The flasher's reasons for a failed step come on lines of their own.
TEST_F(FlashWindowRun, ReasonsOfTheFlasherStandOnLinesOfTheirOwn)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    flasher->MessageText(const_cast<char*>("Bulding  RAM --> "));
    flasher->ErrorText(const_cast<char*>("Wrong file format !"));
    flasher->ReasonText(const_cast<char*>("the file has no end-of-file record"));
    flasher->MessageText(const_cast<char*>("next --> "));
    EXPECT_EQ(Log(), "Bulding  RAM --> Wrong file format !\n"
                     "  the file has no end-of-file record\n"
                     "next --> ");
}

// A HEX file that is no regular file (a FIFO that no one writes, or a device
// that never ends) ends the run at once instead of freezing the window.
TEST_F(FlashWindowRun, HexFileThatIsNoRegularFileEndsTheRunAtOnce)
{
    SimLine line;
    ASSERT_TRUE(line.Opened());
    std::string fifo = dir.File("firmware.hex");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& hex : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(hex);
        ASSERT_NO_FATAL_FAILURE(Open());
        device->setEditText(QString::fromStdString(line.Path()));
        hexFile->setText(QString::fromStdString(hex));

        FlashAndWait();

        EXPECT_FALSE(flasher->m_Outcome == RunOutcome::Flashed);
        EXPECT_TRUE(Holds(Log(), hex + " does not exist !")) << Log();
        EXPECT_TRUE(Holds(Log(), "not a regular file")) << Log();
        EXPECT_EQ(Outcome().rfind("Failed", 0), 0u) << Outcome();
        EXPECT_EQ(line.Sim().CurrentReport().connectRequests, 0u)
            << "nothing was written to the line";
    }
}

// The view calls of a run as the window's flasher made them, for the
// console's view to print.
class ViewCalls {
public:
    explicit ViewCalls(CQtTorvi& flasher)
    {
        Record(flasher, &CQtTorvi::MessageShown, &CTorvi::MessageText);
        Record(flasher, &CQtTorvi::SuccessShown, &CTorvi::SuccessText);
        Record(flasher, &CQtTorvi::WarningShown, &CTorvi::WarningText);
        Record(flasher, &CQtTorvi::ErrorShown, &CTorvi::ErrorText);
        QObject::connect(&flasher, &CQtTorvi::ProgressShown, [this](int percent) {
            m_Calls.push_back([percent](CTorvi& view) { view.Progress(unsigned(percent)); });
        });
    }

    // What the console program prints for them on its standard output.
    std::string AsTheConsolePrintsThem() const
    {
        CANSITorvi console;
        return StdoutOf([&] {
            for (const std::function<void(CTorvi&)>& call : m_Calls)
                call(console);
        });
    }

private:
    void Record(CQtTorvi& flasher, void (CQtTorvi::*signal)(const QString&),
                void (CTorvi::*text)(char*))
    {
        QObject::connect(&flasher, signal, [this, text](const QString& shown) {
            std::string bytes = shown.toLocal8Bit().toStdString();
            m_Calls.push_back([bytes, text](CTorvi& view) mutable { (view.*text)(&bytes[0]); });
        });
    }

    std::vector<std::function<void(CTorvi&)>> m_Calls;
};

// The log holds what the console prints for the same run: the dots of the
// progress (of the run's start, of each connect poll and of each try) and
// the letters of the tries that were not taken. The run tried again sends
// four pages, for the tries of page 1 and of page 3.
TEST_F(FlashWindowRun, TheLogShowsWhatTheConsolePrintsForTheSameRun)
{
    torvisim::Options retried;
    retried.faults = {
        {1, 1, torvisim::Fault::CK}, {1, 2, torvisim::Fault::ER}, {3, 1, torvisim::Fault::ER}};
    struct Case {
        const char* what;
        torvisim::Options options;
        unsigned pages;
        const char* pageOne;
    };
    const Case cases[] = {
        {"every page taken at once", {}, 1, "Sending Page 001 of 001 --> . flashed !\n"},
        {"pages tried again", retried, 4, "Sending Page 001 of 004 --> .c.v. flashed !\n"},
    };
    for (const Case& run : cases) {
        SCOPED_TRACE(run.what);
        std::string hex = dir.Write("firmware.hex", IntelHex(Firmware(run.pages * 64)));
        SimLine line(run.options);
        ASSERT_TRUE(line.Opened());
        ASSERT_NO_FATAL_FAILURE(Open());
        device->setEditText(QString::fromStdString(line.Path()));
        hexFile->setText(QString::fromStdString(hex));
        connectTimeout->setValue(CONNECT_SECONDS);
        replyTimeout->setValue(REPLY_SECONDS);
        tries->setValue(int(SILENT_TRIES));
        ViewCalls calls(*flasher);

        FlashAndWait();

        EXPECT_TRUE(flasher->m_Outcome == RunOutcome::Flashed);
        EXPECT_EQ(Log(), calls.AsTheConsolePrintsThem());
        EXPECT_EQ(Log().rfind(".\nOpen " + line.Path() + " --> OK !\n", 0), 0u) << Log();
        EXPECT_TRUE(Holds(Log(), "\nConnect to TORVI --> .")) << Log();
        EXPECT_TRUE(Holds(Log(), run.pageOne)) << Log();
        EXPECT_TRUE(Holds(Log(), "\nTORVI ready to start !!.")) << Log();
    }
}

// A device gone in the middle of the transfer brings up the port's box. It
// holds the run, not the window: Cancel can be pressed, and it answers the
// box; no other box comes up in the rest of the run.
TEST_F(FlashWindowRun, CancelAnswersThePortsBoxThatHoldsTheRun)
{
    torvisim::Options vanishing;
    vanishing.vanishAfterPage = 0;
    SimLine line(vanishing);
    ASSERT_NO_FATAL_FAILURE(PrepareRun(line));
    bool gone = false;
    OnPageZeroFlashed(*flasher, [&] { gone = line.WaitUntilEnded(std::chrono::seconds(10)); });
    struct {
        unsigned seen = 0;
        bool windowFree = false;
        bool cancelOffered = false;
        bool closedByCancel = false;
    } box;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            QMessageBox* shown = qobject_cast<QMessageBox*>(widget);
            if (!shown || !shown->isVisible())
                continue;
            // A box that Cancel left, or one after it, is closed here, so
            // that the run ends.
            if (box.seen++ > 0) {
                shown->done(0);
                continue;
            }
            box.windowFree = QApplication::activeModalWidget() == nullptr;
            box.cancelOffered = cancel->isEnabled();
            Click(cancel);
            box.closedByCancel = !shown->isVisible();
        }
    });
    watch.start(POLL_MS);

    FlashAndWait();

    ASSERT_TRUE(gone) << "the emulator closed its line after page 0";
    EXPECT_GE(box.seen, 1u);
    EXPECT_TRUE(box.windowFree) << "no box is modal to the window during a run";
    EXPECT_TRUE(box.cancelOffered);
    EXPECT_TRUE(box.closedByCancel);
    EXPECT_EQ(box.seen, 1u) << "one box: Cancel answered it, and none came after";
    EXPECT_TRUE(flasher->m_Cancel);
    EXPECT_FALSE(flasher->m_Outcome == RunOutcome::Flashed);
    EXPECT_TRUE(Holds(Log(), "Can't write to " + line.Path())) << Log();
    EXPECT_TRUE(flash->isEnabled());
}

// A failure text far wider than the window is cut in the outcome, and whole
// in its tooltip; the window keeps its width.
TEST_F(FlashWindowRun, LongFailureTextsLeaveTheWindowsWidthAlone)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    QCoreApplication::processEvents();
    const int width = window->width();
    std::string missing = dir.File(std::string(200, 'x'));
    device->setEditText(QString::fromStdString(missing));
    hexFile->setText(QString::fromStdString(dir.Write("a.hex", IntelHex(Firmware(16)))));
    {
        MessageBoxPresser boxes;
        FlashAndWait();
    }
    // The layouts take the new texts, from the outcome's row up to the
    // window, and the window whatever size that gives it.
    for (QWidget* widget = outcome; widget; widget = widget->parentWidget())
        if (widget->layout())
            widget->layout()->activate();
    QCoreApplication::processEvents();

    EXPECT_EQ(Outcome().rfind("Failed: Could not open " + missing, 0), 0u) << Outcome();
    EXPECT_EQ(outcome->toolTip(), outcome->text());
    // Both are shown cut with an ellipsis, the status bar as well.
    struct {
        const char* name;
        QString shown;
        QString whole;
        QString tip;
    } texts[] = {
        {"outcome", Shown(outcome), outcome->text(), outcome->toolTip()},
        {"status", window->statusBar()->Shown(), window->statusBar()->currentMessage(),
         window->statusBar()->toolTip()},
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text.name);
        EXPECT_TRUE(text.shown.endsWith(QStringLiteral("\u2026"))) << text.shown.toStdString();
        EXPECT_TRUE(text.whole.startsWith(text.shown.chopped(1))) << text.shown.toStdString();
        EXPECT_LT(text.shown.size(), text.whole.size());
        EXPECT_EQ(text.tip, text.whole);
    }
    EXPECT_EQ(window->width(), width);
    EXPECT_LE(window->minimumWidth(), width);
    EXPECT_LE(window->minimumSizeHint().width(), width);
}

}  // namespace

namespace {

// What the times next to the progress bar said at one moment, and how many
// pages the emulator had accepted by then.
struct TimesSample {
    double elapsed = 0;
    bool estimated = false;
    double left = 0;
    unsigned accepted = 0;
};

// On the wire time of the line, the run's times: elapsed time that only
// grows, no estimate of the time left before the device has accepted a
// page, then an estimate that shrinks towards the end, and at the end the
// elapsed time alone. Four pages: five frames, each some 0.6 s with its
// pause, the first estimate 2.5 s.
TEST_F(FlashWindowRun, TheTimesShowTheElapsedTimeAndAnEstimateOnceAPageIsDone)
{
    torvisim::Options wire;
    wire.wireTime = true;
    SimLine line(wire);
    ASSERT_NO_FATAL_FAILURE(PrepareRun(line));
    hexFile->setText(QString::fromStdString(dir.Write("four.hex", IntelHex(Firmware(256)))));
    QLabel* times = window->findChild<QLabel*>(QStringLiteral("times"));
    ASSERT_NE(times, nullptr);
    EXPECT_TRUE(times->text().isEmpty()) << "no times before a run";
    const QRegularExpression pattern(
        QStringLiteral("^(\\d+\\.\\d) s elapsed(, about (\\d+) s left)?$"));
    std::vector<TimesSample> samples;
    bool allRead = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!window->Running())
            return;
        // The emulator's count first: the window can only know less.
        unsigned accepted = line.Sim().CurrentReport().acceptedFrames;
        QRegularExpressionMatch match = pattern.match(times->text());
        if (!match.hasMatch()) {
            allRead = false;
            return;
        }
        TimesSample sample;
        sample.elapsed = match.captured(1).toDouble();
        sample.estimated = match.hasCaptured(3);
        sample.left = match.captured(3).toDouble();
        sample.accepted = accepted;
        samples.push_back(sample);
    });
    watch.start(POLL_MS);

    FlashAndWait();
    watch.stop();

    ASSERT_TRUE(flasher->m_Outcome == RunOutcome::Flashed) << Log();
    EXPECT_TRUE(allRead);
    ASSERT_FALSE(samples.empty());
    EXPECT_FALSE(samples.front().estimated) << "no estimate at the start";
    std::vector<double> estimates;
    for (size_t i = 0; i < samples.size(); ++i) {
        const TimesSample& sample = samples[i];
        if (i > 0) {
            EXPECT_GE(sample.elapsed, samples[i - 1].elapsed);
        }
        if (!sample.estimated)
            continue;
        EXPECT_GE(sample.accepted, 1u) << "an estimate before the first page was done";
        estimates.push_back(sample.left);
    }
    ASSERT_GE(estimates.size(), 2u) << "five frames of some 280 ms each on the wire";
    EXPECT_GT(estimates.front(), 0);
    EXPECT_LT(estimates.back(), estimates.front());
    QRegularExpressionMatch end = pattern.match(times->text());
    ASSERT_TRUE(end.hasMatch()) << times->text().toStdString();
    EXPECT_FALSE(end.hasCaptured(3)) << "no estimate after the run";
    EXPECT_GE(end.captured(1).toDouble(), samples.back().elapsed);
}

}  // namespace
