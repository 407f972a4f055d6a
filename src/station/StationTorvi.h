// The station's flasher: one per process, as the core is built. In the
// station itself it only checks the HEX file before any device is touched;
// in a worker it runs the flash of that worker's device and sends what
// happens as events on the worker's pipe. It prints nothing, and the port's
// failures become part of the run's reason.
#ifndef TORVI_STATION_STATION_TORVI_H
#define TORVI_STATION_STATION_TORVI_H

#include <csignal>
#include <cstdio>
#include <string>

#include "flasher/Torvi.h"
#include "serial/PortFailure.h"
#include "station/EventFrame.h"
#include "station/PinnedImage.h"
#include "station/SerialPlace.h"

class CStationTorvi : public CTorvi, public CPortFailureHandler {
public:
    // Reads the HEX file named in m_HexFile once and loads it as a run
    // would, from the bytes read, into `image`; `hex` gets the file's
    // absolute name and the digest of those bytes. On failure Reason() says
    // why.
    bool PinImage(CHexFile& hex, CDeviceImage& image);
    // A worker's run on m_Port that sends `image`, which outlives it, or
    // without one loads the HEX file named in m_HexFile itself: events go
    // to `eventFd`; the run ends early, as cancelled, once `cancel` is set
    // (from a signal handler). With `answer`, the worker is a view's: every
    // text of the flasher and the port goes out as an event too, and the
    // run holds at the first failure of the port until `answer` is set
    // (from a signal handler) or the run is cancelled.
    void RunWorker(const CDeviceImage* image, int eventFd, volatile sig_atomic_t* cancel,
                   volatile sig_atomic_t* answer = nullptr);
    // Before RunWorker: the board's serial number goes at `place` (null:
    // none); the worker asks for it once the boot loader has answered, and
    // reads the station's answer on `numberFd`.
    void NumberAtConnect(const CSerialPlace* place, int numberFd);
    const char* Reason();

    void Status(char* text) override;
    void MessageText(char* text) override;
    void WarningText(char* text) override;
    void SuccessText(char* text) override;
    void ErrorText(char* text) override;
    void Progress(unsigned int value) override;
    void ViewUpdate() override;
    void TimeWait(unsigned int milliseconds) override;
    void ReasonText(char* text) override;
    void PageBegun(unsigned page, unsigned lastPage) override;
    void PageTried(unsigned page, PageTry result) override;

    void PortFailed(const char* text, const char* reason) override;
    void PortFailedAgain(const char* text, const char* reason) override;
    bool LoadImage() override;
    bool Connected() override;
    void DataLoaded(unsigned address, unsigned count) override;
    // Which bytes of the image pinned last a record of the HEX file set.
    const bool* Held() const { return m_Held; }

private:
    void Send(const CEventWriter& event);
    void AddCause(const char* text);
    void TakeCancel();
    void SendIdentity();
    void SendBoot();
    void SendResult();
    void SendViewText(ViewTextKind kind, const char* text);
    void SendNumber(EventKind kind, unsigned long value);
    void SendPortFailure(const char* text, const char* reason, bool again);
    void AwaitAnswer();
    bool AwaitNumber(unsigned long long& number);

    bool ReadWhole(FILE* file, std::string& bytes);

    const CDeviceImage* m_Image = nullptr;
    const CSerialPlace* m_NumberPlace = nullptr;
    int m_NumberFd = -1;
    bool m_Held[IMAGE_SIZE] = {};
    int m_EventFd = -1;
    volatile sig_atomic_t* m_CancelRequest = nullptr;
    // Set for a view's worker only.
    volatile sig_atomic_t* m_Answer = nullptr;
    char m_LastStatus[EVENT_TEXT_SIZE] = {};
    char m_Cause[EVENT_TEXT_SIZE] = {};
    char m_Reason[EVENT_TEXT_SIZE] = {};
    unsigned m_Pages = 0;
    unsigned m_Tries = 0;
    unsigned m_Marks[4] = {};
};

#endif
