// A view that records every callback as one line of text and does not sleep
// in TimeWait, so that tests of the flasher run quickly and can compare the
// exact call sequence.
#ifndef TORVI_TEST_RECORDING_VIEW_H
#define TORVI_TEST_RECORDING_VIEW_H

#include <functional>
#include <string>
#include <vector>

#include "flasher/Torvi.h"
#include "serial/LineTime.h"

class CRecordingView : public CTorvi {
public:
    void Status(char* text) override { Record("Status", text); }
    void MessageText(char* text) override { Record("Message", text); }
    void WarningText(char* text) override { Record("Warning", text); }
    void SuccessText(char* text) override { Record("Success", text); }
    void ErrorText(char* text) override { Record("Error", text); }
    void Progress(unsigned int value) override { Record("Progress", std::to_string(value)); }
    // Kept apart from the calls: a reason only adds to the error text before it.
    void ReasonText(char* text) override { reasons.push_back(text); }
    void ViewUpdate() override
    {
        calls.push_back("ViewUpdate");
        if (onViewUpdate)
            onViewUpdate(*this);
    }
    void TimeWait(unsigned int milliseconds) override
    {
        Record("TimeWait", std::to_string(milliseconds));
        if (realPauses)
            SleepUntilMilliseconds(MonotonicMilliseconds() + milliseconds);
        if (onTimeWait)
            onTimeWait(*this);
    }

    // The calls whose kind is `kind`, with their texts.
    std::vector<std::string> Only(const std::string& kind) const
    {
        std::vector<std::string> texts;
        for (const std::string& call : calls)
            if (call.compare(0, kind.size() + 1, kind + ":") == 0)
                texts.push_back(call.substr(kind.size() + 1));
        return texts;
    }

    // Everything but the view updates, whose number depends on how many
    // polls the line needed.
    std::vector<std::string> WithoutViewUpdates() const
    {
        std::vector<std::string> texts;
        for (const std::string& call : calls)
            if (call != "ViewUpdate")
                texts.push_back(call);
        return texts;
    }

    std::vector<std::string> calls;
    std::vector<std::string> reasons;
    // Pause on the line's clock in TimeWait, as the connect phase needs to
    // pace its requests against a device.
    bool realPauses = false;
    std::function<void(CRecordingView&)> onViewUpdate;
    std::function<void(CRecordingView&)> onTimeWait;

private:
    void Record(const char* kind, const std::string& text)
    {
        calls.push_back(std::string(kind) + ":" + text);
    }
};

#endif
