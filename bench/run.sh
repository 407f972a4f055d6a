#!/usr/bin/env bash
# The benchmark, in one command: builds in Release in its own build
# directory, runs the micro-benchmarks, then flashes a maximal HEX file with
# the real torviflash into torvi-sim - answering at once, with the wire time
# of the 2400-baud line, byte by byte, in USB-adapter chunks, through
# ser2net (raw, RFC 2217, behind a 100 ms round trip), 16 at once - into the
# ATmega8 model, and with one torvi-station into 256 emulators, and sets each
# run's cost against the floor that the link protocol sets for what the
# device saw; and the run store's cost per device (SQLite, and PostgreSQL
# when its server is installed) against a device's flash.
#
# usage: bench/run.sh [BUILD-DIR]        (default build-bench; ~14 minutes)
#   BENCH_ONLY="immediate lost lost-first" runs only those flash runs of the
#   emulator and shows their figures (a minute each).
#   BUILD-DIR absolute, or relative to the source tree; the run's scratch
#   folder goes into TMPDIR (default /tmp).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# shellcheck source=bench/paths.sh
. "$top/bench/paths.sh"
build=$(bench_build_folder "$top" "${1:-build-bench}")

# The protocol's pauses and the line's wire times, in milliseconds.
readonly TRY_PAUSE_MS=350 CONNECT_PAUSE_MS=100
readonly FRAME_WIRE_MS=279.1667 REPLY_WIRE_MS=8.3333  # 67 and 2 bytes at 2400 baud, 10 bits each
# The close's wait: tcdrain (at once on a pseudo-terminal), then the wire
# time of the last frame (the end frame) and two characters more, before
# the line's settings go back.
readonly CLOSE_WAIT_MS=287.5
# A try that gets no reply waits more than the reply wait (1 s) before the
# next: the least such a try costs beyond its pause.
readonly NO_REPLY_WAIT_MS=1000
# Targets.
readonly MAX_RATIO=1.01 MAX_CPU_PERCENT=0.5 MAX_RSS_KIB=4096 MAX_LOAD_US=1000 MAX_STORE_PERCENT=0.1
readonly MAX_SUMMARY_MS=100 MAX_PAGE_MS=1000

echo "== Building in $build (Release)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVI_BUILD_BENCH=ON \
  -DTORVI_BUILD_TESTS=OFF -DTORVI_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target torviflash torvi-sim torvi_bench torvi-measure torvi-chip \
  torvi-station torvi-store-bench torvi-line >/dev/null
flasher=$(bench_program "$build" torviflash)
emulator_program=$(bench_program "$build" torvi-sim)
measure=$(bench_program "$build" torvi-measure)
station=$(bench_program "$build" torvi-station)
chip_program=$(bench_program "$build" torvi-chip)
store_bench=$(bench_program "$build" torvi-store-bench)
line_view=$(bench_program "$build" torvi-line)
boot_elf="$build/firmware/torvi-boot.elf"

