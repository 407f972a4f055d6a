// The station: flashes one HEX file into many devices at once, a worker
// process per device, at most `jobs` at a time, and tells its view what
// happens to each. It bounds every run, so that a worker that hangs is
// killed, and it stops on the signals:
//   - a first SIGINT: no new device is taken, the running flashes end as
//     they would; devices still waiting end as cancelled, unstarted;
//   - a second SIGINT, or SIGTERM: the running flashes are cancelled too.
// The store's work runs on a thread of its own (CStoreThread), so that the
// loop goes on while the store keeps it waiting: a device waits for its
// record before its worker starts, a worker for its board's number, and an
// ended device's record is completed meanwhile. A store call for a device
// no worker has touched gives up at any stop, one for a device that ran at
// SIGTERM or a second SIGINT.
#ifndef TORVI_STATION_STATION_H
#define TORVI_STATION_STATION_H

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "station/DeviceAdmission.h"
#include "station/DeviceRun.h"
#include "station/DeviceWatch.h"
#include "station/EventFrame.h"
#include "station/PinnedImage.h"
#include "station/ResultRecord.h"
#include "station/RunLedger.h"
#include "station/StationTorvi.h"
#include "station/StopSignals.h"
#include "station/StoreThread.h"
#include "station/Worker.h"

class CStationView {
public:
    virtual ~CStationView() {}
    virtual void DeviceEvent(RunEvent event, const CDeviceRun& run) = 0;
    virtual void DeviceFinished(const CDeviceRun& run) = 0;
    // Once per turn of the station's loop, with the devices running now.
    virtual void Tick(const std::vector<const CDeviceRun*>& running) { (void)running; }
    // Every event of a view's worker (CRunSettings::viewText) in the order
    // it came, once the station has taken it: the flasher's texts and
    // progress, the port's failures, and its status and result among them.
    virtual void WorkerText(const CDeviceRun& run, const CEvent& event)
    {
        (void)run;
        (void)event;
    }
    // Once, when the station begins to cancel its running flashes (SIGTERM,
    // a second SIGINT, Cancel): from here on it ends within a grace.
    virtual void Cancelling() {}
};

struct CStationSettings {
    CRunSettings run;
    // At most this many at once; 0: as many as the open-file limit allows.
    unsigned jobs = 0;
    // A glob that the base name of a device must match; empty: all do.
    std::string match;
    // The run store's side of the station, when it has one: a record for
    // each device, and its serial number before its worker starts.
    CRunLedger* ledger = nullptr;
};

class CStation {
public:
    // Every device is sent `image`, the one pinned at the start.
    CStation(CStationTorvi& flasher, const CDeviceImage& image, const CStationSettings& settings,
             CStationView& view);
    // A station that goes before its run has ended kills and reaps the
    // workers still running; their devices are not ended, and the view is
    // not told.
    ~CStation();

    // Queues a device, when its name matches; it waits its turn.
    void Add(const std::string& device);
    // The same for a device that the user named: one that is not there, or
    // that was offered before under this name or another, ends at once as
    // failed (DeviceAdmission.h).
    void Offer(const std::string& device);
    bool Matches(const std::string& device) const { return NameMatches(m_Settings.match, device); }
    // Whether the base name of `device` matches `glob`; an empty glob takes all.
    static bool NameMatches(const std::string& glob, const std::string& device);
    // A device refused before any worker: it ends at once as failed.
    void Refuse(const std::string& device, const char* reason, const char* code = "refused");
    // Runs until every device has ended; with `watch`, until a signal
    // stops the station, taking each device that appears meanwhile.
    void Run(CStopSignals& stops, CDeviceWatch* watch = nullptr);

    // The same loop for a front end with an event loop of its own: Begin
    // once, then Step whenever one of Handles() is readable, and at least
    // every TICK_MS for the bounds. Step waits at most `waitMs` for them; it
    // answers false once the station has ended, as Run would return then.
    static constexpr int TICK_MS = 200;
    void Begin(CDeviceWatch* watch = nullptr);
    bool Step(int waitMs = 0);
    // The descriptors that Step reads: the running workers' pipes, the
    // store's answers and, while devices are taken, the watch.
    std::vector<int> Handles() const;
    // No new device is taken, and the running flashes are cancelled, as a
    // second SIGINT does.
    void Cancel();
    // Lets every view's worker that holds its run at a failure of the port
    // go on, with its bound counted afresh.
    void Answer();
    unsigned RunningCount() const { return unsigned(m_Workers.size()); }

