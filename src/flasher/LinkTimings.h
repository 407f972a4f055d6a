// The link's timings and limits in one table: the boot loader's line and a
// frame's wire time, the pauses of the protocol, and the timings that a run
// is given with their ranges and defaults. The flasher paces itself by
// them; the settings file takes its defaults from here, the station's
// options and the window's spin boxes their ranges and defaults; the
// station bounds a run by them, so that a change of one pause moves the
// bound with it.
#ifndef TORVI_LINK_TIMINGS_H
#define TORVI_LINK_TIMINGS_H

// The boot loader's line: 2400 baud, ten bits a character (8N1).
constexpr unsigned BOOT_LOADER_BAUD = 2400;
constexpr unsigned CHARACTER_BITS = 10;

// A page frame: the page's number, its bytes and their CRC-16. The end
// frame is as long.
constexpr unsigned PAGE_SIZE = 64;
constexpr unsigned FRAME_SIZE = 1 + PAGE_SIZE + 2;
constexpr double FRAME_WIRE_SECONDS = double(FRAME_SIZE * CHARACTER_BITS) / BOOT_LOADER_BAUD;

// The pauses: between two polls of the connect phase, after each try of a
// frame, and the longest that one read waits for a reply's bytes.
constexpr unsigned CONNECT_PAUSE_MS = 100;
constexpr unsigned TRY_PAUSE_MS = 350;
constexpr unsigned REPLY_READ_TIMEOUT_MS = 100;

// The timings of a run, each with its range and its default: the connect
// phase and the reply wait in whole seconds, the tries of each frame.
constexpr unsigned CONNECT_TIMEOUT_LEAST = 1;
constexpr unsigned CONNECT_TIMEOUT_MOST = 3600;
constexpr unsigned CONNECT_TIMEOUT_DEFAULT = 10;
constexpr unsigned REPLY_TIMEOUT_LEAST = 0;
constexpr unsigned REPLY_TIMEOUT_MOST = 600;
constexpr unsigned REPLY_TIMEOUT_DEFAULT = 1;
constexpr unsigned TRIES_LEAST = 1;
constexpr unsigned TRIES_MOST = 1000;
constexpr unsigned TRIES_DEFAULT = 10;
// The boot check's wait in seconds.
constexpr unsigned BOOT_WAIT_LEAST = 1;
constexpr unsigned BOOT_WAIT_MOST = 600;
constexpr unsigned BOOT_WAIT_DEFAULT = 3;

// The flasher's waits count whole seconds and read in tenths: one may run
// this much longer than its seconds.
constexpr double WAIT_SLACK_SECONDS = 1.1;
// A change of the line's speed waits until the last frame has crossed it.
constexpr double SPEED_CHANGE_SECONDS = FRAME_WIRE_SECONDS + 2.5;

// The longest wait, in whole seconds, for replies that frames before may
// still get: twice the tries of a frame, each a reply wait and two seconds,
// and a second.
constexpr long long LateRepliesSeconds(unsigned tries, unsigned replyTimeout)
{
    return 2 * (long long)tries * ((long long)replyTimeout + 2) + 1;
}

#endif
