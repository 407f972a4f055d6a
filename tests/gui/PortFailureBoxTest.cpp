// The port's critical message box for programs that run a Qt application,
// installed as the port's failure handler, answered by the test as a user
// would: a timer looks for the box while it waits modally, notes what it
// shows and presses its button (BoxAnswerer).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "ModalAnswer.h"
#include "ProgramOutput.h"
#include "PtyPair.h"
#include "TempDir.h"
#include "gui/PortFailureBox.h"
#include "serial/PosixSerial.h"

namespace {

// The one box shown, with the text given and the cause as its informative
// text, shown as a critical error under the program's name with a single
// button "Quit", which is the default and closed the box before the call
// returned.
void ExpectQuitBox(const BoxAnswerer& answerer, const QString& text,
                   const std::string& cause = std::string())
{
    EXPECT_FALSE(answerer.TimedOut()) << "no box appeared";
    ASSERT_EQ(answerer.Seen().size(), 1u);
    const SeenBox& box = answerer.Seen().front();
    EXPECT_EQ(box.title.toStdString(), "TORVI Flash");
    EXPECT_EQ(box.text.toStdString(), text.toStdString());
    EXPECT_EQ(box.informativeText.toStdString(), cause);
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_TRUE(box.modal) << "the box waits for its answer before the program goes on";
    EXPECT_EQ(box.buttons, QStringList {QStringLiteral("Quit")})
        << box.buttons.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(box.defaultButton.toStdString(), "Quit");
    EXPECT_TRUE(box.closedByQuit);
}

class MessageBoxText : public testing::TestWithParam<const char*> {};

TEST_P(MessageBoxText, IsShownAsGivenUntilQuitIsPressed)
{
    std::string text = GetParam();
    CPosixSerial port;
    CPortFailureBox box;
    port.SetFailureHandler(&box);
    BoxAnswerer answerer;

    port.MyMessageBox(&text[0]);

    ExpectQuitBox(answerer, QString::fromUtf8(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Texts, MessageBoxText,
                         testing::Values("Could not open /dev/ttyUSB0\nAlready in use ?!?!\n",
                                         "Can't read from /dev/ttyS1",
                                         "Schnittstelle belegt: /dev/ttyUSB\xC3\xA4"));

// The port's failures go through the box; once it is answered the port
// reports the failure to its caller, and the program goes on.
TEST(PortFailureInQtBox, OpenOfAMissingDeviceAnswersFalseAfterQuit)
{
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string path = dir.File("ttyUSB0");
    CPosixSerial port;
    CPortFailureBox box;
    port.SetFailureHandler(&box);
    bool opened = true;
    {
        BoxAnswerer answerer;
        opened = port.Open(&path[0]);
        std::string cause = NoSuchDeviceReason();
        cause.pop_back();
        ExpectQuitBox(answerer,
                      QString::fromStdString("Could not open " + path + "\nAlready in use ?!?!\n"),
                      cause);
    }
    EXPECT_FALSE(opened);

    // On a line that is there, the port opens without a box.
    PtyPair pty;
    ASSERT_FALSE(pty.SlavePath().empty());
    std::string line = pty.SlavePath();
    BoxAnswerer answerer;
    EXPECT_TRUE(port.Open(&line[0]));
    EXPECT_TRUE(answerer.Seen().empty());
    port.Close();
}

TEST(PortFailureInQtBox, ReadAndWriteOnAClosedPortAnswerMinusOneAfterQuit)
{
    PtyPair pty;
    ASSERT_FALSE(pty.SlavePath().empty());
    std::string line = pty.SlavePath();
    CPosixSerial port;
    CPortFailureBox box;
    port.SetFailureHandler(&box);
    ASSERT_TRUE(port.Open(&line[0]));
    port.Close();
    char buffer[4] = "abc";

    struct Transfer {
        const char* what;
        int (CPosixSerial::*call)(char*, unsigned);
    };
    for (Transfer transfer : {Transfer {"Can't read from ", &CPosixSerial::Read},
                              Transfer {"Can't write to ", &CPosixSerial::Write}}) {
        SCOPED_TRACE(transfer.what);
        BoxAnswerer answerer;
        EXPECT_EQ((port.*transfer.call)(buffer, 3), -1);
        ExpectQuitBox(answerer, QString::fromStdString(transfer.what + line),
                      "The port is not open.");
    }
}

}  // namespace