    unsigned Jobs() const { return m_Jobs; }
    // The longest a worker may run, in seconds.
    double Bound() const { return m_Bound; }

private:
    struct CWorker {
        CWorker() = default;
        CWorker(const CWorker&) = delete;
        CWorker& operator=(const CWorker&) = delete;
        // Its descriptors still open go with it.
        ~CWorker();

        CDeviceRun run;
        int events = -1;
        CEventDecoder decoder;
        bool result = false;
        bool cancelled = false;
        bool killedForTime = false;
        // Held at a failure of the port until Answer: no bound runs.
        bool holding = false;
        // The station's end of the socket that the board's number goes to,
        // until it has gone; the code of a board that got none.
        int numbers = -1;
        // The store job of its record or its number under way, and since
        // when its number has been waited for.
        unsigned long long job = 0;
        bool numbering = false;
        double askedAt = 0;
        const char* unnumbered = nullptr;
        char unnumberedReason[EVENT_TEXT_SIZE] = {};
        char broken[160] = {};
        double deadline = 0;
    };

    bool Turn(CStopSignals* stops, int waitMs);
    bool StartAndGoOn();
    unsigned Busy() const;
    bool StartNext();
    bool Launch(std::unique_ptr<CWorker> worker);
    void GiveNumber(CWorker& worker);
    unsigned long long HandToStore(StoreWork work, const CDeviceRun& run, bool untouched);
    void TakeStoreAnswers();
    void Recorded(const CStoreJob& answer);
    void Numbered(const CStoreJob& answer);
    void Completed(const CStoreJob& answer);
    void TellStore();
    bool Running(const std::string& device) const;
    void Poll(CStopSignals* stops, CDeviceWatch* watch, int waitMs);
    void TakeSignals(CStopSignals& stops);
    void TakeAppeared(CDeviceWatch& watch);
    void ReadEvents(CWorker& worker);
    void TakeBytes(CWorker& worker, const unsigned char* bytes, size_t count);
    void TakeEvent(CWorker& worker, const CEvent& event);
    bool TakeWorkerText(CWorker& worker, const CEvent& event);
    void Break(CWorker& worker, const char* why);
    void CheckDeadlines();
    bool Reap(CWorker& worker);
    void Finish(CWorker& worker, int status);
    void Ended(CDeviceRun& run);
    void CancelRunning();
    void CancelWaiting();
    void EndUnstarted(CDeviceRun& run);
    void AnnounceWaiting();

    CStationTorvi& m_Flasher;
    CDeviceImage m_Image;
    char m_ImageSha256[SHA256_TEXT_SIZE];
    CStationSettings m_Settings;
    CStationView& m_View;
    unsigned m_Jobs;
    double m_Bound;
    bool m_Taking = true;
    bool m_Cancelling = false;
    // When the store's work still to do is given up, once cancelling.
    double m_StoreEndsAt = 0;
    CDeviceWatch* m_Watch = nullptr;
    CDeviceNames m_Offered;
    std::deque<std::string> m_Waiting;
    // The waiting devices already told as queued.
    std::set<std::string> m_Announced;
    std::vector<std::unique_ptr<CWorker>> m_Workers;
    // The devices whose records are being made, no worker started yet; the
    // workers that ended while their numbers were being taken.
    std::vector<std::unique_ptr<CWorker>> m_Recording;
    std::vector<std::unique_ptr<CWorker>> m_Unanswered;
    // The ended devices whose records are being completed, by job: true for
    // those whose end the view is told then.
    std::map<unsigned long long, bool> m_Completing;
    unsigned long long m_LastJob = 0;
    // Null without a ledger; last, so that it goes first.
    std::unique_ptr<CStoreThread> m_Store;
};

#endif
