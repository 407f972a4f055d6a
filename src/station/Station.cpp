#include "station/Station.h"

#include <fnmatch.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "flasher/LinkTimings.h"
#include "serial/LineTime.h"

namespace {

// Descriptors the station keeps for itself: standard ones, the signal
// pipe, the watch, the log, and some slack.
constexpr unsigned RESERVED_FILES = 32;
// How long a cancelled worker has to end by itself before it is killed.
constexpr double CANCEL_GRACE_SECONDS = 5;
// And the store after that, for the records of the workers killed then: a
// store job not done by then is given up.
constexpr double STORE_GRACE_SECONDS = CANCEL_GRACE_SECONDS + 1;
// On top of the longest run that the timings allow (LinkTimings.h).
constexpr double BOUND_MARGIN_SECONDS = 10;
constexpr double TRY_PAUSE_SECONDS = TRY_PAUSE_MS / 1000.0;
// How often, at most, the station takes what its workers sent.
constexpr long long GATHER_MS = 25;
// For the suite only: seconds that replace the bound when they are shorter,
// so that a test of a hanging worker need not wait out a real run's bound.
constexpr const char* TEST_BOUND_VARIABLE = "TORVI_TEST_RUN_BOUND";

long long UnixMilliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// As many workers as descriptors are left, each holding one pipe end here.
unsigned FileLimit()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 64;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    rlim_t files = limit.rlim_cur;
    if (files == RLIM_INFINITY || files > 65536)
        files = 65536;
    return files > RESERVED_FILES + 1 ? unsigned(files - RESERVED_FILES) : 1;
}

// The boot check: two listens, each after a change of speed, and the end
// frame again between them with a change back.
double BootCheckBound(const CBootCheck& boot)
{
    if (!boot.Set())
        return 0;
    double listen = boot.waitSeconds + WAIT_SLACK_SECONDS + SPEED_CHANGE_SECONDS;
    return 2 * listen + SPEED_CHANGE_SECONDS + FRAME_WIRE_SECONDS + SPEED_CHANGE_SECONDS;
}

// The connect phase, then for every frame (each page of the range and the
// one after it) its tries, each a reply wait, the frame's wire time and the
// pause, and the longest wait before the next page for replies still owed.
// Then the end frame's tries, each its wire time, the pause and a wait for
// a reply that refuses it, never longer than that longest wait.
double RunBound(const CDeviceImage& image, const CRunSettings& run)
{
    double frames = double(image.Frames());
    double tryTime = run.replyTimeout + WAIT_SLACK_SECONDS + FRAME_WIRE_SECONDS + TRY_PAUSE_SECONDS;
    double lateWindow =
        double(LateRepliesSeconds(run.tries, run.replyTimeout)) + WAIT_SLACK_SECONDS;
    double endFrame = run.tries * (FRAME_WIRE_SECONDS + TRY_PAUSE_SECONDS + lateWindow);
    return run.connectTimeout + WAIT_SLACK_SECONDS + frames * (run.tries * tryTime + lateWindow) +
           endFrame + BootCheckBound(run.boot) + BOUND_MARGIN_SECONDS;
}

// A test's shorter bound, when one is set; it never lengthens the bound.
double TestBound(double bound)
{
    const char* value = getenv(TEST_BOUND_VARIABLE);
    if (!value || !*value)
        return bound;
    char* end = nullptr;
    double seconds = strtod(value, &end);
    return *end == '\0' && seconds > 0 && seconds < bound ? seconds : bound;
}

const char* OutcomeCode(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Flashed:
        return "flashed";
    case RunOutcome::PortNotOpened:
        return "no-port";
    case RunOutcome::ImageRefused:
        return "image";
    case RunOutcome::NoConnect:
        return "no-connect";
    case RunOutcome::PageFailed:
        return "page-failed";
    case RunOutcome::LineGone:
        return "line-gone";
    case RunOutcome::Cancelled:
        return "cancelled";
    case RunOutcome::NoBoot:
        return "no-boot";
    default:
        return "worker-died";
    }
}

