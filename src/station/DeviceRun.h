// One device of a station: its name, and what became of its flash, as the
// station tells its view and writes its result.
#ifndef TORVI_STATION_DEVICE_RUN_H
#define TORVI_STATION_DEVICE_RUN_H

#include <sys/types.h>

#include "flasher/Torvi.h"
#include "station/EventFrame.h"
#include "station/PinnedImage.h"

constexpr unsigned USB_TEXT_SIZE = 128;

// What udev knows of the USB adapter behind a device; all empty when the
// device is on no USB adapter.
struct CUsbIdentity {
    char vendor[USB_TEXT_SIZE] = {};
    char model[USB_TEXT_SIZE] = {};
    char serial[USB_TEXT_SIZE] = {};
    bool Known() const { return vendor[0] != '\0' || model[0] != '\0' || serial[0] != '\0'; }
};

enum class DeviceState { Waiting, Running, Done };
enum class DeviceOutcome { Flashed, Failed, Cancelled };

struct CDeviceRun {
    char device[PORT_NAME_SIZE] = {};
    // The digest of the image this device is sent (ImageSha256).
    char imageSha256[SHA256_TEXT_SIZE] = {};
    CUsbIdentity usb;
    DeviceState state = DeviceState::Waiting;
    DeviceOutcome outcome = DeviceOutcome::Failed;
    // The outcome as a code for a program ("flashed", "no-connect", ...;
    // the list is in torvi-station(1)), beside the failure text and its
    // cause, empty for a flashed device.
    const char* code = "worker-died";
    char reason[EVENT_TEXT_SIZE] = {};
    // The flasher's last status line.
    char status[EVENT_TEXT_SIZE] = {};
    pid_t worker = -1;
    // The serial number written into the device's image, when it has one,
    // and the key of its record in the run store (-1: none yet).
    bool numbered = false;
    unsigned long long serial = 0;
    long long storeKey = -1;
    // The store does not hold what became of the device: its record could
    // not be made or completed.
    bool unrecorded = false;
    // The page being sent and the last one; pages counts those accepted.
    unsigned page = 0;
    unsigned lastPage = 0;
    bool paging = false;
    unsigned pages = 0;
    unsigned tries = 0;
    unsigned checksums = 0;  // c: replies "CK"
    unsigned rejects = 0;    // v: replies "ER"
    unsigned timeouts = 0;   // t: no reply
    // The boot check's result: "not-checked", "heard" or "not-heard" (BootCode),
    // and the first bytes the application wrote after the end frame, at most
    // 256, NUL bytes left out.
    const char* boot = "not-checked";
    char bootText[257] = {};
    // The marks of the page being sent, as the console shows them.
    char marks[64] = {};
    // Calendar time of the start, and the monotonic seconds of start and end.
    long long startedUnixMs = 0;
    double startedAt = 0;
    double seconds = 0;
};

#endif
