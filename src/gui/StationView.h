// The station view: one HEX file into many devices at once, on the engine
// of torvi-station (a worker process per device, its events, its result
// and the production log). The form says what to flash, the table shows
// each device, and the summary line how many have flashed. Start makes the
// run ready off the window's thread (StationStart) and then keeps the
// form's values in the application's settings (QSettings).
#ifndef TORVI_STATION_VIEW_H
#define TORVI_STATION_VIEW_H

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

#include "gui/PortList.h"
#include "gui/StationStart.h"
#include "station/DeviceWatch.h"
#include "station/ProductionLog.h"
#include "station/ResultRecord.h"
#include "station/RunLedger.h"
#include "station/StationTorvi.h"

class ElidedLabel;
class QPushButton;
class StationForm;
class StationRun;
class StationTable;

class StationView : public QWidget {
    Q_OBJECT
public:
    // The port list looks in `devices`; the form shows the kept settings.
    explicit StationView(const QString& devices = PortList::SYSTEM_DEVICES,
                         QWidget* parent = nullptr);
    ~StationView() override;

    bool Running() const;
    // The run is being made ready: the HEX file loaded, the store opened.
    bool Starting() const { return m_Starting != nullptr; }
    // Abandons a start under way, or cancels every running flash; no new
    // device is taken.
    void Cancel();
    void KeepSettings() const;
    // Asked before a run or a scan: a text when the port is not free now,
    // as when the other view is flashing.
    void SetBusyCheck(std::function<QString()> busy) { m_Busy = busy; }

signals:
    // A start, and the run it begins, are under way (true) or over.
    void RunningChanged(bool running);

private:
    QWidget* ButtonRow();
    void Start();
    StationRequest Request(const QByteArray& hexFile);
    void StartEnded();
    void AbandonStart();
    void Refuse(const QString& why);
    void Rescan();
    void ShowRunning(bool running);
    void ShowSummary();
    void Ended();

    // The station's flasher: here it only names the HEX file; each worker
    // runs its device's flash with its own copy.
    CStationTorvi m_Flasher;
    std::function<QString()> m_Busy;
    StationForm* m_Form = nullptr;
    QPushButton* m_Start = nullptr;
    QPushButton* m_Cancel = nullptr;
    StationTable* m_Table = nullptr;
    ElidedLabel* m_Summary = nullptr;
    QString m_LogFailure;
    // Owned, as a child; null unless a start is under way.
    StationStart* m_Starting = nullptr;
    std::unique_ptr<StationRun> m_Run;
    std::unique_ptr<CDeviceWatch> m_Watch;
    std::unique_ptr<CProductionLog> m_Log;
    // The run store and the station's side of it, with the serial
    // numbers' place, while a run may use them.
    std::unique_ptr<CRunStore> m_Store;
    bool m_Numbered = false;
    CSerialPlace m_Serial;
    std::unique_ptr<CRunLedger> m_Ledger;
};

#endif
