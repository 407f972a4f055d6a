// The window of one flasher, shown on the offscreen platform, with its
// settings file and the application's own settings in a temporary
// directory and its widgets at hand.
#ifndef TORVI_TEST_WINDOW_TEST_H
#define TORVI_TEST_WINDOW_TEST_H

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QString>
#include <QStringList>
#include <QtTest/QTest>

#include <memory>
#include <string>

#include "ProgramOutput.h"
#include "TempDir.h"
#include "gui/FlashForm.h"
#include "gui/FlashWindow.h"
#include "gui/QtTorvi.h"
#include "gui/StatusLine.h"

// Longer than any run of the tests may take on a busy machine.
constexpr int RUN_WAIT_MS = 240000;

class WindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir.File("config")));
    }

    // Makes the flasher and its window, which reads the settings file if the
    // test wrote one.
    void Open()
    {
        flasher = std::make_unique<CQtTorvi>();
        window = std::make_unique<FlashWindow>(*flasher, QString::fromStdString(SettingsFile()));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(Find(device, "device") && Find(scan, "scan") && Find(hexFile, "hexFile") &&
                    Find(browse, "browse") && Find(connectTimeout, "connectTimeout") &&
                    Find(replyTimeout, "replyTimeout") && Find(tries, "tries") &&
                    Find(flash, "flash") && Find(cancel, "cancel") && Find(outcome, "outcome") &&
                    Find(progress, "progress") && Find(log, "log") && Find(form, "form"));
    }

    // Ends the window and then the flasher, which writes the settings file.
    void End()
    {
        window.reset();
        flasher.reset();
    }

    std::string SettingsFile() const { return dir.File("TorviFl.ini"); }

    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

    // Clicks Flash and, when that started a run, lets the window's event
    // loop go on until the run has ended and what it posted at its end has
    // been taken.
    void FlashAndWait()
    {
        QSignalSpy finished(window.get(), &FlashWindow::RunFinished);
        Click(flash);
        if (finished.isEmpty() && window->Running()) {
            EXPECT_TRUE(finished.wait(RUN_WAIT_MS)) << "the run did not end";
        }
        QCoreApplication::processEvents();
    }

    QStringList DeviceList() const
    {
        QStringList items;
        for (int i = 0; i < device->count(); ++i)
            items << device->itemText(i);
        return items;
    }

    // What the list shows for each device: its path, and for a stable name
    // the device it points to, and why it cannot be opened.
    QStringList DeviceLabels() const
    {
        QStringList labels;
        for (int i = 0; i < device->count(); ++i)
            labels << device->itemData(i, Qt::ToolTipRole).toString();
        return labels;
    }

    std::string Status() const { return window->statusBar()->currentMessage().toStdString(); }
    // The status after a run on a device that is not there: the headline and
    // the port's reason.
    static std::string MissingDeviceStatus(const std::string& path)
    {
        std::string reason = NoSuchDeviceReason();
        reason.pop_back();
        return "Can't initialise " + path + " ! \u2014 " + reason;
    }
    std::string Log() const { return log->toPlainText().toStdString(); }
    std::string Outcome() const { return outcome->text().toStdString(); }
    std::string Title() const { return window->windowTitle().toStdString(); }

    // The colour that the log shows `text` in, at its first place.
    QColor LogColourOf(const QString& text) const
    {
        QTextCursor found = log->document()->find(text);
        EXPECT_FALSE(found.isNull()) << text.toStdString();
        return found.charFormat().foreground().color();
    }

    TempDir dir;
    std::unique_ptr<CQtTorvi> flasher;
    std::unique_ptr<FlashWindow> window;
    QComboBox* device = nullptr;
    QPushButton* scan = nullptr;
    QLineEdit* hexFile = nullptr;
    QPushButton* browse = nullptr;
    QSpinBox* connectTimeout = nullptr;
    QSpinBox* replyTimeout = nullptr;
    QSpinBox* tries = nullptr;
    QPushButton* flash = nullptr;
    QPushButton* cancel = nullptr;
    QLabel* outcome = nullptr;
    QProgressBar* progress = nullptr;
    QPlainTextEdit* log = nullptr;
    FlashForm* form = nullptr;

private:
    template <class Widget> bool Find(Widget*& widget, const char* name)
    {
        widget = window->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget != nullptr;
    }
};

inline bool Reddish(const QColor& colour)
{
    return colour.red() >= 150 && colour.green() < 80 && colour.blue() < 80;
}

inline bool Greenish(const QColor& colour)
{
    return colour.green() >= 100 && colour.red() < 80 && colour.blue() < 80;
}

#endif