work=$(bench_scratch_folder)
emulator=""
net_server=""
net_relay=""
pg_dir=""
cleanup() {
  local pid
  for pid in "$emulator" "$net_server" "$net_relay"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  if [ -n "$pg_dir" ]; then
    as_server "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$pg_dir"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

command -v srec_cat >/dev/null || { echo "srec_cat (package srecord) is needed to check the received image" >&2; exit 1; }
hex="$work/maximal.hex"
bash "$top/bench/maximal-hex.sh" "$hex"
srec_cat "$hex" -intel -o "$work/expected.bin" -binary
echo "== Maximal HEX file: $(wc -l <"$hex") records, $(stat -c %s "$work/expected.bin") data bytes (pages 0..111)"
echo "   load average: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) processors, kernel $(uname -r)"

# Micro-benchmarks ---------------------------------------------------------

if [ -z "${BENCH_ONLY:-}" ]; then
echo
echo "== Micro-benchmarks (Google Benchmark, 5 repetitions, medians)"
"$(bench_program "$build" torvi_bench)" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out_format=csv --benchmark_out="$work/micro.csv" 2>&1 | grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG'
# real_time of a benchmark's median, in the unit it was reported in.
micro_median() {
  awk -F, -v name="\"$1_median\"" '$1 == name { print $3, $5 }' "$work/micro.csv"
}
read -r load_time load_unit < <(micro_median BM_BuildRAM_MaximalHex)
read -r crc_time crc_unit < <(micro_median BM_FrameCrc)
fi

# Flash runs ---------------------------------------------------------------

# Reads KEY from a key=value file.
value() {
  awk -F= -v key="$2" '$1 == key { print $2 }' "$1"
}

# measured_flash NAME DIR DEVICE HEX: torviflash flashes HEX into DEVICE under
# torvi-measure, in DIR (its TorviFl.ini goes there), leaving cost.txt and
# torviflash.log; the bench ends if the flash failed.
measured_flash() {
  local name=$1 dir=$2 device=$3 file=$4 status=0
  (cd "$dir" && "$measure" "$dir/cost.txt" "$flasher" "$device" "$file" </dev/null >"$dir/torviflash.log" 2>&1) ||
    status=$?
  if [ "$status" -ne 0 ] || [ "$(value "$dir/cost.txt" exit_status)" != 0 ]; then
    echo "torviflash failed in the $name run; its output:" >&2
    tail -n 20 "$dir/torviflash.log" >&2
    exit 1
  fi
}

# flash_run NAME WIRE(0|1) DELIVERY(0|1) [EMULATOR-OPTION]...: one flash into a fresh
# emulator; leaves cost.txt (torvi-measure) and emulator.txt (--report) in
# $work/NAME, and the figures in $work/NAME/figures.txt.
flash_run() {
  local name=$1 wire=$2 delivery=$3
  shift 3
  local dir="$work/$name" device
  mkdir -p "$dir"
  # The emulator prints its device path on its first line once it serves.
  exec 3< <(exec "$emulator_program" "$@" --report "$dir/emulator.txt" --image "$dir/received.bin")
  emulator=$!
  read -r device <&3
  measured_flash "$name" "$dir" "$device" "$hex"
  # The emulator ends by itself once the end frame has reached it (with the
  # wire time, once the frame has crossed the line), closing its output. One
  # that never saw the end frame is stopped; its report says what came.
  local ended=0
  read -r -t 10 -u 3 _ || ended=$?
  if [ "$ended" -gt 128 ]; then
    kill "$emulator" 2>/dev/null || true
    wait "$emulator" || true
    emulator=""
    echo "the emulator saw no end frame in the $name run;" \
      "garbled bytes: $(value "$dir/emulator.txt" garbled_bytes)" >&2
    exit 1
  fi
  wait "$emulator" || true
  emulator=""
  exec 3<&-
  if ! cmp -s -n "$(stat -c %s "$work/expected.bin")" "$work/expected.bin" "$dir/received.bin"; then
    echo "the emulator's image differs from the HEX file in the $name run" >&2
    exit 1
  fi
  figures "$dir" "$wire" "$delivery" >"$dir/figures.txt"
}

# A TCP port of 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until something listens on 127.0.0.1:$1, as /proc/net/tcp shows.
await_listening() {
  local hex tries
  hex=$(printf '%04X' "$1")
  for ((tries = 0; tries < 200; tries++)); do
    grep -q "^ *[0-9]*: [0-9A-F]*:$hex [0-9A-F]*:0000 0A" /proc/net/tcp && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

# net_run NAME ACCEPTER SCHEME ROUND-TRIP-MS: as flash_run, through ser2net
# with ACCEPTER in front of the emulator (which it opens at 9600n81), and
# with a round trip above 0 through bench/delay-relay.py as well.
net_run() {
  local name=$1 accepter=$2 scheme=$3 rtt=$4
  local dir="$work/$name" device port
  mkdir -p "$dir"
  exec 3< <(exec "$emulator_program" --report "$dir/emulator.txt" --image "$dir/received.bin")
  emulator=$!
  read -r device <&3
  port=$(free_port)
  # chardelay off, as docs/serial-server.md advises: ser2net's own batching
  # of the device's bytes is no cost of the flasher's.
  printf 'connection: &torvi\n  accepter: %s,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n  options:\n    max-connections: 1\n    chardelay: false\n' \
    "$accepter" "$port" "$device" >"$dir/ser2net.yaml"
  "$(command -v ser2net || echo /usr/sbin/ser2net)" -n -c "$dir/ser2net.yaml" -P "$dir/ser2net.pid" \
    >"$dir/ser2net.log" 2>&1 &
  net_server=$!
  await_listening "$port"
  if [ "$rtt" -gt 0 ]; then
    exec 4< <(exec python3 "$top/bench/delay-relay.py" "$port" $((rtt / 2)))
    net_relay=$!
    read -r port <&4
  fi
  # A failed flash ends the bench, whose cleanup stops the emulator (which
  # would wait for the end frame for ever), the server and the relay.
  measured_flash "$name" "$dir" "${scheme}127.0.0.1:$port" "$hex"
  wait "$emulator" || true
  emulator=""
  exec 3<&-
  kill "$net_server" 2>/dev/null || true
  wait "$net_server" 2>/dev/null || true
  net_server=""
  if [ -n "$net_relay" ]; then
    kill "$net_relay" 2>/dev/null || true
    net_relay=""
    exec 4<&-
  fi
  if ! cmp -s -n "$(stat -c %s "$work/expected.bin")" "$work/expected.bin" "$dir/received.bin"; then
    echo "the $name run did not flash the device" >&2
    exit 1
  fi
  figures "$dir" 0 0 >"$dir/figures.txt"
}

# The figures of one run as key=value lines. The floor: every try (page
# frame) is followed by the 350 ms pause and every connect poll (one per
# request the emulator counted, the answered poll's included) by the 100 ms
# pause; with wire time, each try's frame and reply cross the line too, and
# with a delivery mode the replies wait for the line as the emulator counted.
# A try whose frame got no reply waits the reply wait too (NO_REPLY_WAIT_MS).
# The end frame is no try: no reply is awaited after it, but the close waits
# until it could have left the wire (CLOSE_WAIT_MS), once per run.
# The peak RSS is the larger of wait4's ru_maxrss and the last VmHWM seen in
# /proc: the kernel reads its per-processor memory counters approximately for
# the former, so the two differ by up to some 200 KiB.
figures() {
  local dir=$1 wire=$2 delivery=$3 device=${4:-0}
  cat "$dir/cost.txt" "$dir/emulator.txt" | awk -F= -v wire="$wire" -v delivery="$delivery" -v device="$device" \
    -v try_ms="$TRY_PAUSE_MS" -v poll_ms="$CONNECT_PAUSE_MS" \
    -v frame_wire="$FRAME_WIRE_MS" -v reply_wire="$REPLY_WIRE_MS" -v close_ms="$CLOSE_WAIT_MS" \
    -v no_reply_ms="$NO_REPLY_WAIT_MS" '
    { v[$1] = $2 }
    END {
      floor = v["page_frames"] * try_ms + v["connect_requests"] * poll_ms + close_ms
      unanswered = v["page_frames"] - v["replies_sent"]
      floor += unanswered * no_reply_ms
      if (wire) floor += v["page_frames"] * frame_wire + v["replies_sent"] * reply_wire
      # The time the line itself held the replies back: the gaps between
      # bytes delivered one at a time, or the wait for the tick of an adapter.
      if (delivery) floor += v["reply_delivery_us"] / 1000
      # The time a real device took from the last byte of a frame to its reply.
      if (device) floor += v["device_reply_us"] / 1000
      cpu = v["user_ms"] + v["sys_ms"]
      rss = v["maxrss_kib"] > v["vmhwm_kib"] ? v["maxrss_kib"] : v["vmhwm_kib"]
      printf "wall_ms=%.1f\nfloor_ms=%.1f\nratio=%.4f\n", v["wall_ms"], floor, v["wall_ms"] / floor
      printf "excess_ms=%.1f\nexcess_per_try_ms=%.2f\n", v["wall_ms"] - floor, (v["wall_ms"] - floor) / v["page_frames"]
      printf "cpu_ms=%.1f\nuser_ms=%.1f\nsys_ms=%.1f\ncpu_percent=%.3f\n", cpu, v["user_ms"], v["sys_ms"], 100 * cpu / v["wall_ms"]
      printf "rss_kib=%d\nrss_mib=%.2f\nrss_wait4_kib=%d\nrss_proc_kib=%d\n", rss, rss / 1024, v["maxrss_kib"], v["vmhwm_kib"]
      printf "tries=%d\nframes=%d\nconnect_polls=%d\nreplies=%d\n", v["page_frames"], v["frames"], v["connect_requests"], v["replies_sent"]
      printf "unanswered=%d\n", unanswered
      # From the end frame reaching the emulator until the flasher exited: the
      # wait for a reply that would refuse it, with the wait of the close inside.
      if (v["end_frame_at_us"] > 0) {
        end_wait = (v["exit_at_us"] - v["end_frame_at_us"]) / 1000
        printf "end_wait_ms=%.1f\nend_confirm_ms=%.1f\n", end_wait, end_wait - close_ms
      }
    }'
}

# PASS or MISS: whether A <= B.
verdict() {
  awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "PASS" : "MISS" }'
}

show_run() {
  local name=$1 title=$2 f="$work/$1/figures.txt"
  echo "   $title"
  echo "   emulator saw: $(value "$f" tries) tries, $(value "$f" frames) frames (end frame included)," \
    "$(value "$f" connect_polls) connect requests, $(value "$f" replies) replies"
  echo "   wall $(value "$f" wall_ms) ms, floor $(value "$f" floor_ms) ms, ratio $(value "$f" ratio)" \
    "($(value "$f" excess_ms) ms over the floor, $(value "$f" excess_per_try_ms) ms a try)"
  echo "   processor $(value "$f" cpu_ms) ms (user $(value "$f" user_ms), sys $(value "$f" sys_ms))" \
    "= $(value "$f" cpu_percent) % of wall"
  echo "   peak RSS $(value "$f" rss_kib) KiB (wait4 ru_maxrss $(value "$f" rss_wait4_kib) KiB," \
    "/proc VmHWM last seen $(value "$f" rss_proc_kib) KiB)"
}

# many_runs COUNT: COUNT flashes at once, each into its own emulator, all
# from one working folder (every torviflash rewrites the one TorviFl.ini
# there); each run's figures go to $work/many-N/figures.txt.
many_runs() {
  local count=$1 n device pids=()
  local folder="$work/many"
  mkdir -p "$folder"
  for ((n = 1; n <= count; n++)); do
    mkdir -p "$work/many-$n"
    "$emulator_program" --report "$work/many-$n/emulator.txt" --image "$work/many-$n/received.bin" \
      >"$work/many-$n/device.txt" &
    pids+=($!)
  done
  for ((n = 1; n <= count; n++)); do
    while [ ! -s "$work/many-$n/device.txt" ]; do sleep 0.05; done
  done
  local flashers=()
  for ((n = 1; n <= count; n++)); do
    device=$(head -n 1 "$work/many-$n/device.txt")
    (cd "$folder" && "$measure" "$work/many-$n/cost.txt" "$flasher" "$device" "$hex" </dev/null \
      >"$work/many-$n/torviflash.log" 2>&1) &
    flashers+=($!)
  done
  wait "${flashers[@]}"
  wait "${pids[@]}" || true
  for ((n = 1; n <= count; n++)); do
    local dir="$work/many-$n"
    if [ "$(value "$dir/cost.txt" exit_status)" != 0 ] ||
      ! cmp -s -n "$(stat -c %s "$work/expected.bin")" "$work/expected.bin" "$dir/received.bin"; then
      echo "run $n of $count did not flash the device; its output:" >&2
      tail -n 20 "$dir/torviflash.log" >&2
      exit 1
    fi
    figures "$dir" 0 0 >"$dir/figures.txt"
  done
}

# start_emulators DIR COUNT [with-reports]: COUNT emulators, each printing
# its device into DIR/device-N.txt (with its report and image in
# DIR/emulator-N.txt and DIR/received-N.bin when asked); their devices and
# process ids go onto the caller's `devices` and `pids` once all serve.
start_emulators() {
  local dir=$1 count=$2 reports=${3:-} n
  for ((n = 1; n <= count; n++)); do
    if [ "$reports" = with-reports ]; then
      "$emulator_program" --report "$dir/emulator-$n.txt" --image "$dir/received-$n.bin" \
        >"$dir/device-$n.txt" &
    else
      "$emulator_program" >"$dir/device-$n.txt" &
    fi
    pids+=($!)
  done
  for ((n = 1; n <= count; n++)); do
    while [ ! -s "$dir/device-$n.txt" ]; do sleep 0.05; done
    devices+=("$(head -n 1 "$dir/device-$n.txt")")
  done
}

# station_run COUNT: one torvi-station flashes the maximal HEX file into
# COUNT emulators at once. A device's wall time is its result's "seconds"
# (its worker's run), its floor as figures reckons it from what its
# emulator counted; the station's own processor time, its workers' left
# out, is what torvi-measure read of it alone (self_user_ms, self_sys_ms).
station_run() {
  local count=$1 n dir="$work/station" devices=() pids=()
  mkdir -p "$dir"
  start_emulators "$dir" "$count" with-reports
  (cd "$dir" && "$measure" "$dir/cost.txt" "$station" --json --quiet "$hex" "${devices[@]}" \
    </dev/null >"$dir/results.json" 2>"$dir/station.log") || true
  wait "${pids[@]}" || true
  if [ "$(value "$dir/cost.txt" exit_status)" != 0 ]; then
    echo "torvi-station did not flash every device; its summary:" >&2
    tail -n 20 "$dir/station.log" >&2
    exit 1
  fi
  for ((n = 1; n <= count; n++)); do
    if ! cmp -s -n "$(stat -c %s "$work/expected.bin")" "$work/expected.bin" "$dir/received-$n.bin"; then
      echo "device $n of the station run does not hold the HEX file" >&2
      exit 1
    fi
  done
  python3 - "$dir" "$count" "$TRY_PAUSE_MS" "$CONNECT_PAUSE_MS" "$CLOSE_WAIT_MS" <<'PY' >"$dir/figures.txt"
import json, sys
folder, count = sys.argv[1], int(sys.argv[2])
try_ms, poll_ms, close_ms = map(float, sys.argv[3:6])
def counters(path):
    return dict(line.strip().split("=", 1) for line in open(path) if "=" in line)
seconds = {}
for line in open(folder + "/results.json"):
    record = json.loads(line)
    if record.get("event") == "result":
        seconds[record["device"]] = float(record["seconds"])
worst = 0.0
for n in range(1, count + 1):
    device = open("%s/device-%d.txt" % (folder, n)).readline().strip()
    seen = counters("%s/emulator-%d.txt" % (folder, n))
    floor = int(seen["page_frames"]) * try_ms + int(seen["connect_requests"]) * poll_ms + close_ms
    worst = max(worst, seconds[device] * 1000 / floor)
cost = counters(folder + "/cost.txt")
own = float(cost["self_user_ms"]) + float(cost["self_sys_ms"])
wall = float(cost["wall_ms"])
print("worst_ratio=%.4f" % worst)
print("station_cpu_ms=%.1f" % own)
print("station_wall_ms=%.1f" % wall)
print("station_cpu_percent=%.3f" % (100 * own / wall))
PY
}

# The PostgreSQL server of the store's run: made by initdb in a folder of
# its own, reached only through a Unix socket there; run as nobody when the
# bench runs as root, since the server refuses root.
pg_bin=$(find /usr/lib/postgresql -path '*/bin/initdb' 2>/dev/null | sort -V | tail -n 1 | xargs -r dirname)
as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"
  else
    "$@"
  fi
}
start_postgres() {
  pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/torvi-bench-pg-XXXXXX")
  [ "$(id -u)" -ne 0 ] || chown nobody:nogroup "$pg_dir"
  (cd "$pg_dir" && as_server "$pg_bin/initdb" -D "$pg_dir/data" -U torvi --auth=trust -E UTF8 \
    >"$pg_dir/initdb.log" 2>&1) &&
    (cd "$pg_dir" && as_server "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w \
      -o "-k$pg_dir -clisten_addresses= -p5432" start >/dev/null 2>&1)
}

# store_run NAME STORE: COUNT devices' share of the store, one after the
# other, as the station pays it (a number taken and its record committed,
# then the record completed), set against one flash of the maximal file.
readonly STORE_DEVICES=500
store_run() {
  local name=$1 store=$2 dir="$work/store-$1"
  mkdir -p "$dir"
  "$store_bench" "$store" "$STORE_DEVICES" >"$dir/cost.txt"
  awk -F= -v flash="$(value "$work/immediate/figures.txt" wall_ms)" '{ v[$1] = $2 } END {
      printf "mean_ms=%.3f\nmedian_ms=%.3f\nmax_ms=%.3f\n", v["mean_ms"], v["median_ms"], v["max_ms"]
      printf "flash_ms=%.1f\nshare_percent=%.4f\n", flash, 100 * v["mean_ms"] / flash }' \
    "$dir/cost.txt" >"$dir/figures.txt"
}