void Describe(char* out, size_t size, int status, bool killedForTime, double bound)
{
    if (killedForTime)
        snprintf(out, size, "the worker ran longer than the bound of %.0f s and was killed", bound);
    else if (WIFSIGNALED(status))
        snprintf(out, size, "the worker ended by signal %d (%s) before its result",
                 WTERMSIG(status), strsignal(WTERMSIG(status)));
    else if (WIFEXITED(status))
        snprintf(out, size, "the worker ended with status %d before its result",
                 WEXITSTATUS(status));
    else
        snprintf(out, size, "the worker ended before its result");
}

}  // namespace

CStation::CStation(CStationTorvi& flasher, const CDeviceImage& image,
                   const CStationSettings& settings, CStationView& view)
    : m_Flasher(flasher), m_Image(image), m_Settings(settings), m_View(view)
{
    // A worker whose board gets a number holds its socket here too.
    bool numbered = settings.ledger && settings.ledger->Place();
    unsigned files = numbered ? std::max(1u, FileLimit() / 2) : FileLimit();
    m_Jobs = settings.jobs == 0 || settings.jobs > files ? files : settings.jobs;
    m_Bound = TestBound(RunBound(image, settings.run));
    ImageSha256(image, m_ImageSha256);
    if (settings.ledger)
        m_Store.reset(new CStoreThread(*settings.ledger, m_Image));
}

CStation::~CStation()
{
    for (const std::unique_ptr<CWorker>& worker : m_Workers) {
        kill(worker->run.worker, SIGKILL);
        while (waitpid(worker->run.worker, nullptr, 0) < 0 && errno == EINTR) {}
    }
}

CStation::CWorker::~CWorker()
{
    if (events >= 0)
        close(events);
    if (numbers >= 0)
        close(numbers);
}

bool CStation::NameMatches(const std::string& glob, const std::string& device)
{
    if (glob.empty())
        return true;
    size_t slash = device.find_last_of('/');
    std::string name = slash == std::string::npos ? device : device.substr(slash + 1);
    return fnmatch(glob.c_str(), name.c_str(), 0) == 0;
}

void CStation::Add(const std::string& device)
{
    if (Matches(device))
        m_Waiting.push_back(device);
}

void CStation::Offer(const std::string& device)
{
    if (!Matches(device))
        return;
    std::string why;
    if (DeviceMissing(device, why))
        Refuse(device, why.c_str(), "no-device");
    else if (m_Offered.Again(device, why))
        Refuse(device, why.c_str(), "same-device");
    else
        m_Waiting.push_back(device);
}

void CStation::Refuse(const std::string& device, const char* reason, const char* code)
{
    CDeviceRun run;
    run.code = code;
    snprintf(run.device, sizeof run.device, "%s", device.c_str());
    snprintf(run.reason, sizeof run.reason, "%s", reason);
    snprintf(run.imageSha256, sizeof run.imageSha256, "%s", m_ImageSha256);
    run.startedUnixMs = UnixMilliseconds();
    run.outcome = DeviceOutcome::Failed;
    Ended(run);
}

// The view is told of the device's end once its record is complete.
void CStation::Ended(CDeviceRun& run)
{
    run.state = DeviceState::Done;
    if (!m_Store) {
        m_View.DeviceFinished(run);
        return;
    }
    m_Completing[HandToStore(StoreWork::End, run, run.worker <= 0)] = true;
}

// A device whose record the store does not hold whole has not ended well,
// whatever its flash did. One that was sent no frame (no worker touched
// it, or it got no number) holds no number, whatever its record says: its
// code says the store failed.
void CStation::Completed(const CStoreJob& answer)
{
    auto completing = m_Completing.find(answer.id);
    if (completing == m_Completing.end())
        return;
    bool tell = completing->second;
    m_Completing.erase(completing);
    if (!tell)
        return;
    CDeviceRun run = answer.run;
    bool written = run.worker > 0 && run.tries > 0;
    if (answer.answer != StoreAnswer::Done) {
        char reason[3 * EVENT_TEXT_SIZE];
        snprintf(reason, sizeof reason, "%s%sits record in the store is not complete: %s",
                 run.outcome == DeviceOutcome::Flashed ? "flashed, but " : run.reason,
                 run.outcome == DeviceOutcome::Flashed ? "" : "; ", answer.why);
        snprintf(run.reason, sizeof run.reason, "%.*s", int(sizeof run.reason - 1), reason);
        run.outcome = DeviceOutcome::Failed;
        run.code = written ? "store-incomplete" : "store-failed";
        run.unrecorded = true;
    }
    m_View.DeviceFinished(run);
}

