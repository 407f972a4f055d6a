#!/usr/bin/env bash
# The benchmark, in one command: builds in Release in its own build
# directory, runs the micro-benchmarks, then flashes a maximal HEX file with
# the real torviflash into torvi-sim twice - the emulator answering at once,
# and taking the wire time of the 2400-baud line - and sets each run's cost
# against the floor that the link protocol sets for what the emulator saw.
#
# usage: bench/run.sh [BUILD-DIR]        (default build-bench; ~2 minutes)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${1:-build-bench}

# The protocol's pauses and the line's wire times, in milliseconds.
readonly TRY_PAUSE_MS=350 CONNECT_PAUSE_MS=100
readonly FRAME_WIRE_MS=279.1667 REPLY_WIRE_MS=8.3333  # 67 and 2 bytes at 2400 baud, 10 bits each
# Targets.
readonly MAX_RATIO=1.01 MAX_CPU_PERCENT=0.5 MAX_RSS_KIB=4096 MAX_LOAD_US=1000

echo "== Building in $build (Release)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTORVI_BUILD_BENCH=ON \
  -DTORVI_BUILD_TESTS=OFF -DTORVI_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target torviflash torvi-sim torvi_bench torvi-measure >/dev/null
flasher="$top/$build/src/torviflash"
emulator_program="$top/$build/tools/sim/torvi-sim"
measure="$top/$build/bench/torvi-measure"

work=$(mktemp -d /tmp/torvi-bench-XXXXXX)
emulator=""
cleanup() {
  if [ -n "$emulator" ]; then kill "$emulator" 2>/dev/null || true; fi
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

echo
echo "== Micro-benchmarks (Google Benchmark, 5 repetitions, medians)"
"$top/$build/bench/torvi_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out_format=csv --benchmark_out="$work/micro.csv" 2>&1 | grep -v '^\*\*\*WARNING\*\*\* Library was built as DEBUG'
# real_time of a benchmark's median, in the unit it was reported in.
micro_median() {
  awk -F, -v name="\"$1_median\"" '$1 == name { print $3, $5 }' "$work/micro.csv"
}
read -r load_time load_unit < <(micro_median BM_BuildRAM_MaximalHex)
read -r crc_time crc_unit < <(micro_median BM_FrameCrc)

# Flash runs ---------------------------------------------------------------

# Reads KEY from a key=value file.
value() {
  awk -F= -v key="$2" '$1 == key { print $2 }' "$1"
}

# flash_run NAME WIRE(0|1) [EMULATOR-OPTION]...: one flash into a fresh
# emulator; leaves cost.txt (torvi-measure) and emulator.txt (--report) in
# $work/NAME, and the figures in $work/NAME/figures.txt.
flash_run() {
  local name=$1 wire=$2
  shift 2
  local dir="$work/$name" device status=0
  mkdir -p "$dir"
  # The emulator prints its device path on its first line once it serves.
  exec 3< <(exec "$emulator_program" "$@" --report "$dir/emulator.txt" --image "$dir/received.bin")
  emulator=$!
  read -r device <&3
  # In its own working directory: torviflash writes TorviFl.ini there.
  (cd "$dir" && "$measure" "$dir/cost.txt" "$flasher" "$device" "$hex" </dev/null >"$dir/torviflash.log" 2>&1) ||
    status=$?
  if [ "$status" -ne 0 ] || [ "$(value "$dir/cost.txt" exit_status)" != 0 ]; then
    echo "torviflash failed in the $name run; its output:" >&2
    tail -n 20 "$dir/torviflash.log" >&2
    exit 1
  fi
  wait "$emulator" || true
  emulator=""
  exec 3<&-
  if ! cmp -s -n "$(stat -c %s "$work/expected.bin")" "$work/expected.bin" "$dir/received.bin"; then
    echo "the emulator's image differs from the HEX file in the $name run" >&2
    exit 1
  fi
  figures "$dir" "$wire" >"$dir/figures.txt"
}

# The figures of one run as key=value lines. The floor: every try (page
# frame) is followed by the 350 ms pause and every connect poll (one per
# request the emulator counted, the answered poll's included) by the 100 ms
# pause; with wire time, each try's frame and reply cross the line too. The
# end frame is no try: nothing is awaited after it.
# The peak RSS is the larger of wait4's ru_maxrss and the last VmHWM seen in
# /proc: the kernel reads its per-processor memory counters approximately for
# the former, so the two differ by up to some 200 KiB.
figures() {
  local dir=$1 wire=$2
  cat "$dir/cost.txt" "$dir/emulator.txt" | awk -F= -v wire="$wire" \
    -v try_ms="$TRY_PAUSE_MS" -v poll_ms="$CONNECT_PAUSE_MS" \
    -v frame_wire="$FRAME_WIRE_MS" -v reply_wire="$REPLY_WIRE_MS" '
    { v[$1] = $2 }
    END {
      floor = v["page_frames"] * try_ms + v["connect_requests"] * poll_ms
      if (wire) floor += v["page_frames"] * frame_wire + v["replies_sent"] * reply_wire
      cpu = v["user_ms"] + v["sys_ms"]
      rss = v["maxrss_kib"] > v["vmhwm_kib"] ? v["maxrss_kib"] : v["vmhwm_kib"]
      printf "wall_ms=%.1f\nfloor_ms=%.1f\nratio=%.4f\n", v["wall_ms"], floor, v["wall_ms"] / floor
      printf "excess_ms=%.1f\nexcess_per_try_ms=%.2f\n", v["wall_ms"] - floor, (v["wall_ms"] - floor) / v["page_frames"]
      printf "cpu_ms=%.1f\nuser_ms=%.1f\nsys_ms=%.1f\ncpu_percent=%.3f\n", cpu, v["user_ms"], v["sys_ms"], 100 * cpu / v["wall_ms"]
      printf "rss_kib=%d\nrss_mib=%.2f\nrss_wait4_kib=%d\nrss_proc_kib=%d\n", rss, rss / 1024, v["maxrss_kib"], v["vmhwm_kib"]
      printf "tries=%d\nframes=%d\nconnect_polls=%d\nreplies=%d\n", v["page_frames"], v["frames"], v["connect_requests"], v["replies_sent"]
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

echo
echo "== Flash run 1: emulator answering at once (about 40 s)"
flash_run immediate 0
show_run immediate "torvi-sim"
echo
echo "== Flash run 2: emulator taking the wire time (about 73 s)"
flash_run wire 1 --wire-time
show_run wire "torvi-sim --wire-time"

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
echo "| Run | Wall | Floor | Wall/floor | Processor/wall | Peak RSS |"
echo "|---|---|---|---|---|---|"
row immediate "torvi-sim (answers at once)"
row wire "torvi-sim --wire-time"
echo
echo "| Micro-benchmark | Median |"
echo "|---|---|"
printf '| BuildRAM, maximal HEX file (448 records) | %.1f us (%s) |\n' "$load_us" "$(verdict "$load_us" "$MAX_LOAD_US")"
printf '| CRC-16 of one frame (65 bytes through CTorvi::CRC16) | %.1f %s |\n' "$crc_time" "$crc_unit"