# stalled_reader_run COUNT: one torvi-station flashes a 20-page HEX file
# into COUNT emulators with --json and a production log, its standard
# output on a one-page pipe that nobody reads for the first 10 s. Each
# record must be on disk within 1 s of its run's end.
stalled_reader_run() {
  local count=$1 n dir="$work/stalled" devices=() pids=()
  mkdir -p "$dir"
  python3 - "$dir/twenty.hex" <<'PY'
import sys
data = bytes((i * 7 + 3) & 0xFF for i in range(20 * 64))
lines = []
for at in range(0, len(data), 16):
    record = bytes([16, at >> 8, at & 0xFF, 0]) + data[at:at + 16]
    lines.append(":" + record.hex().upper() + "%02X" % (-sum(record) & 0xFF))
open(sys.argv[1], "w").write("\r\n".join(lines + [":00000001FF"]) + "\r\n")
PY
  start_emulators "$dir" "$count"
  python3 "$top/bench/stalled-reader.py" "$dir/production.log" 10 -- "$station" --json \
    --log "$dir/production.log" "$dir/twenty.hex" "${devices[@]}" >"$dir/figures.txt" \
    2>"$dir/station.log"
  wait "${pids[@]}" || true
  if [ "$(value "$dir/figures.txt" flashed)" != "$count" ]; then
    echo "torvi-station did not flash every device behind the stalled reader" >&2
    cat "$dir/figures.txt" "$dir/station.log" >&2
    exit 1
  fi
}

