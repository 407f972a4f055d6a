// The device list of a device folder of the test's own, laid out as /dev
// is: serial devices, stable names under serial/by-id, things that are no
// serial device, and a device the user may not open.
#include <gtest/gtest.h>

#include <grp.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "HexWriter.h"
#include "Process.h"
#include "PtyPair.h"
#include "SimLine.h"
#include "WindowTest.h"

namespace {

const char* const STABLE_NAME = "usb-TORVI_Boot_Loader_0001-if00";
constexpr int REPLY_SECONDS = 10;

bool Link(const std::string& target, const std::string& link)
{
    return symlink(target.c_str(), link.c_str()) == 0;
}

// The reason a device of `path` that may not be opened is listed with.
std::string PermissionReason(const std::string& path)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return "?";
    const struct group* group = getgrgid(info.st_gid);
    return group ? std::string("no permission: join group ") + group->gr_name : "no permission";
}

std::string ThisProgram()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, size_t(length)) : std::string();
}

class FlashWindowPorts : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        devices = dir.File("dev");
        ASSERT_EQ(mkdir(devices.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((devices + "/serial").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(ByIdFolder().c_str(), 0755), 0);
    }

    std::string ByIdFolder() const { return devices + "/serial/by-id"; }
    QStringList Q(std::initializer_list<std::string> texts) const
    {
        QStringList list;
        for (const std::string& text : texts)
            list << QString::fromStdString(text);
        return list;
    }

    std::string devices;
};

TEST_F(FlashWindowPorts, StableNamesStandForTheirDevicesAndAreWhatAChosenOneSaves)
{
    SimLine line;
    ASSERT_TRUE(line.Opened());
    PtyPair other;
    ASSERT_FALSE(other.SlavePath().empty());
    ASSERT_TRUE(Link(line.Path(), devices + "/ttyACM0"));
    ASSERT_TRUE(Link(other.SlavePath(), devices + "/ttyACM1"));
    ASSERT_TRUE(Link("../../ttyACM0", ByIdFolder() + "/" + STABLE_NAME));
    // Neither a serial device's name nor a serial device, or pointing nowhere.
    ASSERT_TRUE(Link(other.SlavePath(), devices + "/console"));
    ASSERT_TRUE(Link("/dev/null", devices + "/ttyS5"));
    dir.Write("dev/ttyUSB0", "a plain file\n");
    ASSERT_TRUE(Link("../../ttyACM7", ByIdFolder() + "/usb-Unplugged-if00"));
    std::string stable = ByIdFolder() + "/" + STABLE_NAME;

    ASSERT_NO_FATAL_FAILURE(Open());
    form->ScanIn(QString::fromStdString(devices));
    EXPECT_EQ(DeviceList(), Q({stable, devices + "/ttyACM1"}));
    EXPECT_EQ(DeviceLabels(),
              Q({stable + " \u2192 " + devices + "/ttyACM0", devices + "/ttyACM1"}));

    device->setCurrentIndex(0);
    EXPECT_EQ(device->currentText().toStdString(), stable) << "the field takes the path alone";
    hexFile->setText(QString::fromStdString(dir.Write("a.hex", IntelHex(Firmware(64)))));
    replyTimeout->setValue(REPLY_SECONDS);
    FlashAndWait();
    EXPECT_EQ(Outcome(), "Flashed: TORVI ready to start");
    EXPECT_TRUE(window->close());
    End();
    EXPECT_EQ(dir.Read("TorviFl.ini"), dir.File("a.hex") + "\n" + stable +
                                           "\n10 \t\t#Timeout Connect\n"
                                           "10 \t\t#Timeout Flash ('t')\n"
                                           "10 \t\t#MaxTry for flashing\n");
}

// Permissions hold for an ordinary user only: as root, the test runs itself
// again as one.
TEST_F(FlashWindowPorts, DeviceThatMayNotBeOpenedIsListedWithTheReason)
{
    if (geteuid() == 0) {
        ChildProcess child;
        ASSERT_TRUE(child.Start({ThisProgram(), "--gtest_filter=FlashWindowPorts."
                                                "DeviceThatMayNotBeOpenedIsListedWithTheReason"},
                                "/", true));
        ProcessResult result = child.Wait();
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
        return;
    }
    PtyPair locked;
    PtyPair open;
    ASSERT_FALSE(locked.SlavePath().empty());
    ASSERT_FALSE(open.SlavePath().empty());
    // As a device of a group the user is not in: the group may, its owner
    // and the others may not.
    ASSERT_EQ(chmod(locked.SlavePath().c_str(), 0060), 0);
    ASSERT_TRUE(Link(locked.SlavePath(), devices + "/ttyUSB0"));
    ASSERT_TRUE(Link(open.SlavePath(), devices + "/ttyUSB1"));
    ASSERT_TRUE(Link("../../ttyUSB0", ByIdFolder() + "/usb-Locked-if00-port0"));
    std::string reason = PermissionReason(locked.SlavePath());

    ASSERT_NO_FATAL_FAILURE(Open());
    form->ScanIn(QString::fromStdString(devices));
    EXPECT_EQ(DeviceList(), Q({ByIdFolder() + "/usb-Locked-if00-port0", devices + "/ttyUSB1"}));
    EXPECT_EQ(DeviceLabels(), Q({ByIdFolder() + "/usb-Locked-if00-port0 \u2192 " + devices +
                                     "/ttyUSB0 (" + reason + ")",
                                 devices + "/ttyUSB1"}));

    // Without its stable name, the device is listed under its own.
    ASSERT_EQ(unlink((ByIdFolder() + "/usb-Locked-if00-port0").c_str()), 0);
    Click(scan);
    EXPECT_EQ(DeviceLabels(), Q({devices + "/ttyUSB0 (" + reason + ")", devices + "/ttyUSB1"}));
}

// The name that the shipped udev example makes is offered first, with the
// device it points to, which it stands in for.
TEST_F(FlashWindowPorts, TheNameOfTheUdevExampleIsOffered)
{
    PtyPair adapter;
    PtyPair other;
    ASSERT_FALSE(adapter.SlavePath().empty());
    ASSERT_FALSE(other.SlavePath().empty());
    ASSERT_TRUE(Link(adapter.SlavePath(), devices + "/ttyUSB0"));
    ASSERT_TRUE(Link(other.SlavePath(), devices + "/ttyUSB1"));
    ASSERT_TRUE(Link("ttyUSB0", devices + "/torvi"));
    ASSERT_TRUE(Link("../../ttyUSB1", ByIdFolder() + "/usb-Other-if00-port0"));

    ASSERT_NO_FATAL_FAILURE(Open());
    form->ScanIn(QString::fromStdString(devices));
    EXPECT_EQ(DeviceList(), Q({devices + "/torvi", ByIdFolder() + "/usb-Other-if00-port0"}));
    EXPECT_EQ(DeviceLabels(),
              Q({devices + "/torvi \u2192 " + devices + "/ttyUSB0",
                 ByIdFolder() + "/usb-Other-if00-port0 \u2192 " + devices + "/ttyUSB1"}));
}

}  // namespace
