// The form of the window: the scanned device list, the settings file, and
// names that do not fit the flasher's fields.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cstring>
#include <string>

#include "HexText.h"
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
            char name[DEVICE_NAME_SIZE] = {};
            if (Serial.Scan(name, number, kind))
                found << QString::fromLocal8Bit(name);
        }
    return found;
}

// A name of `length` bytes under `directory`.
std::string NameOfLength(const std::string& directory, size_t length)
{
    std::string name = directory + "/";
    return name + std::string(length - name.size(), 'n');
}

using FlashWindowForm = WindowTest;

TEST_F(FlashWindowForm, DeviceListHoldsWhatTheScanFindsAndKeepsATypedDevice)
{
    SimLine line;
    ASSERT_TRUE(line.Opened());
    ASSERT_NO_FATAL_FAILURE(Open());
    QString pty = QString::fromStdString(line.Path());

    QStringList listed = DeviceList();
    EXPECT_EQ(listed, ProbedDevices());
    EXPECT_FALSE(listed.contains(pty));
    QRegularExpression scanned(QStringLiteral("^/dev/tty(S|USB)([0-9]|[12][0-9]|3[01])$"));
    for (const QString& name : listed)
        EXPECT_TRUE(scanned.match(name).hasMatch()) << name.toStdString();

    device->setEditText(pty);
    Click(scan);
    EXPECT_EQ(DeviceList(), listed);
    EXPECT_EQ(device->currentText(), pty);
}

TEST_F(FlashWindowForm, SettingsFileIsShownAndWrittenWithTheFormWhenTheWindowCloses)
{
    dir.Write("TorviFl.ini", "/opt/fw/old.hex\n/dev/ttyUSB3\n3 \t\t#Timeout Connect\n"
                             "2 \t\t#Timeout Flash ('t')\n4 \t\t#MaxTry for flashing\n");
    ASSERT_NO_FATAL_FAILURE(Open());
    EXPECT_EQ(hexFile->text().toStdString(), "/opt/fw/old.hex");
    EXPECT_EQ(device->currentText().toStdString(), "/dev/ttyUSB3");
    EXPECT_EQ(connectTimeout->value(), 3);
    EXPECT_EQ(replyTimeout->value(), 2);
    EXPECT_EQ(tries->value(), 4);

    device->setEditText(QStringLiteral("/dev/ttyACM0"));
    hexFile->setText(QStringLiteral("/opt/fw/new.hex"));
    connectTimeout->setValue(12);
    replyTimeout->setValue(0);
    tries->setValue(7);
    EXPECT_TRUE(window->close());
    End();

    EXPECT_EQ(dir.Read("TorviFl.ini"), "/opt/fw/new.hex\n/dev/ttyACM0\n12 \t\t#Timeout Connect\n"
                                       "0 \t\t#Timeout Flash ('t')\n7 \t\t#MaxTry for flashing\n");
}

TEST_F(FlashWindowForm, NamesThatDoNotFitAreRefusedWholeAndThoseThatFitAreUsed)
{
    ASSERT_NO_FATAL_FAILURE(Open());
    MessageBoxPresser boxes;
    std::string fittingDevice = NameOfLength(dir.Path(), PORT_NAME_SIZE - 1);
    std::string fittingHex = NameOfLength(dir.Path(), PATH_SIZE - 1);
    std::string shortHex = dir.Write("a.hex", IntelHex(Firmware(16)));

    device->setEditText(QString::fromStdString(NameOfLength(dir.Path(), PORT_NAME_SIZE)));
    hexFile->setText(QString::fromStdString(shortHex));
    Click(flash);
    EXPECT_EQ(Status(), "Serial device name too long (at most 254 bytes) !");
    EXPECT_EQ(Log(), Status());
    EXPECT_TRUE(Reddish(LogColourOf(QStringLiteral("too long"))));

    device->setEditText(QString::fromStdString(fittingDevice));
    hexFile->setText(QString::fromStdString(NameOfLength(dir.Path(), PATH_SIZE)));
    Click(flash);
    EXPECT_EQ(Status(), "HEX file path too long (at most 1023 bytes) !");
    EXPECT_TRUE(boxes.seen.empty()) << "no run was started";
    EXPECT_STREQ(flasher->m_Port, "") << "nothing of a refused form is taken";
    EXPECT_STREQ(flasher->m_HexFile, "");
    EXPECT_TRUE(flash->isEnabled());

    hexFile->setText(QString::fromStdString(fittingHex));
    Click(flash);
    EXPECT_EQ(boxes.seen.size(), 1u) << "the run tried to open the device";
    EXPECT_EQ(std::string(flasher->m_Port), fittingDevice);
    EXPECT_EQ(std::string(flasher->m_HexFile), fittingHex);
    EXPECT_EQ(Status(), "Can't initialise " + fittingDevice + " !");
}

}  // namespace