# vanish_run: the device goes away after page 1; three tries of page 2 on a
# line that has hung up, where every read returns at once with nothing.
vanish_run() {
  local dir="$work/vanish" device
  mkdir -p "$dir"
  exec 3< <(exec "$emulator_program" --vanish-after 1)
  emulator=$!
  read -r device <&3
  printf '%s\n%s\n5 \t\t#Timeout Connect\n1 \t\t#Timeout Flash\n3 \t\t#MaxTry\n' "$hex" "$device" \
    >"$dir/TorviFl.ini"
  (cd "$dir" && "$measure" "$dir/cost.txt" "$flasher" </dev/null >"$dir/torviflash.log" 2>&1) || true
  wait "$emulator" || true
  emulator=""
  exec 3<&-
  if [ "$(value "$dir/cost.txt" exit_status)" != 1 ]; then
    echo "the run into a vanished device did not fail as it must" >&2
    exit 1
  fi
  awk -F= '{ v[$1] = $2 } END {
    cpu = v["user_ms"] + v["sys_ms"]
    printf "wall_ms=%.1f\ncpu_ms=%.1f\ncpu_percent=%.3f\n", v["wall_ms"], cpu, 100 * cpu / v["wall_ms"] }' \
    "$dir/cost.txt" >"$dir/figures.txt"
}