unsigned long long CStation::HandToStore(StoreWork work, const CDeviceRun& run, bool untouched)
{
    CStoreJob job;
    job.work = work;
    job.id = ++m_LastJob;
    job.untouched = untouched;
    job.run = run;
    m_Store->Hand(job);
    return job.id;
}

// The answers in the order of their jobs: so records are made, and numbers
// taken, in the order the devices started and their boards answered.
void CStation::TakeStoreAnswers()
{
    if (!m_Store)
        return;
    CStoreJob answer;
    while (m_Store->Take(answer)) {
        if (answer.work == StoreWork::Begin)
            Recorded(answer);
        else if (answer.work == StoreWork::Number)
            Numbered(answer);
        else
            Completed(answer);
    }
}

// How far the station has been stopped, for the store's waits.
void CStation::TellStore()
{
    if (m_Store)
        m_Store->Stop(m_Cancelling ? StoreStop::Cancelling
                      : m_Taking   ? StoreStop::None
                                   : StoreStop::Stopped);
}

bool CStation::Running(const std::string& device) const
{
    for (const std::vector<std::unique_ptr<CWorker>>* list : {&m_Workers, &m_Recording})
        for (const std::unique_ptr<CWorker>& worker : *list)
            if (device == worker->run.device)
                return true;
    return false;
}

// The devices that hold a place among the jobs: those running, and those
// whose records are being made.
unsigned CStation::Busy() const
{
    return unsigned(m_Workers.size() + m_Recording.size());
}

// Starts the first waiting device that is not being flashed already (a
// device that came again in a watched folder waits for its run to end).
bool CStation::StartNext()
{
    auto next = std::find_if(m_Waiting.begin(), m_Waiting.end(),
                             [this](const std::string& device) { return !Running(device); });
    if (next == m_Waiting.end())
        return false;
    std::string device = *next;
    // One waiting for its record stays told as queued.
    if (!m_Store || device.size() >= PORT_NAME_SIZE)
        m_Announced.erase(device);
    if (device.size() >= PORT_NAME_SIZE) {
        m_Waiting.erase(next);
        Refuse(device, "the device name is too long", "name-too-long");
        return true;
    }
    std::unique_ptr<CWorker> worker = std::make_unique<CWorker>();
    CDeviceRun& run = worker->run;
    snprintf(run.device, sizeof run.device, "%s", device.c_str());
    snprintf(run.imageSha256, sizeof run.imageSha256, "%s", m_ImageSha256);
    run.startedUnixMs = UnixMilliseconds();
    run.startedAt = MonotonicSeconds();
    m_Waiting.erase(next);
    if (!m_Store)
        return Launch(std::move(worker));
    // Its record is made first, committed before its worker starts.
    worker->job = HandToStore(StoreWork::Begin, run, true);
    m_Recording.push_back(std::move(worker));
    return true;
}

// The device's record has been made, or not: the device starts, unless the
// station was stopped meanwhile.
void CStation::Recorded(const CStoreJob& answer)
{
    auto recording = std::find_if(
        m_Recording.begin(), m_Recording.end(),
        [&answer](const std::unique_ptr<CWorker>& worker) { return worker->job == answer.id; });
    if (recording == m_Recording.end())
        return;
    std::unique_ptr<CWorker> worker = std::move(*recording);
    m_Recording.erase(recording);
    m_Announced.erase(worker->run.device);
    CDeviceRun run = worker->run;
    run.storeKey = answer.run.storeKey;
    if (!m_Taking || answer.answer != StoreAnswer::Done) {
        worker.reset();
        // Stopped while it waited for the store: it is never started, and
        // ends unstarted as the waiting ones do.
        if (!m_Taking) {
            EndUnstarted(run);
            return;
        }
        snprintf(run.reason, sizeof run.reason, "%s", answer.run.reason);
        run.outcome = DeviceOutcome::Failed;
        run.code = "store-failed";
        Ended(run);
        return;
    }
    worker->run.storeKey = run.storeKey;
    Launch(std::move(worker));
}

