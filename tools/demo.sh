#!/usr/bin/env bash
# Installs what is missing, builds, and flashes the bundled sample firmware
# with the real torviflash into torvi-sim, the boot loader emulator; then
# checks that the emulator received exactly the image of the HEX file.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target torviflash torvi-sim

work=$(mktemp -d /tmp/torvi-demo-XXXXXX)
trap 'kill "$emulator" 2>/dev/null || true; rm -rf "$work"' EXIT
firmware="$top/firmware/sample.hex"

# The emulator prints its device path on its first line once it serves.
exec 3< <(exec build/bin/torvi-sim --link "$work/ttyTORVI" --image "$work/received.bin")
emulator=$!
read -r device <&3
echo "torvi-sim serves $device, linked as $work/ttyTORVI"

status=0
(cd "$work" && "$top/build/bin/torviflash" "$work/ttyTORVI" "$firmware" </dev/null) || status=$?
wait "$emulator" || true
echo
echo "torviflash exit status: $status"
[ "$status" -eq 0 ] || exit "$status"

srec_cat "$firmware" -intel -o "$work/expected.bin" -binary
size=$(stat -c %s "$work/expected.bin")
if cmp -n "$size" "$work/expected.bin" "$work/received.bin"; then
  echo "The emulator received exactly the $size bytes of firmware/sample.hex."
else
  echo "The emulator's image differs from firmware/sample.hex." >&2
  exit 1
fi