# chip_run: the maximal HEX file, pages 0..111, into the ATmega8 on simavr
# with the firmware's boot loader, its host port a UART with a FIFO. The
# flasher sends one page more than the file holds, page 112, the boot
# section's first, which holds nothing: the boot loader takes it without a
# write. The floor: as with wire time,
# and the time the chip took from a frame's last byte to its reply (the
# page's erase, write and read-back) and the FIFO held the reply back.
# chip_run [NAME [CHIP-OPTION]...]: the same with other options of the line
# (a bit error rate, say), in $work/NAME.
chip_run() {
  local name=${1:-chip}
  shift || true
  local dir="$work/$name" device
  mkdir -p "$dir"
  bash "$top/bench/maximal-hex.sh" "$dir/chip.hex" 7168
  srec_cat "$dir/chip.hex" -intel -o "$dir/expected.bin" -binary
  exec 3< <(exec "$chip_program" --boot "$boot_elf" --port fifo --run-after 100 "$@" \
    --report "$dir/emulator.txt" --image "$dir/received.bin")
  emulator=$!
  read -r device <&3
  measured_flash "$name" "$dir" "$device" "$dir/chip.hex"
  wait "$emulator" || true
  emulator=""
  exec 3<&-
  if ! cmp -s -n "$(stat -c %s "$dir/expected.bin")" "$dir/expected.bin" "$dir/received.bin"; then
    echo "the chip's flash differs from the HEX file in the chip run" >&2
    exit 1
  fi
  figures "$dir" 1 1 1 >"$dir/figures.txt"
  cat "$dir/cost.txt" "$dir/emulator.txt" | awk -F= -v try_ms="$TRY_PAUSE_MS" -v poll_ms="$CONNECT_PAUSE_MS" \
    -v frame_wire="$FRAME_WIRE_MS" -v reply_wire="$REPLY_WIRE_MS" -v close_ms="$CLOSE_WAIT_MS" '
    { v[$1] = $2 }
    END {
      wire = v["page_frames"] * (try_ms + frame_wire) + v["connect_requests"] * poll_ms + v["replies_sent"] * reply_wire + close_ms
      printf "wire_floor_ms=%.1f\nwire_ratio=%.4f\n", wire, v["wall_ms"] / wire
      printf "device_ms=%.1f\nhold_ms=%.1f\n", v["device_reply_us"] / 1000, v["reply_delivery_us"] / 1000
      printf "garbled=%d\nfailed_tries=%d\n", v["garbled_from_host"] + v["garbled_to_host"], v["page_frames"] - v["replies_ok"]
    }' >>"$dir/figures.txt"
}

echo
# The end frame's confirmation on a clean run: what the flasher waits after
# the end frame reached the device, beyond the close's wait it always had.
show_end_frame() {
  local f="$work/$1/figures.txt"
  echo "   after the end frame reached the device: $(value "$f" end_wait_ms) ms until the flasher's exit," \
    "$(value "$f" end_confirm_ms) ms beyond the close's wait of $CLOSE_WAIT_MS ms" \
    "(target: at most the reply's bound, $END_BOUND_MS ms: $(verdict "$(value "$f" end_confirm_ms)" "$END_BOUND_MS"))"
}
# The reply's bound on an emulator that answers at once: the ledger's
# margin, and one read of the reply wait that may begin just before it ends.
readonly END_BOUND_MS=350

