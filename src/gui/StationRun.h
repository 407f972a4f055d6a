// One run of the station's engine inside the window's event loop: the
// workers' pipes and the watch are socket notifiers, a timer keeps the
// engine's bounds and the elapsed times, and every event and result of the
// engine becomes a signal. Each result also goes to the production log when
// one is given, as torvi-station writes it.
#ifndef TORVI_STATION_RUN_H
#define TORVI_STATION_RUN_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>

#include "station/ProductionLog.h"
#include "station/Station.h"

class QSocketNotifier;

class StationRun : public QObject, private CStationView {
    Q_OBJECT
public:
    // Every device is sent `image`, pinned from the HEX file `hex`; `watch`
    // and `log` may be null, and outlive the run.
    StationRun(CStationTorvi& flasher, const CDeviceImage& image, const CStationSettings& settings,
               const CHexFile& hex, CDeviceWatch* watch, CProductionLog* log,
               QObject* parent = nullptr);
    ~StationRun() override;

    // Offers the devices to the engine, which fails a missing one and a
    // second name of one port at once, and starts.
    void Start(const QStringList& devices);
    // Starts the flash of one device, whatever its name: the worker finds
    // out whether it is there, as the one-device view's runs do.
    void StartOne(const QByteArray& device);
    void Cancel();
    // Lets a view's worker that holds its run at a failure of the port go on.
    void Answer();
    bool Running() const { return m_Running; }
    unsigned Frames() const { return m_Frames; }

signals:
    void Started(const CDeviceRun& run);
    void Changed(const CDeviceRun& run);
    void Finished(const CDeviceRun& run);
    // A result that did not reach the production log, and why.
    void LogFailed(const QString& device, const QString& why);
    // Every event of a view's worker (CRunSettings::viewText), in order.
    void WorkerEvent(const CDeviceRun& run, const CEvent& event);
    void Ticked();
    void Ended();

private:
    void DeviceEvent(RunEvent event, const CDeviceRun& run) override;
    void DeviceFinished(const CDeviceRun& run) override;
    void WorkerText(const CDeviceRun& run, const CEvent& event) override;
    void Begin();
    void Step();
    void FollowHandles();

    std::unique_ptr<CStation> m_Station;
    CHexFile m_Hex;
    CDeviceWatch* m_Watch;
    CProductionLog* m_Log;
    unsigned m_Frames;
    bool m_Running = false;
    QTimer m_Tick;
    // One notifier per descriptor that the engine reads now.
    std::map<int, std::unique_ptr<QSocketNotifier>> m_Notifiers;
};

#endif
