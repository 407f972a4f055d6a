#include "gui/StationStart.h"

#include <QFile>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "gui/NameField.h"
#include "station/StationTorvi.h"

namespace {

std::atomic<unsigned> g_ThreadsUnderWay {0};

bool Refuse(StationReady& ready, const QString& why)
{
    ready.refusal = why;
    return false;
}

}  // namespace

// The thread's object is no child of the start: it deletes itself once its
// thread has ended, whether the start is still there or not. The thread
// holds its own copy of the request and a share of the result, so that an
// abandoned start leaves it nothing else to touch; Ended comes queued, after
// the thread has written the result, and Qt drops it with a start gone.
StationStart::StationStart(const StationRequest& request, QObject* parent)
    : QObject(parent), m_Ready(std::make_shared<StationReady>())
{
    std::shared_ptr<StationReady> ready = m_Ready;
    QThread* thread = QThread::create([request, ready] { Prepare(request, *ready); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QObject::destroyed, [] { --g_ThreadsUnderWay; });
    connect(thread, &QThread::finished, this, &StationStart::Ended, Qt::QueuedConnection);
    ++g_ThreadsUnderWay;
    thread->start();
}

unsigned StationStart::ThreadsUnderWay()
{
    return g_ThreadsUnderWay;
}

// The steps in the order of the view's refusals. A flasher of the start's
// own loads the HEX file, so that the thread shares no flasher with the
// window.
void StationStart::Prepare(const StationRequest& request, StationReady& ready)
{
    auto loader = std::make_unique<CStationTorvi>();
    if (!Pin(request, *loader, ready))
        return;
    if (!request.bootRefusal.isEmpty() || !request.devicesRefusal.isEmpty()) {
        Refuse(ready,
               !request.bootRefusal.isEmpty() ? request.bootRefusal : request.devicesRefusal);
        return;
    }
    if (!OpenWatchAndLog(request, ready))
        return;
    OpenStore(request, *loader, ready);
}

// The HEX file is read and loaded once, before any device is touched:
// every worker sends that image.
bool StationStart::Pin(const StationRequest& request, CStationTorvi& loader, StationReady& ready)
{
    CopyName(request.hexFile, loader.m_HexFile, sizeof loader.m_HexFile);
    if (!loader.PinImage(ready.hex, ready.image))
        return Refuse(
            ready, tr("The HEX file is refused: %1").arg(QString::fromLocal8Bit(loader.Reason())));
    return true;
}

bool StationStart::OpenWatchAndLog(const StationRequest& request, StationReady& ready)
{
    if (request.watching) {
        ready.watch.reset(new CDeviceWatch);
        QByteArray folder = QFile::encodeName(request.watchFolder);
        if (!ready.watch->Open(folder.constData())) {
            Refuse(ready, tr("The folder %1 cannot be watched: %2")
                              .arg(request.watchFolder, QString::fromLocal8Bit(strerror(errno))));
            ready.watch.reset();
            return false;
        }
    }
    if (!request.productionLog.isEmpty()) {
        ready.log.reset(new CProductionLog);
        QByteArray path = QFile::encodeName(request.productionLog);
        if (!ready.log->Open(path.constData())) {
            Refuse(ready,
                   tr("The production log %1 cannot be opened: %2")
                       .arg(request.productionLog, QString::fromLocal8Bit(ready.log->Why())));
            ready.log.reset();
            ready.watch.reset();
            return false;
        }
    }
    return true;
}

// The store reached and made ready, the serial numbers' place checked
// against the pinned image and their series with a number left, before any
// device is touched.
bool StationStart::OpenStore(const StationRequest& request, const CStationTorvi& loader,
                             StationReady& ready)
{
    if (!request.serialsTaken)
        return Refuse(ready, request.serialsRefusal);
    char why[1024] = {};
    if (request.numbered &&
        !CheckSerialPlace(request.place, ready.image, loader.Held(), why, sizeof why))
        return Refuse(
            ready, tr("The serial number's place is refused: %1").arg(QString::fromLocal8Bit(why)));
    if (request.store.isEmpty())
        return true;
    QByteArray where = QFile::encodeName(request.store);
    ready.store = ::OpenStore(where.constData(), why, sizeof why);
    if (!ready.store)
        return Refuse(ready,
                      tr("The run store cannot be used: %1").arg(QString::fromLocal8Bit(why)));
    CSeriesRequest series = request.series;
    AskForLayout(request.place, series);
    if (request.numbered && !ready.store->UseSeries(series)) {
        Refuse(ready, tr("The serial numbers are refused: %1")
                          .arg(QString::fromLocal8Bit(ready.store->Why())));
        ready.store.reset();
        return false;
    }
    return true;
}
