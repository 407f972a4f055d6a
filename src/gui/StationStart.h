// The start of a station view's run, made ready on a thread of its own so
// that the window answers meanwhile: the HEX file read, hashed and loaded
// (up to 64 MiB), the watched folder and the production log opened, the
// serial numbers' place checked against the image, and the run store
// reached and made ready, which against a server that never answers waits
// for the store's connect timeout. The refusals come in the order in which
// the steps are taken, each as the view shows it.
#ifndef TORVI_STATION_START_H
#define TORVI_STATION_START_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

#include "station/DeviceWatch.h"
#include "station/PinnedImage.h"
#include "station/ProductionLog.h"
#include "station/SerialPlace.h"
#include "store/RunStore.h"

class CStationTorvi;

// What the form asks for, taken on the window's thread before the start;
// the form's own refusals are said once the steps before them have passed.
struct StationRequest {
    QByteArray hexFile;
    QString bootRefusal;
    QString devicesRefusal;
    bool watching = false;
    QString watchFolder;
    // Empty: none.
    QString productionLog;
    QString store;
    bool serialsTaken = false;
    QString serialsRefusal;
    bool numbered = false;
    CSerialPlace place;
    CSeriesRequest series;
};

// What the start made: a refusal, or everything the run is handed.
struct StationReady {
    QString refusal;
    CHexFile hex;
    CDeviceImage image;
    std::unique_ptr<CDeviceWatch> watch;
    std::unique_ptr<CProductionLog> log;
    // Null without a run store; its series made ready when numbered.
    std::unique_ptr<CRunStore> store;
};

// One start under way: it begins on a thread of its own as it is made, and
// says Ended on its owner's thread once Ready() holds what it made.
// Destroyed before that, the start is abandoned: its thread goes on to the
// end of its step by itself and touches nothing outside the start; what it
// made is dropped once it has ended.
class StationStart : public QObject {
    Q_OBJECT
public:
    explicit StationStart(const StationRequest& request, QObject* parent = nullptr);

    StationReady& Ready() { return *m_Ready; }
    // The threads of starts, abandoned or not, that have not yet ended and
    // gone.
    static unsigned ThreadsUnderWay();

signals:
    void Ended();

private:
    // Every step of the start in turn, on the thread that calls it.
    static void Prepare(const StationRequest& request, StationReady& ready);
    static bool Pin(const StationRequest& request, CStationTorvi& loader, StationReady& ready);
    static bool OpenWatchAndLog(const StationRequest& request, StationReady& ready);
    static bool OpenStore(const StationRequest& request, const CStationTorvi& loader,
                          StationReady& ready);

    std::shared_ptr<StationReady> m_Ready;
};

#endif