// Starts the worker of a device taken from the waiting ones; false when it
// waits again for a worker that ends.
bool CStation::Launch(std::unique_ptr<CWorker> worker)
{
    CDeviceRun& run = worker->run;
    // The worker's bound counts from its start, not from the store's answer.
    run.startedAt = MonotonicSeconds();
    const CSerialPlace* serial = m_Settings.ledger ? m_Settings.ledger->Place() : nullptr;
    run.worker = StartWorker(m_Flasher, run.device, m_Image, m_Settings.run, worker->events, serial,
                             worker->numbers);
    if (run.worker < 0) {
        int error = errno;
        CDeviceRun unstarted = run;
        unstarted.outcome = DeviceOutcome::Failed;
        unstarted.code = "no-worker";
        snprintf(unstarted.reason, sizeof unstarted.reason, "no worker could be started: %s",
                 strerror(error));
        // Out of processes for now: the device waits until a worker ends;
        // with none running it cannot wait for that. Its record says so,
        // and the device gets a new one when it starts.
        if (!m_Workers.empty()) {
            m_Waiting.push_front(unstarted.device);
            if (m_Store && unstarted.storeKey >= 0)
                m_Completing[HandToStore(StoreWork::End, unstarted, true)] = false;
            return false;
        }
        Ended(unstarted);
        return true;
    }
    run.state = DeviceState::Running;
    worker->deadline = run.startedAt + m_Bound;
    m_Workers.push_back(std::move(worker));
    m_View.DeviceEvent(RunEvent::Started, run);
    return true;
}

// The board's boot loader has answered: its number is taken and committed
// now, before the worker sends its first page frame. A board that gets
// none is sent no page, and fails with the store's reason. The store's time
// is not counted against the worker's bound.
void CStation::GiveNumber(CWorker& worker)
{
    CDeviceRun& run = worker.run;
    if (worker.numbers < 0 || worker.numbering) {
        Break(worker, "a serial number asked for out of turn");
        return;
    }
    // Its board has been sent no page yet: any stop gives the wait up, and
    // it takes no number. The worker waits for it, its bound held.
    worker.job = HandToStore(StoreWork::Number, run, true);
    worker.numbering = true;
    worker.askedAt = MonotonicSeconds();
}

// The number taken, or none: the worker is told, and goes on. A worker that
// ended meanwhile ends now, with what its record holds.
void CStation::Numbered(const CStoreJob& answer)
{
    auto asked = [&answer](const std::unique_ptr<CWorker>& worker) {
        return worker->numbering && worker->job == answer.id;
    };
    auto running = std::find_if(m_Workers.begin(), m_Workers.end(), asked);
    auto ended = std::find_if(m_Unanswered.begin(), m_Unanswered.end(), asked);
    CWorker* found = running != m_Workers.end()    ? running->get()
                     : ended != m_Unanswered.end() ? ended->get()
                                                   : nullptr;
    if (!found)
        return;
    CWorker& worker = *found;
    CDeviceRun& run = worker.run;
    worker.numbering = false;
    if (!worker.cancelled)
        worker.deadline += MonotonicSeconds() - worker.askedAt;
    bool given = answer.answer == StoreAnswer::Done;
    if (given) {
        run.numbered = true;
        run.serial = answer.run.serial;
        snprintf(run.imageSha256, sizeof run.imageSha256, "%s", answer.run.imageSha256);
    } else {
        worker.unnumbered =
            answer.answer == StoreAnswer::UsedUp ? "series-used-up" : "store-failed";
        snprintf(worker.unnumberedReason, sizeof worker.unnumberedReason, "%s", answer.run.reason);
    }
    if (worker.numbers >= 0) {
        AnswerNumber(worker.numbers, given, run.serial);
        close(worker.numbers);
        worker.numbers = -1;
    }
    if (given)
        m_View.DeviceEvent(RunEvent::Numbered, run);
    if (ended != m_Unanswered.end()) {
        std::unique_ptr<CWorker> gone = std::move(*ended);
        m_Unanswered.erase(ended);
        Ended(run);
    }
}

