// The worker of a view's one device, driven as a front end with an event
// loop drives the station: its texts come as the console prints them, and a
// failure of the port holds the run until the view answers it or cancels.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "HexWriter.h"
#include "TempDir.h"
#include "station/Station.h"

namespace {

// What the console would print for the texts, and the failures of the port.
class ViewRecorder : public CStationView {
public:
    void DeviceEvent(RunEvent, const CDeviceRun&) override {}
    void DeviceFinished(const CDeviceRun& run) override { finished.push_back(run); }
    void WorkerText(const CDeviceRun&, const CEvent& event) override
    {
        switch (event.kind) {
        case EventKind::ViewText:
            if (event.numbers[0] == (unsigned long)ViewTextKind::Message)
                transcript += "\n";
            if (event.numbers[0] == (unsigned long)ViewTextKind::Reason)
                reasons.push_back(event.texts[0]);
            else
                transcript += event.texts[0];
            break;
        case EventKind::Progress:
            transcript += ".";
            break;
        case EventKind::PortFailure:
            failures.push_back(std::string(event.texts[0]) + "|" + event.texts[1]);
            break;
        case EventKind::Checked:
            checked.push_back(event.numbers[0] != 0);
            break;
        default:
            break;
        }
    }

    std::string transcript;
    std::vector<std::string> reasons;
    std::vector<std::string> failures;
    std::vector<bool> checked;
    std::vector<CDeviceRun> finished;
};

class ViewWorker : public testing::Test {
protected:
    // Flashes `device` with a view's worker, driving the station as the
    // window does, until it has ended; `afterTurn` runs after each turn.
    void Flash(const std::string& device, std::function<void()> afterTurn = {})
    {
        snprintf(flasher.m_HexFile, sizeof flasher.m_HexFile, "%s",
                 dir.Write("one.hex", PagesHex(1)).c_str());
        // A view's worker loads the file itself; the image stands for the
        // bound of its run.
        CDeviceImage largest;
        largest.startPage = 0;
        largest.endPage = LAST_PAGE;
        CStationSettings settings;
        settings.run.connectTimeout = 5;
        settings.run.replyTimeout = 5;
        settings.run.viewText = true;
        settings.jobs = 1;
        station.reset(new CStation(flasher, largest, settings, view));
        station->Add(device);
        station->Begin();
        while (station->Step(CStation::TICK_MS))
            if (afterTurn)
                afterTurn();
    }

    TempDir dir;
    CStationTorvi flasher;
    ViewRecorder view;
    std::unique_ptr<CStation> station;
};

TEST_F(ViewWorker, TextsComeAsTheConsolePrintsThem)
{
    Emulator device({"--answer-on", "1"});
    ASSERT_FALSE(device.Device().empty());

    Flash(device.Device());

    ASSERT_EQ(view.finished.size(), 1u);
    EXPECT_EQ(view.finished[0].outcome, DeviceOutcome::Flashed) << view.finished[0].reason;
    const std::string& text = view.transcript;
    EXPECT_EQ(text.rfind(".\nOpen " + device.Device() + " --> OK !\nBulding  RAM --> OK !.", 0), 0u)
        << text;
    EXPECT_NE(text.find("\nSending Page 001 of 001 --> . flashed !"), std::string::npos) << text;
    EXPECT_NE(text.find("\nAll Pages flashed !!\nTORVI ready to start !!."), std::string::npos)
        << text;
    EXPECT_TRUE(view.failures.empty());
    EXPECT_EQ(view.checked, std::vector<bool> {true});
}

// The run goes on only once answered: the view's answer, or its cancel,
// which needs none.
TEST_F(ViewWorker, AFailureOfThePortHoldsTheRunUntilAnsweredOrCancelled)
{
    struct Case {
        const char* what;
        bool cancel;
    } cases[] = {{"answered", false}, {"cancelled", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view = ViewRecorder();
        std::string missing = dir.File("no-such-device");
        bool heldWithoutAnswer = false;
        int turnsSinceFailure = -1;
        // Turns of the loop without the answer: the worker sends nothing
        // more, and runs on; then the view answers or cancels.
        auto answer = [&] {
            if (view.failures.empty() || turnsSinceFailure >= 3)
                return;
            if (++turnsSinceFailure < 3)
                return;
            heldWithoutAnswer = view.finished.empty() && station->RunningCount() == 1 &&
                                view.transcript == ".\nOpen " + missing + " --> ";
            if (c.cancel)
                station->Cancel();
            else
                station->Answer();
        };

        Flash(missing, answer);

        ASSERT_EQ(view.failures.size(), 1u);
        EXPECT_EQ(view.failures[0].rfind("Could not open " + missing, 0), 0u) << view.failures[0];
        EXPECT_NE(view.failures[0].find("|No such device"), std::string::npos) << view.failures[0];
        EXPECT_TRUE(heldWithoutAnswer);
        ASSERT_EQ(view.finished.size(), 1u);
        EXPECT_NE(view.finished[0].outcome, DeviceOutcome::Flashed);
        EXPECT_EQ(view.transcript, ".\nOpen " + missing + " --> Failed !");
        EXPECT_EQ(view.checked, std::vector<bool> {false});
    }
}

}  // namespace
