// The form of the window: the device list of the system, what Flash needs,
// and names that do not fit the flasher's fields.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <string>

#include "HexWriter.h"
#include "ModalAnswer.h"
#include "SimLine.h"
#include "WindowTest.h"

namespace {

// The names that the port's probe finds, in its order.
QStringList ProbedDevices()
{
    QStringList found;
    for (unsigned short kind = 0; kind <= 1; ++kind)
        for (unsigned short number = 0; number < 32; ++number) {
            // Cleared for each candidate, so nothing of an earlier name can remain.
            char name[DEVICE_NAME_SIZE] = {};
            if (Serial.Scan(name, number, kind))
                found << QString::fromLocal8Bit(name);
        }
    return found;
}

// A name of `length` bytes under `directory`.
std::string NameOfLength(const std::string& directory, size_t length)
{
    // The slash counts towards `length`, which must therefore exceed the directory's own length,
    // or the unsigned subtraction below wraps. A directory of 20 bytes and a length of 254 give 21
    // bytes and 233 times 'n'.
    std::string name = directory + "/";
    return name + std::string(length - name.size(), 'n');
}

using FlashWindowForm = WindowTest;

// On the system's own /dev: whatever this machine has, the probe's finds
// are listed, under a stable name where there is one, and nothing but
// serial devices and their stable names.
TEST_F(FlashWindowForm, DeviceListHoldsWhatTheScanFindsAndKeepsATypedDevice)
{
    SimLine line;
    ASSERT_TRUE(line.Opened());
    ASSERT_NO_FATAL_FAILURE(Open());
    QString pty = QString::fromStdString(line.Path());

    QStringList listed = DeviceList();
    QStringList labels = DeviceLabels();
    for (const QString& probed : ProbedDevices()) {
        // A device may be listed under its stable name alone; its probed name then stands behind
        // the arrow in the label.
        bool stablyNamed = std::any_of(labels.begin(), labels.end(), [&](const QString& label) {
            return label.contains(QStringLiteral(" \u2192 ") + probed);
        });
        EXPECT_TRUE(listed.contains(probed) || stablyNamed) << probed.toStdString();
    }
    EXPECT_FALSE(listed.contains(pty));
    QRegularExpression serial(QStringLiteral("^/dev/(tty(S|USB|ACM)[0-9]+|serial/by-id/.+)$"));
    for (const QString& name : listed)
        EXPECT_TRUE(serial.match(name).hasMatch()) << name.toStdString();

    // A scan must neither wipe the typed name nor add it to the list.
    device->setEditText(pty);
    Click(scan);
    EXPECT_EQ(DeviceList(), listed);
    EXPECT_EQ(device->currentText(), pty);
}

// Flash needs both names; the title shows them.
TEST_F(FlashWindowForm, FlashIsOfferedOnlyWithBothNamesWhichTheTitleShows)
{
    struct Names {
        const char* device;
        const char* hexFile;
        bool flashable;
        const char* title;
    };
    // A name of blanks counts as none, for the button and the title alike. The title shows the
    // device's whole path but only the last part of the HEX file's.
    const Names cases[] = {
        {"", "", false, "TORVI Flash"},
        {"/dev/ttyACM0", "", false, "TORVI Flash - /dev/ttyACM0"},
        {"", "/opt/fw/a.hex", false, "TORVI Flash - a.hex"},
        {"  ", "/opt/fw/a.hex", false, "TORVI Flash - a.hex"},
        {"/dev/ttyACM0", " ", false, "TORVI Flash - /dev/ttyACM0"},
        {"/dev/ttyACM0", "/opt/fw/a.hex", true, "TORVI Flash - /dev/ttyACM0 - a.hex"},
    };
    ASSERT_NO_FATAL_FAILURE(Open());
    // One window goes through all the cases, so each edit has to update the button and title left
    // by the case before.
    for (const Names& names : cases) {
        SCOPED_TRACE(std::string(names.device) + " / " + names.hexFile);
        device->setEditText(QString::fromLatin1(names.device));
        hexFile->setText(QString::fromLatin1(names.hexFile));
        EXPECT_EQ(flash->isEnabled(), names.flashable);
        EXPECT_EQ(Title(), names.title);
    }
}

// Three attempts in one window: a device name one byte too long, a HEX path one byte too long,
// then both at the longest that fits. The refusals come first because they must leave the
// flasher's fields empty, and the last attempt fills them.
TEST_F(FlashWindowForm, NamesThatDoNotFitAreRefusedWholeAndThoseThatFitAreUsed)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    MessageBoxPresser boxes;
    // The sizes include the terminating null, so one less is the longest name that fits: the 254
    // and 1023 bytes of the messages below.
    std::string fittingDevice = NameOfLength(dir.Path(), PORT_NAME_SIZE - 1);
    std::string fittingHex = NameOfLength(dir.Path(), PATH_SIZE - 1);
    // A real file with a short path, so that only the device name can be the reason for the first
    // refusal.
    std::string shortHex = dir.Write("a.hex", IntelHex(Firmware(16)));

    device->setEditText(QString::fromStdString(NameOfLength(dir.Path(), PORT_NAME_SIZE)));
    hexFile->setText(QString::fromStdString(shortHex));
    FlashAndWait();
    EXPECT_EQ(Status(), "Serial device name too long (at most 254 bytes) !");
    // The log holds this one message and nothing else.
    EXPECT_EQ(Log(), Status());
    EXPECT_TRUE(Reddish(LogColourOf(QStringLiteral("too long"))));

    device->setEditText(QString::fromStdString(fittingDevice));
    hexFile->setText(QString::fromStdString(NameOfLength(dir.Path(), PATH_SIZE)));
    FlashAndWait();
    EXPECT_EQ(Status(), "HEX file path too long (at most 1023 bytes) !");
    EXPECT_TRUE(boxes.seen.empty()) << "no run was started";
    // The device name did fit in the second attempt, yet it must not be taken while the HEX path
    // is refused.
    EXPECT_STREQ(flasher->m_Port, "") << "nothing of a refused form is taken";
    EXPECT_STREQ(flasher->m_HexFile, "");
    EXPECT_TRUE(flash->isEnabled());

    // Nothing exists under either long name, so the run ends at opening the device. By then both
    // names have been copied, and comparing them in full would show a cut last byte.
    hexFile->setText(QString::fromStdString(fittingHex));
    FlashAndWait();
    EXPECT_EQ(boxes.seen.size(), 1u) << "the run tried to open the device";
    EXPECT_EQ(std::string(flasher->m_Port), fittingDevice);
    EXPECT_EQ(std::string(flasher->m_HexFile), fittingHex);
    EXPECT_EQ(Status(), MissingDeviceStatus(fittingDevice));
}

}  // namespace