// One look at the workers' pipes costs the kernel as much for one ready
// pipe as for all of them: woken for each event alone, the station's own
// processor time would grow with the square of the devices. So the loop
// takes what came at most every GATHER_MS; the workers' flashes do not
// wait for it.
void CStation::Run(CStopSignals& stops, CDeviceWatch* watch)
{
    Begin(watch);
    long long turn = MonotonicMilliseconds();
    while (Turn(&stops, TICK_MS)) {
        turn += GATHER_MS;
        long long left = turn - MonotonicMilliseconds();
        if (left <= 0) {
            turn -= left;
            continue;
        }
        struct timespec pause = {0, long(left) * 1000000L};
        nanosleep(&pause, nullptr);  // a signal ends it early, and is taken at once
    }
}

void CStation::Begin(CDeviceWatch* watch)
{
    m_Watch = watch;
    if (watch)
        TakeAppeared(*watch);
}

bool CStation::Step(int waitMs)
{
    return Turn(nullptr, waitMs);
}

// One turn of the loop: waits up to `waitMs` for the workers, the signals
// and the watch, then looks at the deadlines.
bool CStation::Turn(CStopSignals* stops, int waitMs)
{
    if (!StartAndGoOn())
        return false;
    Poll(stops, m_Taking ? m_Watch : nullptr, waitMs);
    CheckDeadlines();
    std::vector<const CDeviceRun*> running;
    for (const std::unique_ptr<CWorker>& worker : m_Workers)
        running.push_back(&worker->run);
    m_View.Tick(running);
    return StartAndGoOn();
}

// Starts the devices that may start now; false once nothing runs, nothing
// more will come and the store has done its work, the devices still
// waiting ended as cancelled.
bool CStation::StartAndGoOn()
{
    while (m_Taking && Busy() < m_Jobs && StartNext()) {}
    if (m_Taking)
        AnnounceWaiting();
    bool more = m_Taking && (m_Watch || !m_Waiting.empty());
    if (Busy() > 0 || more)
        return true;
    CancelWaiting();
    return m_Store && m_Store->Pending() > 0;
}

// Each device that could not start at once is told once as queued: one
// that waits for a place among the jobs, or for its record longer than a
// tick.
void CStation::AnnounceWaiting()
{
    std::vector<std::string> waiting(m_Waiting.begin(), m_Waiting.end());
    double now = MonotonicSeconds();
    for (const std::unique_ptr<CWorker>& worker : m_Recording)
        if (now - worker->run.startedAt > TICK_MS / 1000.0)
            waiting.push_back(worker->run.device);
    for (const std::string& device : waiting) {
        if (!m_Announced.insert(device).second)
            continue;
        CDeviceRun run;
        snprintf(run.device, sizeof run.device, "%s", device.c_str());
        m_View.DeviceEvent(RunEvent::Queued, run);
    }
}

std::vector<int> CStation::Handles() const
{
    std::vector<int> handles;
    if (m_Taking && m_Watch)
        handles.push_back(m_Watch->Handle());
    for (const std::unique_ptr<CWorker>& worker : m_Workers)
        if (worker->events >= 0)
            handles.push_back(worker->events);
    if (m_Store && m_Store->Handle() >= 0)
        handles.push_back(m_Store->Handle());
    return handles;
}

void CStation::Cancel()
{
    m_Taking = false;
    CancelRunning();
}