if [ -n "${BENCH_ONLY:-}" ]; then
  for name in $BENCH_ONLY; do
    case $name in
    immediate) flash_run immediate 0 0 ;;
    lost) flash_run lost 0 0 --fault 10:1:silent --fault 20:1:silent --fault 30:1:junk ;;
    lost-first) flash_run lost-first 0 0 --fault 0:1:silent --fault 0:2:silent ;;
    *)
      echo "BENCH_ONLY: no flash run named $name (immediate, lost, lost-first)" >&2
      exit 2
      ;;
    esac
    show_run "$name" "$name"
    [ "$name" != immediate ] || show_end_frame immediate
  done
  exit 0
fi

echo "== Flash run 1: emulator answering at once (about 40 s)"
flash_run immediate 0 0
show_run immediate "torvi-sim"
show_end_frame immediate
echo
echo "== Flash run 2: emulator taking the wire time (about 73 s)"
flash_run wire 1 0 --wire-time
show_run wire "torvi-sim --wire-time"
echo
echo "== Flash run 3: every byte delivered on its own, 2400-baud character time apart (about 41 s)"
flash_run bytewise 0 1 --bytewise
show_run bytewise "torvi-sim --bytewise"
echo
echo "== Flash run 4: delivered in 16 ms chunks like a USB adapter (about 41 s)"
flash_run chunks 0 1 --chunks 16
show_run chunks "torvi-sim --chunks 16"
if command -v ser2net >/dev/null || [ -x /usr/sbin/ser2net ]; then
  echo
  echo "== Flash run 4a: through ser2net on localhost, raw TCP (about 41 s)"
  net_run net-raw tcp socket:// 0
  show_run net-raw "socket:// through ser2net"
  echo
  echo "== Flash run 4b: through ser2net on localhost, RFC 2217 (about 41 s)"
  net_run net-rfc2217 "telnet(rfc2217),tcp" rfc2217:// 0
  show_run net-rfc2217 "rfc2217:// through ser2net"
  echo
  echo "== Flash run 4c: RFC 2217 through a relay that adds 100 ms of round trip (about 53 s)"
  net_run net-rfc2217-rtt100 "telnet(rfc2217),tcp" rfc2217:// 100
  show_run net-rfc2217-rtt100 "rfc2217:// through ser2net, 100 ms round trip"
  # The relay's own timers run late: the round trip it really gives.
  relay_rtt=$(python3 "$top/bench/relay-round-trip.py" 50)
  f="$work/net-rfc2217-rtt100/figures.txt"
  rtt_limit=$(awk -v floor="$(value "$f" floor_ms)" -v tries="$(value "$f" tries)" -v rtt="$relay_rtt" \
    -v ratio="$MAX_RATIO" 'BEGIN { printf "%.1f", floor * ratio + tries * rtt }')
  echo "   the relay's measured round trip: $relay_rtt ms; target: the floor with its 1 % and one" \
    "measured round trip a try, $rtt_limit ms"
  net_runs=1
else
  echo
  echo "== ser2net is not installed: no runs through a serial server"
  net_runs=0
fi
echo
readonly MANY=16
echo "== Flash run 5: $MANY devices at once from one working folder (about 40 s)"
many_runs "$MANY"
many_cpu=0
many_worst=0
for ((n = 1; n <= MANY; n++)); do
  f="$work/many-$n/figures.txt"
  many_cpu=$(awk -v a="$many_cpu" -v b="$(value "$f" cpu_ms)" 'BEGIN { print a + b }')
  many_worst=$(awk -v a="$many_worst" -v b="$(value "$f" ratio)" 'BEGIN { print (b > a) ? b : a }')
done
many_wall=$(awk -F= '$1 == "wall_ms" && $2 > m { m = $2 } END { print m }' "$work"/many-*/cost.txt)
many_share=$(awk -v c="$many_cpu" -v w="$many_wall" -v n="$MANY" 'BEGIN { printf "%.3f", 100 * c / w / n }')
echo "   all $MANY flashed; worst wall/floor $many_worst; processor of all flashers $many_cpu ms" \
  "in $many_wall ms = $many_share % of one core per device"
echo
echo "== Flash run 7: the ATmega8 on simavr with the firmware's boot loader, FIFO port (about 75 s)"
chip_run
show_run chip "torvi-chip --port fifo (pages 0..110 of the application area)"
f="$work/chip/figures.txt"
echo "   the chip took $(value "$f" device_ms) ms for its replies (page writes), the FIFO held them" \
  "$(value "$f" hold_ms) ms; against wire time alone: floor $(value "$f" wire_floor_ms) ms," \
  "ratio $(value "$f" wire_ratio); garbled bytes $(value "$f" garbled), failed tries $(value "$f" failed_tries)"
echo
echo "== Flash run 7a: the same chip on a noisy line, bit error rate 1e-5 and 1e-4 on the host's bytes (about 160 s)"
chip_run chip-ber5 --bit-error-rate 1e-5 --seed 5
chip_run chip-ber4 --bit-error-rate 1e-4 --seed 4
for name in chip-ber5 chip-ber4; do
  f="$work/$name/figures.txt"
  echo "   $name: $(value "$f" tries) tries ($(value "$f" failed_tries) failed, $(value "$f" unanswered) without reply)," \
    "wall $(value "$f" wall_ms) ms, floor $(value "$f" floor_ms) ms, ratio $(value "$f" ratio)"
