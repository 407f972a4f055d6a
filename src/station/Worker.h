// A worker: a child process that flashes one device with the station's
// flasher and sends its events on a pipe. A crash or a hang of the worker
// is its device's alone.
#ifndef TORVI_STATION_WORKER_H
#define TORVI_STATION_WORKER_H

#include <sys/types.h>

#include "flasher/BootCheck.h"
#include "flasher/LinkTimings.h"
#include "station/SerialPlace.h"
#include "station/StationTorvi.h"

struct CRunSettings {
    unsigned connectTimeout = CONNECT_TIMEOUT_DEFAULT;
    unsigned replyTimeout = REPLY_TIMEOUT_DEFAULT;
    unsigned tries = TRIES_DEFAULT;
    // After the end frame: the application's text to hear (none by default).
    CBootCheck boot;
    // The worker of a view that shows its one run as the console does: it
    // sends every text of the flasher and of the port too, and holds the run
    // at a failure of the port until the view answers it (AnswerWorker), as
    // a message box does, or the run is cancelled.
    bool viewText = false;
};

// Starts the worker of `device`, which sends it exactly `image` (a view's
// worker, CRunSettings::viewText, loads the HEX file that `flasher` names
// itself, as the console does); answers its process id and sets `events`
// to the read end of its pipe (non-blocking, closed on exec), or -1 when no
// process could be started (errno says why). With `serial`, the worker
// asks for its board's number once the boot loader has answered (a
// Connected event) and writes it there in its image: `numbers` is set to
// the station's end of the socket that the answer goes to (closed on exec).
pid_t StartWorker(CStationTorvi& flasher, const char* device, const CDeviceImage& image,
                  const CRunSettings& settings, int& events, const CSerialPlace* serial,
                  int& numbers);
// Answers a worker's Connected event on `numbers`; false when the worker
// cannot be told (it has gone).
bool AnswerNumber(int numbers, bool given, unsigned long long number);
// Lets a worker that holds its run at a failure of the port go on.
void AnswerWorker(pid_t worker);

#endif
