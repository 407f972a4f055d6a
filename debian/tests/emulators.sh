# Sourced by the tests: emulators of the TORVI boot loader (torvi-sim, from
# the PATH) and the check of what they received. Each test has a folder of
# its own, $AUTOPKGTEST_TMP, which autopkgtest gives and removes.

set -euo pipefail

: "${AUTOPKGTEST_TMP:?the folder of the test}"
firmware=$(cd "$(dirname "$0")/../.." && pwd)/firmware/sample.hex
emulator_pids=()
emulator_devices=()

stop_emulators() {
  local pid
  for pid in "${emulator_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
}
trap stop_emulators EXIT

# start_emulator NAME: a torvi-sim that writes the image it receives to
# $AUTOPKGTEST_TMP/NAME.bin; its device is appended to emulator_devices.
start_emulator() {
  local name=$1 fifo="$AUTOPKGTEST_TMP/$1.out" device=""
  mkfifo "$fifo"
  torvi-sim --image "$AUTOPKGTEST_TMP/$name.bin" >"$fifo" 2>"$AUTOPKGTEST_TMP/$name.err" &
  emulator_pids+=($!)
  exec {out}<"$fifo"
  read -r -t 10 device <&"$out" || true
  if [ -z "$device" ]; then
    cat "$AUTOPKGTEST_TMP/$name.err" >&2
    echo "FAIL: torvi-sim $name printed no device" >&2
    exit 1
  fi
  emulator_devices+=("$device")
  echo "torvi-sim $name serves $device"
}

# wait_emulators: every emulator has ended, as each does after the end frame.
wait_emulators() {
  local pid
  for pid in "${emulator_pids[@]}"; do
    wait "$pid" || true
  done
  emulator_pids=()
}

# check_image NAME: the emulator NAME holds exactly the image of the sample
# firmware, as srec_cat decodes the HEX file.
check_image() {
  local name=$1 expected="$AUTOPKGTEST_TMP/expected.bin" size
  [ -f "$expected" ] || srec_cat "$firmware" -intel -o "$expected" -binary
  size=$(stat -c %s "$expected")
  if [ ! -f "$AUTOPKGTEST_TMP/$name.bin" ]; then
    cat "$AUTOPKGTEST_TMP/$name.err" >&2
    echo "FAIL: torvi-sim $name wrote no image" >&2
    exit 1
  fi
  cmp -n "$size" "$expected" "$AUTOPKGTEST_TMP/$name.bin" || {
    echo "FAIL: the image of torvi-sim $name differs from $firmware" >&2
    exit 1
  }
  echo "ok: torvi-sim $name holds the $size bytes of $(basename "$firmware")"
}