void CStation::Answer()
{
    double now = MonotonicSeconds();
    for (const std::unique_ptr<CWorker>& worker : m_Workers) {
        if (!worker->holding)
            continue;
        worker->holding = false;
        if (!worker->cancelled)
            worker->deadline = now + m_Bound;
        AnswerWorker(worker->run.worker);
    }
}

void CStation::Poll(CStopSignals* stops, CDeviceWatch* watch, int waitMs)
{
    std::vector<struct pollfd> fds;
    fds.push_back({stops ? stops->Handle() : -1, POLLIN, 0});
    fds.push_back({watch ? watch->Handle() : -1, POLLIN, 0});
    fds.push_back({m_Store ? m_Store->Handle() : -1, POLLIN, 0});
    constexpr size_t FIRST_WORKER = 3;
    for (const std::unique_ptr<CWorker>& worker : m_Workers)
        fds.push_back({worker->events, POLLIN, 0});
    int ready = poll(fds.data(), fds.size(), waitMs);
    if (stops && ready > 0 && fds[0].revents)
        TakeSignals(*stops);
    // The store's answers are taken at every turn: its wake-up only
    // shortens the wait.
    TakeStoreAnswers();
    if (ready <= 0)
        return;
    if (watch && fds[1].revents)
        TakeAppeared(*watch);
    // Ended workers leave the list; the ones polled are the first ones.
    std::vector<CWorker*> polled;
    for (size_t i = 0; i + FIRST_WORKER < fds.size(); ++i)
        polled.push_back(m_Workers[i].get());
    for (size_t i = 0; i < polled.size(); ++i)
        if (fds[i + FIRST_WORKER].revents)
            ReadEvents(*polled[i]);
}

void CStation::TakeSignals(CStopSignals& stops)
{
    stops.Drain();
    // Every stop request ends the taking of devices; a first SIGINT lets the
    // running flashes finish, the others cancel them.
    if (stops.Interrupts() >= 1 || stops.Terminated())
        m_Taking = false;
    if (stops.Interrupts() >= 2 || stops.Terminated())
        CancelRunning();
    TellStore();
}

void CStation::TakeAppeared(CDeviceWatch& watch)
{
    std::vector<std::string> paths;
    watch.Appeared(paths);
    for (const std::string& path : paths)
        Add(path);
}

void CStation::CancelRunning()
{
    double now = MonotonicSeconds();
    if (!m_Cancelling) {
        m_View.Cancelling();
        m_StoreEndsAt = now + STORE_GRACE_SECONDS;
    }
    m_Cancelling = true;
    for (const std::unique_ptr<CWorker>& worker : m_Workers) {
        if (worker->cancelled)
            continue;
        worker->cancelled = true;
        worker->holding = false;
        kill(worker->run.worker, SIGTERM);
        worker->deadline = std::min(worker->deadline, now + CANCEL_GRACE_SECONDS);
    }
    TellStore();
}

void CStation::CancelWaiting()
{
    while (!m_Waiting.empty()) {
        CDeviceRun run;
        snprintf(run.device, sizeof run.device, "%s", m_Waiting.front().c_str());
        snprintf(run.imageSha256, sizeof run.imageSha256, "%s", m_ImageSha256);
        run.startedUnixMs = UnixMilliseconds();
        m_Waiting.pop_front();
        EndUnstarted(run);
    }
}

// A device the station was stopped before it started; its record, when
// one was made, is completed so.
void CStation::EndUnstarted(CDeviceRun& run)
{
    snprintf(run.reason, sizeof run.reason, "not started: the station was stopped");
    run.code = "not-started";
    run.outcome = DeviceOutcome::Cancelled;
    Ended(run);
}

