/*
 * Compares what the console view and the port failure handler write with exact expected text, so a
 * missing or extra line break fails a test. The output is made inside a capture helper: messages,
 * results and progress dots are expected on standard output, reasons and port failures on standard
 * error. The last test times a real pause instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "OutputCapture.h"
#include "console/ANSITorvi.h"
#include "serial/PortFailure.h"

namespace {

std::string Shown(void (*show)(CANSITorvi&))
{
    // The view is built before the capture starts, so text printed by its constructor is not part
    // of the result.
    CANSITorvi view;
    return StdoutOf([&] { show(view); });
}

// Literals lose their const here; a view method that wrote through the pointer would have
// undefined behaviour.
char* Text(const char* text)
{
    return const_cast<char*>(text);
}

TEST(ConsoleView, PrintsEachReportInItsLayout)
{
    struct Case {
        const char* name;
        void (*show)(CANSITorvi&);
        const char* expected;
    } cases[] = {
        {"message opens a line", [](CANSITorvi& v) { v.MessageText(Text("Open x --> ")); },
         "\nOpen x --> "},
        {"empty message only ends the line", [](CANSITorvi& v) { v.MessageText(Text("")); }, "\n"},
        {"results follow directly",
         [](CANSITorvi& v) {
             v.MessageText(Text("Sending Page 000 of 001 --> "));
             v.Progress(0);
             v.WarningText(Text("t"));
             v.Progress(50);
             v.SuccessText(Text(" flashed !"));
             v.ErrorText(Text("Failed !"));
         },
         "\nSending Page 000 of 001 --> .t. flashed !Failed !"},
        {"one dot whatever the value",
         [](CANSITorvi& v) {
             v.Progress(0);
             v.Progress(57);
             v.Progress(100);
         },
         "..."},
        {"status and view update print nothing",
         [](CANSITorvi& v) {
             v.Status(Text("TORVI ready to start !"));
             v.ViewUpdate();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Shown(c.show), c.expected);
    }
}

TEST(ConsoleView, ReasonIsALineOfItsOwnOnStandardError)
{
    CANSITorvi view;
    CapturedOutput shown = OutputOf([&] {
        view.ErrorText(Text("a.hex does not exist !"));
        view.ReasonText(Text("a.hex is a folder, not a regular file"));
    });
    // The error text ends without a line break, so the reason brings its own in front and does not
    // run on behind it where both streams share a terminal.
    EXPECT_EQ(shown.out, "a.hex does not exist !");
    EXPECT_EQ(shown.err, "\nTORVI Flash: a.hex is a folder, not a regular file\n");
}

// The port's failures in a program without a GUI: a failure that comes again
// is written again only for a reason not written yet, so that standard error
// holds every reason of the run, each once.
TEST(ConsoleView, EveryReasonOfThePortIsWrittenOnce)
{
    CStderrPortFailure handler;
    std::string err = StderrOf([&] {
        handler.PortFailed("Can't write to /dev/ttyUSB0", "the line took no byte within 2 s");
        handler.PortFailedAgain("Can't write to /dev/ttyUSB0", "the line took no byte within 2 s");
        handler.PortFailedAgain("Can't write to /dev/ttyUSB0", "The device went away");
        handler.PortFailedAgain("Can't write to /dev/ttyUSB0", "The device went away");
        // An empty reason adds nothing, not even the first line again.
        handler.PortFailedAgain("Can't write to /dev/ttyUSB0", "");
    });
    EXPECT_EQ(err, "\nTORVI Flash: Can't write to /dev/ttyUSB0\nthe line took no byte within 2 s\n"
                   "\nTORVI Flash: Can't write to /dev/ttyUSB0\nThe device went away\n");
}

TEST(ConsoleView, TimeWaitPauses)
{
    CANSITorvi view;
    auto start = std::chrono::steady_clock::now();
    // 350 ms is no whole number of seconds, so a pause cut to whole seconds fails. Only the lower
    // bound is checked, since a busy machine may wake late.
    view.TimeWait(350);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(350));
}

}  // namespace