done
echo
echo "== Flash run 7b: emulator losing frames 10, 20 and 30 (their first tries get no reply; about 47 s)"
flash_run lost 0 0 --fault 10:1:silent --fault 20:1:silent --fault 30:1:junk
show_run lost "torvi-sim --fault 10:1:silent --fault 20:1:silent --fault 30:1:junk"
echo
echo "== Flash run 7c: emulator losing the first two frames, before the device was ever measured (about 52 s)"
flash_run lost-first 0 0 --fault 0:1:silent --fault 0:2:silent
show_run lost-first "torvi-sim --fault 0:1:silent --fault 0:2:silent"
echo
readonly STATION_DEVICES=256
echo "== Flash run 8: one torvi-station, $STATION_DEVICES devices at once (about 45 s)"
station_run "$STATION_DEVICES"
f="$work/station/figures.txt"
echo "   all $STATION_DEVICES flashed; worst wall/floor $(value "$f" worst_ratio); the station's own" \
  "processor $(value "$f" station_cpu_ms) ms in $(value "$f" station_wall_ms) ms" \
  "= $(value "$f" station_cpu_percent) % of one core"
echo
echo "== Flash run 9: one torvi-station, 64 devices, a standard output reader that stops for 10 s (about 15 s)"
stalled_reader_run 64
f="$work/stalled/figures.txt"
echo "   $(value "$f" records) records, $(value "$f" seen_during_pause) on disk while the reader stood;" \
  "latest $(value "$f" max_delay_ms) ms after its run's end ($(verdict "$(value "$f" max_delay_ms)" 1000));" \
  "stdout lines dropped $(value "$f" dropped_lines); longest run $(value "$f" max_seconds) s"
echo
echo "== Run 6: the device vanishes after page 1, three tries on the hung-up line (about 17 s)"
vanish_run
echo "   wall $(value "$work/vanish/figures.txt" wall_ms) ms, processor" \
  "$(value "$work/vanish/figures.txt" cpu_ms) ms = $(value "$work/vanish/figures.txt" cpu_percent) % of wall"

echo
echo "== Run 9: the run store's cost per device, $STORE_DEVICES devices one after the other (a few seconds)"
store_run sqlite "$work/store.db"
echo "   SQLite (WAL, synchronous FULL): mean $(value "$work/store-sqlite/figures.txt" mean_ms) ms," \
  "max $(value "$work/store-sqlite/figures.txt" max_ms) ms a device"
store_postgres=0
if [ -n "$pg_bin" ] && start_postgres; then
  store_run postgres "postgresql://torvi@/postgres?host=$pg_dir&port=5432"
  store_postgres=1
  echo "   PostgreSQL (Unix socket): mean $(value "$work/store-postgres/figures.txt" mean_ms) ms," \
    "max $(value "$work/store-postgres/figures.txt" max_ms) ms a device"
else
  echo "   PostgreSQL's server is not installed or did not start: no PostgreSQL run"
fi

echo
echo "== Run 10: torvi-line on an SQLite store of 100 000 records over 30 days (a few seconds)"
mkdir -p "$work/line"
/usr/bin/python3 "$top/bench/line-bench.py" "$line_view" "$station" "$work/line" >"$work/line/figures.txt"
echo "   /api/summary of today: median $(value "$work/line/figures.txt" summary_ms) ms," \
  "max $(value "$work/line/figures.txt" summary_max_ms) ms"

# Summary ------------------------------------------------------------------

row() {
  local name=$1 title=$2 f="$work/$1/figures.txt" ratio cpu rss
  ratio=$(value "$f" ratio)
  cpu=$(value "$f" cpu_percent)
  rss=$(value "$f" rss_kib)
  printf '| %s | %.2f s | %.2f s | %s (%s) | %s %% (%s) | %s KiB = %s MiB (%s) |\n' "$title" \
    "$(awk -v x="$(value "$f" wall_ms)" 'BEGIN { print x / 1000 }')" \
    "$(awk -v x="$(value "$f" floor_ms)" 'BEGIN { print x / 1000 }')" \
    "$ratio" "$(verdict "$ratio" "$MAX_RATIO")" "$cpu" "$(verdict "$cpu" "$MAX_CPU_PERCENT")" \
    "$rss" "$(value "$f" rss_mib)" "$(verdict "$rss" "$MAX_RSS_KIB")"
}

load_us=$(awk -v t="$load_time" -v u="$load_unit" 'BEGIN { f = u == "ns" ? 1e-3 : u == "ms" ? 1e3 : u == "s" ? 1e6 : 1; print t * f }')
echo
echo "== Summary (targets: wall/floor <= $MAX_RATIO, processor <= $MAX_CPU_PERCENT % of wall," \
  "peak RSS <= 4 MiB, maximal HEX load well under 1 ms)"
