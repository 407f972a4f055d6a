/*
 * Carries a device run into the run store: Begin makes the record and leaves its key in the run,
 * Number takes a serial number under that key and puts it into the image, and End completes the
 * record. A run that has no key by then is recorded whole in one step. The start and end
 * structures hold pointers into local buffers, so those must outlive the store call.
 */
#include "station/RunLedger.h"

#include <cstdio>
#include <cstring>

#include "station/SafeText.h"

namespace {

// A text of the station as the store keeps it.
class CStoreText {
public:
    explicit CStoreText(const char* text) { WriteStoreText(m_Text, sizeof m_Text, text); }
    const char* c_str() const { return m_Text; }

private:
    // Room for a path-sized text with every byte at its largest escaped growth.
    char m_Text[PATH_SIZE * SAFE_TEXT_GROWTH];
};

}  // namespace

CRunLedger::CRunLedger(CRunStore& store, const CHexFile& hex, const CSerialPlace* serial)
    : m_Store(store), m_Hex(hex), m_Serial(serial)
{
    // The temporary lives until the end of this statement, long enough for the string to copy its
    // text.
    m_HexPath = CStoreText(hex.path).c_str();
}

bool CRunLedger::Begin(CDeviceRun& run)
{
    char started[64];
    IsoTime(started, sizeof started, run.startedUnixMs);
    CStoreText device(run.device), station(StationName());
    CRunStart start;
    start.host = StationHost();
    start.station = station.c_str();
    start.device = device.c_str();
    start.hexPath = m_HexPath.c_str();
    start.hexSha256 = m_Hex.sha256;
    start.imageSha256 = run.imageSha256;
    start.started = started;
    // The key set here is what Number and End find the record by. The image digest passed above is
    // that of the image before any number is placed.
    if (m_Store.Begin(start, run.storeKey))
        return true;
    snprintf(run.reason, sizeof run.reason, "the store failed: %s", m_Store.Why());
    return false;
}

StoreAnswer CRunLedger::Number(CDeviceRun& run, CDeviceImage& image)
{
    const CSerialPlace* serial = m_Serial;
    // The store calls this with the number it has picked, and gets back the digest of the image
    // carrying that number. It writes into the caller's image, so a call that does not end in Done
    // may still have changed it. A serial place must be set, as it is dereferenced here.
    NumberedImage numbered = [&](unsigned long long number, char* imageSha256) {
        PlaceSerial(*serial, number, image.bytes);
        ImageSha256(image, imageSha256);
    };
    unsigned long long number = 0;
    StoreAnswer answer = m_Store.Number(run.storeKey, numbered, number);
    if (answer != StoreAnswer::Done) {
        // A used-up series is not a failure of the store, so its text stands without the prefix.
        snprintf(run.reason, sizeof run.reason, "%s%s",
                 answer == StoreAnswer::UsedUp ? "" : "the store failed: ", m_Store.Why());
        return answer;
    }
    run.numbered = true;
    run.serial = number;
    ImageSha256(image, run.imageSha256);
    return answer;
}

bool CRunLedger::End(const CDeviceRun& run)
{
    char started[64], ended[64];
    IsoTime(started, sizeof started, run.startedUnixMs);
    // The end is derived from the start and the duration: a start at 1000 ms and 2.5 seconds give
    // 3500 ms, and fractions of a millisecond are cut off.
    IsoTime(ended, sizeof ended, run.startedUnixMs + (long long)(run.seconds * 1000));
    CStoreText vendor(run.usb.vendor), model(run.usb.model), usbSerial(run.usb.serial);
    CStoreText reason(run.reason), bootText(run.bootText);
    CRunEnd end;
    bool usb = run.usb.Known();
    // Unknown USB data goes to the store as null, not as empty texts.
    end.usbVendor = usb ? vendor.c_str() : nullptr;
    end.usbModel = usb ? model.c_str() : nullptr;
    end.usbSerial = usb ? usbSerial.c_str() : nullptr;
    end.outcome = OutcomeName(run.outcome);
    end.code = run.code;
    end.reason = reason.c_str();
    end.ended = ended;
    end.tries = run.tries;
    end.pages = run.pages;
    end.triesCk = run.checksums;
    end.triesEr = run.rejects;
    end.triesSilent = run.timeouts;
    end.pageFailed = FailedPage(run, end.failedPage);
    end.phase = RunPhase(run);
    end.boot = run.boot;
    end.bootText = run.bootText[0] != '\0' ? bootText.c_str() : nullptr;
    // A key of zero or more means Begin made a record; otherwise start and end are stored
    // together, without an image digest.
    if (run.storeKey >= 0)
        return m_Store.End(run.storeKey, end);
    CStoreText device(run.device), station(StationName());
    CRunStart start;
    start.host = StationHost();
    start.station = station.c_str();
    start.device = device.c_str();
    start.hexPath = m_HexPath.c_str();
    start.hexSha256 = m_Hex.sha256;
    start.imageSha256 = nullptr;
    start.started = started;
    return m_Store.Record(start, end);
}
