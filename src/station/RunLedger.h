// The station's side of the run store: before a device's worker starts, its
// record is made; with serial numbers, once the device's boot loader has
// answered, its number is taken and committed, and the worker writes it
// into its image before the first page frame; when the device ends, its
// record is completed. Texts go to the store as the JSON records hold them,
// with any byte that is not valid UTF-8 as \xXX (WriteStoreText), so that
// the store holds valid UTF-8 only.
#ifndef TORVI_STATION_RUN_LEDGER_H
#define TORVI_STATION_RUN_LEDGER_H

#include <functional>
#include <string>

#include "station/DeviceRun.h"
#include "station/ResultRecord.h"
#include "station/SerialPlace.h"
#include "store/RunStore.h"

class CRunLedger {
public:
    // `serial`: null for records without numbers; `store` has made its
    // series ready then.
    CRunLedger(CRunStore& store, const CHexFile& hex, const CSerialPlace* serial);

    // Makes `run`'s record, without a number; false with `run`'s reason
    // saying why the device cannot start.
    bool Begin(CDeviceRun& run);
    // Where the numbers go; null for records without numbers.
    const CSerialPlace* Place() const { return m_Serial; }
    // Takes `run`'s number, sets it in `run` and writes it into `image`, a
    // copy of the pinned one, whose digest then goes to `run` and its
    // record. Not Done: `run`'s reason says why the device gets none.
    StoreAnswer Number(CDeviceRun& run, CDeviceImage& image);
    // Completes `run`'s record, or makes it whole for a device that never
    // started. False with Why().
    bool End(const CDeviceRun& run);
    const char* Why() const { return m_Store.Why(); }
    // The store's waits end once `giveUp` answers true.
    void GiveUpWhen(std::function<bool()> giveUp) { m_Store.GiveUpWhen(std::move(giveUp)); }

private:
    CRunStore& m_Store;
    CHexFile m_Hex;
    const CSerialPlace* m_Serial;
    std::string m_HexPath;
};

#endif