// Takes what the pipe holds now, up to its end: a worker that has ended
// leaves its place in this turn rather than the next. A pipe's worth at
// most, so that no worker's stream holds the turn.
void CStation::ReadEvents(CWorker& worker)
{
    constexpr int MOST_READS = 16;
    unsigned char bytes[EVENT_FRAME_SIZE];
    ssize_t count = 0;
    for (int reads = 0; reads < MOST_READS; ++reads) {
        count = read(worker.events, bytes, sizeof bytes);
        if (count < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (count <= 0)
            break;
        if (worker.broken[0] == '\0')
            TakeBytes(worker, bytes, size_t(count));
    }
    if (count > 0)
        return;
    // The stream ended: the worker has ended or is about to.
    if (worker.broken[0] == '\0' && worker.decoder.InFrame())
        Break(worker, "its stream ended in the middle of an event");
    close(worker.events);
    worker.events = -1;
    Reap(worker);
}

void CStation::TakeBytes(CWorker& worker, const unsigned char* bytes, size_t count)
{
    worker.decoder.Feed(bytes, count);
    CEvent event;
    CEventDecoder::Step step;
    while ((step = worker.decoder.Next(event)) == CEventDecoder::Step::Event)
        TakeEvent(worker, event);
    if (step == CEventDecoder::Step::Broken)
        Break(worker, worker.decoder.Why());
}

// A worker whose stream makes no sense is stopped: nothing more of it is
// believed.
void CStation::Break(CWorker& worker, const char* why)
{
    if (worker.broken[0] == '\0')
        snprintf(worker.broken, sizeof worker.broken, "the worker's events were garbled: %s", why);
    kill(worker.run.worker, SIGKILL);
}

void CStation::TakeEvent(CWorker& worker, const CEvent& event)
{
    CDeviceRun& run = worker.run;
    if (worker.result) {
        Break(worker, "an event after the result");
        return;
    }
    switch (event.kind) {
    case EventKind::Started:
        if (event.numbers[0] != (unsigned long)run.worker)
            Break(worker, "the events name another process");
        break;
    case EventKind::Identity:
        snprintf(run.usb.vendor, sizeof run.usb.vendor, "%.*s", int(USB_TEXT_SIZE - 1),
                 event.texts[0]);
        snprintf(run.usb.model, sizeof run.usb.model, "%.*s", int(USB_TEXT_SIZE - 1),
                 event.texts[1]);
        snprintf(run.usb.serial, sizeof run.usb.serial, "%.*s", int(USB_TEXT_SIZE - 1),
                 event.texts[2]);
        break;
    case EventKind::Status:
        snprintf(run.status, sizeof run.status, "%s", event.texts[0]);
        m_View.DeviceEvent(RunEvent::Status, run);
        break;
    case EventKind::Page:
        run.paging = true;
        run.page = unsigned(event.numbers[0]);
        run.lastPage = unsigned(event.numbers[1]);
        run.marks[0] = '\0';
        m_View.DeviceEvent(RunEvent::Page, run);
        break;
    case EventKind::Try: {
        const char marks[] = ".cvt";
        unsigned result = unsigned(event.numbers[1]);
        if (result > unsigned(PageTry::NoReply)) {
            Break(worker, "a try of no known result");
            return;
        }
        size_t length = strlen(run.marks);
        if (length + 1 < sizeof run.marks) {
            run.marks[length] = marks[result];
            run.marks[length + 1] = '\0';
        }
        ++run.tries;
        if (result == unsigned(PageTry::Accepted))
            ++run.pages;
        m_View.DeviceEvent(RunEvent::Try, run);
        break;
    }
    case EventKind::Result: {
        RunOutcome outcome = RunOutcome(event.numbers[0]);
        if (event.numbers[0] > (unsigned long)RunOutcome::NoBoot) {
            Break(worker, "a result of no known outcome");
            return;
        }
        worker.result = true;
        run.code = OutcomeCode(outcome);
        run.outcome = outcome == RunOutcome::Flashed     ? DeviceOutcome::Flashed
                      : outcome == RunOutcome::Cancelled ? DeviceOutcome::Cancelled
                                                         : DeviceOutcome::Failed;
        run.pages = unsigned(event.numbers[1]);
        run.tries = unsigned(event.numbers[2]);
        run.checksums = unsigned(event.numbers[3]);
        run.rejects = unsigned(event.numbers[4]);
        run.timeouts = unsigned(event.numbers[5]);
        snprintf(run.reason, sizeof run.reason, "%s", event.texts[0]);
        if (worker.unnumbered) {
            run.outcome = DeviceOutcome::Failed;
            run.code = worker.unnumbered;
            snprintf(run.reason, sizeof run.reason, "%s", worker.unnumberedReason);
        }
        break;
    }
    case EventKind::Boot:
        if (event.numbers[0] > (unsigned long)BootHeard::NotHeard) {
            Break(worker, "a boot check of no known result");
            return;
        }
        run.boot = BootCode(BootHeard(event.numbers[0]));
        snprintf(run.bootText, sizeof run.bootText, "%.*s", int(sizeof run.bootText - 1),
                 event.texts[0]);
        break;
    case EventKind::Connected:
        GiveNumber(worker);
        break;
    case EventKind::ViewText:
    case EventKind::Progress:
    case EventKind::PortFailure:
    case EventKind::Checked:
        if (!TakeWorkerText(worker, event))
            return;
        break;
    }
    if (m_Settings.run.viewText)
        m_View.WorkerText(run, event);
}

// A first failure of the port holds a view's worker until Answer, unless
// its run is being cancelled, which ends the hold.
bool CStation::TakeWorkerText(CWorker& worker, const CEvent& event)
{
    if (event.kind == EventKind::ViewText &&
        (event.numbers[0] < (unsigned long)ViewTextKind::Message ||
         event.numbers[0] > (unsigned long)ViewTextKind::Reason)) {
        Break(worker, "a text of no known kind");
        return false;
    }
    if (event.kind == EventKind::PortFailure && event.numbers[0] == 0 && !worker.cancelled)
        worker.holding = true;
    return true;
}

void CStation::CheckDeadlines()
{
    double now = MonotonicSeconds();
    if (m_Store && m_Cancelling && now > m_StoreEndsAt)
        m_Store->Stop(StoreStop::Ending);
    for (size_t i = 0; i < m_Workers.size();) {
        CWorker& worker = *m_Workers[i];
        bool held = worker.holding || (worker.numbering && !worker.cancelled);
        if (now > worker.deadline && !worker.killedForTime && !held) {
            worker.killedForTime = !worker.cancelled;
            kill(worker.run.worker, SIGKILL);
        }
        // A worker whose stream has ended is reaped once it has exited.
        if (worker.events < 0 && Reap(worker))
            continue;
        ++i;
    }
}

// True when the worker has exited and its device has ended.
bool CStation::Reap(CWorker& worker)
{
    int status = 0;
    pid_t reaped;
    do
        reaped = waitpid(worker.run.worker, &status, WNOHANG);
    while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return false;
    Finish(worker, status);
    return true;
}

void CStation::Finish(CWorker& worker, int status)
{
    CDeviceRun& run = worker.run;
    run.seconds = MonotonicSeconds() - run.startedAt;
    if (worker.broken[0] != '\0') {
        run.outcome = DeviceOutcome::Failed;
        run.code = "worker-garbled";
        snprintf(run.reason, sizeof run.reason, "%s", worker.broken);
    } else if (!worker.result) {
        run.outcome = worker.cancelled ? DeviceOutcome::Cancelled : DeviceOutcome::Failed;
        run.code = worker.cancelled       ? "cancelled"
                   : worker.killedForTime ? "worker-bound"
                                          : "worker-died";
        Describe(run.reason, sizeof run.reason, status, worker.killedForTime, m_Bound);
    }
    if (worker.events >= 0)
        close(worker.events);
    worker.events = -1;
    auto held = std::find_if(
        m_Workers.begin(), m_Workers.end(),
        [&worker](const std::unique_ptr<CWorker>& each) { return each.get() == &worker; });
    std::unique_ptr<CWorker> ended = std::move(*held);
    m_Workers.erase(held);
    // Its number may be taken still: the device ends with what its record
    // holds then.
    if (worker.numbering) {
        m_Unanswered.push_back(std::move(ended));
        return;
    }
    // The worker, its number's socket with it, goes once its device has
    // ended.
    Ended(run);
}
