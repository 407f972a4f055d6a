// The pictures of the manual and the README, taken from the real window on
// the offscreen platform against torvi-sim emulators: the one-device view
// after a flash (gui.png) and the station view during a run of several
// devices (station.png). They go to TORVI_PICTURES_DIR when it is set
// (tools/screenshots.sh puts them into docs/), else into the build folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSpinBox>

#include <cstdlib>
#include <memory>
#include <string>

#include "HexWriter.h"
#include "StationTest.h"
#include "gui/MainWindow.h"
#include "gui/QtTorvi.h"

namespace {

// Both pictures are taken at this window size, so they match when shown together.
constexpr int PICTURE_WIDTH = 900;
constexpr int PICTURE_HEIGHT = 660;

std::string PicturesFolder()
{
    // A variable that is set but empty counts as not set and leads to the build folder.
    const char* chosen = getenv("TORVI_PICTURES_DIR");
    std::string folder = chosen && chosen[0] != '\0' ? chosen : PICTURES_PATH;
    // The result is ignored because the folder usually exists already. Only the last part of the
    // path is created; if a parent is missing, Save() returns false.
    mkdir(folder.c_str(), 0755);
    return folder;
}

class Pictures : public StationTest {
protected:
    void OpenWindow()
    {
        flasher = std::make_unique<CQtTorvi>();
        window =
            std::make_unique<MainWindow>(*flasher, QString::fromStdString(dir.File("TorviFl.ini")),
                                         QString::fromStdString(devices));
        window->resize(PICTURE_WIDTH, PICTURE_HEIGHT);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    bool Save(const char* name)
    {
        // Handles events still pending, so that the picture shows the latest state of the widgets.
        QCoreApplication::processEvents();
        std::string path = PicturesFolder() + "/" + name;
        // Qt picks the image format from the suffix of the name, here .png.
        return window->grab().save(QString::fromStdString(path));
    }

    std::unique_ptr<CQtTorvi> flasher;
    // Declared after the flasher and so destroyed before it: the window was given a reference to
    // the flasher.
    std::unique_ptr<MainWindow> window;
};

TEST_F(Pictures, OneDeviceViewAfterAFlash)
{
    std::string hex = dir.Write("firmware.hex", PagesHex(8));
    Emulator device({});
    ASSERT_FALSE(device.Device().empty());
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    auto* port = window->findChild<QComboBox*>(QStringLiteral("device"));
    auto* file = window->findChild<QLineEdit*>(QStringLiteral("hexFile"));
    auto* flash = window->findChild<QPushButton*>(QStringLiteral("flash"));
    // The order of the tests matters: lineEdit() is called only once the combo box is known to
    // exist, and is itself null when the box is not editable.
    ASSERT_TRUE(port && port->lineEdit() && file && flash);
    port->lineEdit()->setText(QString::fromStdString(device.Device()));
    file->setText(QString::fromStdString(hex));
    EXPECT_TRUE(FlashOneDevice(*window, flash));
    EXPECT_TRUE(device.EndsAfterTheTransfer());
    EXPECT_TRUE(Save("gui.png"));
}

// Two devices done (one flashed, one failed), two in their transfer.
TEST_F(Pictures, StationViewDuringARun)
{
    std::string hex = dir.Write("firmware.hex", PagesHex(8));
    // The first emulator runs undisturbed and the second gets faults that make it fail. The last
    // two are given --late, so that they are still transferring when the others are done.
    std::string links[] = {
        AddEmulator("usb-FTDI_FT232R_A10K3XQ1-if00-port0", {}),
        AddEmulator("usb-FTDI_FT232R_A10K3XQ2-if00-port0",
                    {"--fault", "0:1:er", "--fault", "0:2:er"}),
        AddEmulator("usb-FTDI_FT232R_A10K3XQ3-if00-port0", {"--late", "500"}),
        AddEmulator("usb-FTDI_FT232R_A10K3XQ4-if00-port0", {"--late", "700", "--fault", "2:1:ck"}),
    };
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    window->ShowStation();
    ASSERT_NO_FATAL_FAILURE(Find(window.get()));
    hexFile->setText(QString::fromStdString(hex));
    log->setText(QString::fromStdString(dir.File("line1.log")));
    QuickTimings();
    for (const std::string& link : links)
        Tick(link);
    Start();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // rfind with position 0 tests for a prefix, so the outcome may go on after "Failed".
            // Both bars must have reached 3, so that the picture shows visible progress.
            return Cell(RowOf(links[0]), StationTable::OUTCOME) == "Flashed" &&
                   Cell(RowOf(links[1]), StationTable::OUTCOME).rfind("Failed", 0) == 0 &&
                   Bar(RowOf(links[2]))->value() >= 3 && Bar(RowOf(links[3]))->value() >= 3;
        },
        STATION_RUN_MS));
    // Guards the moment of the picture: a run already over would no longer show two transfers
    // under way.
    EXPECT_TRUE(view->Running());
    EXPECT_TRUE(Save("station.png"));
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The cancelled run has to finish before the fixture takes down the window and the emulators.
    EXPECT_TRUE(AwaitEnd());
}

}  // namespace