echo
echo "Each floor includes the close's wait, $CLOSE_WAIT_MS ms a run (the end frame's wire time and two characters)."
echo
echo "| Run | Wall | Floor | Wall/floor | Processor/wall | Peak RSS |"
echo "|---|---|---|---|---|---|"
row immediate "torvi-sim (answers at once)"
row wire "torvi-sim --wire-time"
row bytewise "torvi-sim --bytewise"
row chunks "torvi-sim --chunks 16"
row chip "ATmega8 on simavr, FIFO port (wire, page writes, FIFO hold)"
row chip-ber5 "noisy line: the same chip, bit error rate 1e-5 (each unanswered try adds its 1 s reply wait to the floor)"
row chip-ber4 "noisy line: the same chip, bit error rate 1e-4 (likewise)"
row lost "torvi-sim losing three frames (likewise)"
row lost-first "torvi-sim losing the first two frames (likewise; the wait before page 1 for what page 0 left owed is not in the floor)"
f="$work/immediate/figures.txt"
printf '| %s | %.2f s after the end frame | %.3f s beyond the close | at most %.2f s (%s) | | |\n' \
  "the end frame's confirmation, torvi-sim answering at once" \
  "$(awk -v x="$(value "$f" end_wait_ms)" 'BEGIN { print x / 1000 }')" \
  "$(awk -v x="$(value "$f" end_confirm_ms)" 'BEGIN { print x / 1000 }')" \
  "$(awk -v x="$END_BOUND_MS" 'BEGIN { print x / 1000 }')" \
  "$(verdict "$(value "$f" end_confirm_ms)" "$END_BOUND_MS")"
if [ "$net_runs" -eq 1 ]; then
  row net-raw "socket:// through ser2net"
  row net-rfc2217 "rfc2217:// through ser2net"
  # Behind a round trip the target is the floor, with the 1 % that every
  # run has, plus one round trip a try as the relay measurably gives it.
  f="$work/net-rfc2217-rtt100/figures.txt"
  printf '| %s | %.2f s | %.2f s | %s ms over the floor a try, relay round trip %s ms; at most %.2f s (%s) | %s %% | %s KiB |\n' \
    "rfc2217:// through ser2net, 100 ms round trip" \
    "$(awk -v x="$(value "$f" wall_ms)" 'BEGIN { print x / 1000 }')" \
    "$(awk -v x="$(value "$f" floor_ms)" 'BEGIN { print x / 1000 }')" \
    "$(value "$f" excess_per_try_ms)" "$relay_rtt" "$(awk -v x="$rtt_limit" 'BEGIN { print x / 1000 }')" \
    "$(verdict "$(value "$f" wall_ms)" "$rtt_limit")" "$(value "$f" cpu_percent)" "$(value "$f" rss_kib)"
fi
printf '| %s devices at once (worst run) | | | %s (%s) | %s %% of a core per device (%s) | |\n' "$MANY" \
  "$many_worst" "$(verdict "$many_worst" "$MAX_RATIO")" "$many_share" "$(verdict "$many_share" 1)"
f="$work/station/figures.txt"
printf '| torvi-station, %s devices at once (worst device) | | | %s (%s) | station alone %s %% of one core (%s) | |\n' \
  "$STATION_DEVICES" "$(value "$f" worst_ratio)" "$(verdict "$(value "$f" worst_ratio)" "$MAX_RATIO")" \
  "$(value "$f" station_cpu_percent)" "$(verdict "$(value "$f" station_cpu_percent)" 1)"
printf '| device vanished, 3 tries | %.2f s | | | %s %% (%s) | |\n' \
  "$(awk -v x="$(value "$work/vanish/figures.txt" wall_ms)" 'BEGIN { print x / 1000 }')" \
  "$(value "$work/vanish/figures.txt" cpu_percent)" "$(verdict "$(value "$work/vanish/figures.txt" cpu_percent)" 1)"
store_row() {
  local f="$work/store-$1/figures.txt"
  printf '| run store, %s: a number taken and its record made, then completed | %s ms a device (max %s ms) | %s %% of a flash of %.2f s (%s) |\n' \
    "$2" "$(value "$f" mean_ms)" "$(value "$f" max_ms)" "$(value "$f" share_percent)" \
    "$(awk -v x="$(value "$f" flash_ms)" 'BEGIN { print x / 1000 }')" \
    "$(verdict "$(value "$f" share_percent)" "$MAX_STORE_PERCENT")"
}
echo
echo "| Store | Cost | Against the flash (target <= $MAX_STORE_PERCENT %) |"
echo "|---|---|---|"
store_row sqlite "SQLite file"
[ "$store_postgres" -eq 0 ] || store_row postgres "PostgreSQL"
f="$work/line/figures.txt"
echo
echo "| torvi-line, $(value "$f" records) records over $(value "$f" days) days | Median | Max |"
echo "|---|---|---|"
printf '| /api/summary of a day (target <= %s ms) | %s ms (%s) | %s ms |\n' "$MAX_SUMMARY_MS" \
  "$(value "$f" summary_ms)" "$(verdict "$(value "$f" summary_max_ms)" "$MAX_SUMMARY_MS")" "$(value "$f" summary_max_ms)"
printf '| /api/runs?serial=N | %s ms | %s ms |\n' "$(value "$f" serial_ms)" "$(value "$f" serial_max_ms)"
printf '| /runs.csv of a day | %s ms | %s ms |\n' "$(value "$f" csv_ms)" "$(value "$f" csv_max_ms)"
if grep -q '^page_ms=' "$f"; then
  printf '| the page drawn in headless Chromium (target <= %s ms) | %s ms (%s) | %s ms |\n' "$MAX_PAGE_MS" \
    "$(value "$f" page_ms)" "$(verdict "$(value "$f" page_max_ms)" "$MAX_PAGE_MS")" "$(value "$f" page_max_ms)"
fi
echo
echo "| Micro-benchmark | Median |"
echo "|---|---|"
printf '| BuildRAM, maximal HEX file (448 records) | %.1f us (%s) |\n' "$load_us" "$(verdict "$load_us" "$MAX_LOAD_US")"
printf '| CRC-16 of one frame (65 bytes through CTorvi::CRC16) | %.1f %s |\n' "$crc_time" "$crc_unit"
