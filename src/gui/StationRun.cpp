#include "gui/StationRun.h"

#include <QFile>
#include <QSocketNotifier>

#include <set>

#include "station/ResultRecord.h"

StationRun::StationRun(CStationTorvi& flasher, const CDeviceImage& image,
                       const CStationSettings& settings, const CHexFile& hex, CDeviceWatch* watch,
                       CProductionLog* log, QObject* parent)
    : QObject(parent),
      m_Station(new CStation(flasher, image, settings, *this)),
      m_Hex(hex),
      m_Watch(watch),
      m_Log(log),
      m_Frames(image.Frames())
{
    m_Tick.setInterval(CStation::TICK_MS);
    connect(&m_Tick, &QTimer::timeout, this, &StationRun::Step);
}

// The workers are the engine's: a run that is dropped while they still go
// cancels them and waits for their ends, so that none is left behind.
StationRun::~StationRun()
{
    if (!m_Running)
        return;
    disconnect(this, nullptr, nullptr, nullptr);
    m_Station->Cancel();
    m_Notifiers.clear();
    while (m_Station->Step(CStation::TICK_MS)) {}
}

void StationRun::Start(const QStringList& devices)
{
    for (const QString& device : devices)
        m_Station->Offer(QFile::encodeName(device).toStdString());
    Begin();
}

void StationRun::StartOne(const QByteArray& device)
{
    m_Station->Add(device.toStdString());
    Begin();
}

void StationRun::Begin()
{
    m_Running = true;
    m_Station->Begin(m_Watch);
    m_Tick.start();
    Step();
}

void StationRun::Cancel()
{
    if (m_Running)
        m_Station->Cancel();
}

void StationRun::Answer()
{
    if (m_Running)
        m_Station->Answer();
}

void StationRun::Step()
{
    if (!m_Running)
        return;
    bool goesOn = m_Station->Step();
    if (goesOn) {
        FollowHandles();
        emit Ticked();
        return;
    }
    m_Running = false;
    m_Tick.stop();
    m_Notifiers.clear();
    emit Ended();
}

// The engine closes a worker's pipe inside Step, and the number may come
// again for the next worker's pipe in the same Step: a notifier is kept
// for a number as long as the engine reads it.
void StationRun::FollowHandles()
{
    std::vector<int> handles = m_Station->Handles();
    std::set<int> wanted(handles.begin(), handles.end());
    for (auto notifier = m_Notifiers.begin(); notifier != m_Notifiers.end();) {
        if (wanted.count(notifier->first) == 0)
            notifier = m_Notifiers.erase(notifier);
        else
            ++notifier;
    }
    for (int handle : wanted) {
        if (m_Notifiers.count(handle) != 0)
            continue;
        auto* notifier = new QSocketNotifier(handle, QSocketNotifier::Read);
        connect(notifier, &QSocketNotifier::activated, this, &StationRun::Step);
        m_Notifiers[handle].reset(notifier);
    }
}

void StationRun::DeviceEvent(RunEvent event, const CDeviceRun& run)
{
    // The table has the row of a waiting device already.
    if (event == RunEvent::Queued)
        return;
    if (event == RunEvent::Started)
        emit Started(run);
    else
        emit Changed(run);
}

void StationRun::DeviceFinished(const CDeviceRun& run)
{
    if (m_Log) {
        CJsonLine record;
        ResultRecord(record, run, m_Hex);
        const char* text = record.Finish();
        if (!m_Log->Append(text, record.Length()))
            emit LogFailed(QFile::decodeName(run.device), QString::fromLocal8Bit(m_Log->Why()));
    }
    emit Finished(run);
}

void StationRun::WorkerText(const CDeviceRun& run, const CEvent& event)
{
    emit WorkerEvent(run, event);
}
