#!/usr/bin/env python3
"""A torvi-station whose standard output nobody reads for a while.

usage: stalled-reader.py LOG PAUSE_S -- STATION-COMMAND...

Runs the station with its standard output on a pipe of one page, reads
nothing of it for PAUSE_S seconds, then reads it all. Meanwhile the
production log LOG is looked at every 10 ms: each record's delay is the
time it was first seen on disk after its run's end (its "started" plus its
"seconds"). Prints key=value figures.
"""
import fcntl
import json
import os
import subprocess
import sys
import time
from datetime import datetime

F_SETPIPE_SZ = 1031


def run_end(record):
    started = datetime.strptime(record["started"], "%Y-%m-%dT%H:%M:%S.%fZ")
    epoch = (started - datetime(1970, 1, 1)).total_seconds()
    return epoch + float(record["seconds"])


def main():
    log, pause = sys.argv[1], float(sys.argv[2])
    command = sys.argv[sys.argv.index("--") + 1:]
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    station = subprocess.Popen(command, stdout=write_end, stdin=subprocess.DEVNULL)
    os.close(write_end)
    seen = {}  # line number -> wall time first seen
    resumed = time.time() + pause
    while time.time() < resumed and station.poll() is None:
        if os.path.exists(log):
            with open(log) as lines:
                for number, line in enumerate(lines):
                    if line.endswith("\n") and number not in seen:
                        seen[number] = time.time()
        time.sleep(0.01)
    out = b""
    while True:
        chunk = os.read(read_end, 65536)
        if not chunk:
            break
        out += chunk
    status = station.wait()
    with open(log) as lines:
        records = [json.loads(line) for line in lines]
    now = time.time()
    delays = []
    late = 0
    for number, record in enumerate(records):
        delay = seen.get(number, now) - run_end(record)
        delays.append(delay)
        late += delay > 1.0
    objects = [json.loads(line) for line in out.decode("utf-8", "surrogateescape").splitlines() if line.startswith("{")]
    summary = [o for o in objects if o.get("event") == "summary"]
    print("exit_status=%d" % status)
    print("records=%d" % len(records))
    print("flashed=%d" % sum(r["outcome"] == "flashed" for r in records))
    print("seen_during_pause=%d" % len(seen))
    print("max_delay_ms=%.0f" % (1000 * max(delays) if delays else -1))
    print("late_records=%d" % late)
    print("dropped_lines=%s" % (summary[0]["dropped_lines"] if summary else "none"))
    print("max_seconds=%.2f" % max(float(r["seconds"]) for r in records))
    print("stdout_lines=%d" % len(objects))
    print("stdout_bytes=%d" % len(out))


main()
