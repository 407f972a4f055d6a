#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them side by side, each
# for a bounded time on a copy of its seed corpus (the repository's corpus is
# never changed). Fails if any target finds a crash; the crashing input is kept in
# the build directory and printed.
#
#   bash tools/fuzz.sh [SECONDS]
#
# SECONDS per target: the argument, else FUZZ_SECONDS, else 60.
# FUZZ_BUILD_DIR (default build-fuzz), FUZZ_MAX_LEN (default 4096),
# FUZZ_ELF_SEED (default build/firmware/blink.elf, when it is there).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-${FUZZ_SECONDS:-60}}
build=${FUZZ_BUILD_DIR:-build-fuzz}
elf_seed=${FUZZ_ELF_SEED:-build/firmware/blink.elf}
max_len=${FUZZ_MAX_LEN:-4096}
case $seconds in
  '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac

# target name, corpus folder
targets=(
  "fuzz_hex_image hex"
  "fuzz_settings settings"
  "fuzz_telnet telnet"
  "fuzz_station_events station-events"
  "fuzz_station_record station-record"
)

if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  bash tools/install-deps.sh
fi

export CC=clang CXX=clang++
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTORVI_FUZZ=ON -DTORVI_BUILD_GUI=OFF -DTORVI_BUILD_TESTS=OFF >/dev/null
names=()
for entry in "${targets[@]}"; do names+=("${entry%% *}"); done
cmake --build "$build" -j"$(nproc)" --target "${names[@]}"

# The fuzzers write every input to a file: a memory file system is faster.
base=${TMPDIR:-/tmp}
[ -z "${TMPDIR:-}" ] && [ -w /dev/shm ] && base=/dev/shm
work=$(mktemp -d "$base/torvi-fuzz.XXXXXX")
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

# The targets run side by side, each for the whole SECONDS on a core of its
# own; an interrupted run ends the ones still going.
declare -A pid_of seeds_of
cleanup() {
  local name
  for name in "${!pid_of[@]}"; do kill "${pid_of[$name]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The value of one of libFuzzer's final "stat::" lines in log $1.
stat_of() {
  sed -n "s/^stat::$2: *//p" "$1" | tail -n 1
}

# Starts target $1 on a copy of corpus folder $2.
start_target() {
  local name=$1 folder=$2
  local corpus="$work/corpus-$folder"
  cp -R "fuzz/corpus/$folder" "$corpus"
  # The loader reads ELF files too; the sample's, when a build made it, is
  # their seed (the tree holds no binary of its own).
  if [ "$folder" = hex ] && [ -f "$elf_seed" ]; then
    cp "$elf_seed" "$corpus/sample.elf"
  fi
  seeds_of[$name]=$(ls "$corpus" | wc -l)
  TMPDIR="$work" "$build/bin/$name" "$corpus" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$name-" \
    </dev/null >"$work/$name.log" 2>&1 &
  pid_of[$name]=$!
}

# Waits for target $1 on corpus folder $2 and tells how it went; returns its
# exit status.
report_target() {
  local name=$1 folder=$2
  local corpus="$work/corpus-$folder" log="$work/$name.log" status=0
  wait "${pid_of[$name]}" || status=$?
  unset "pid_of[$name]"
  echo "== $name: ${seconds} s on ${seeds_of[$name]} seeds"
  local runs speed
  runs=$(stat_of "$log" number_of_executed_units)
  speed=$(stat_of "$log" average_exec_per_sec)
  echo "   executions: ${runs:-?} (${speed:-?}/s), corpus grew to $(ls "$corpus" | wc -l) inputs"
  if [ "$status" -ne 0 ]; then
    echo "   FAILED with status $status; end of the log:"
    tail -n 60 "$log" | sed 's/^/   | /'
    local artifact
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    if [ -n "$artifact" ] && [ -f "$artifact" ]; then
      echo "   input ($artifact):"
      od -A x -t x1z -v "$artifact" | sed 's/^/   | /'
    fi
  fi
  return "$status"
}

for entry in "${targets[@]}"; do
  start_target ${entry}
done
failed=0
for entry in "${targets[@]}"; do
  report_target ${entry} || failed=1
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz.sh: a target failed" >&2
  exit 1
fi
echo "fuzz.sh: no crash"
