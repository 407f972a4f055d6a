#!/usr/bin/env bash
# Takes the pictures of the README and the manual from the real window, on
# Qt's offscreen platform, against torvi-sim emulators: docs/gui.png (the
# one-device view after a flash) and docs/station.png (the station view
# during a run of four devices); docs/line.png, torvi-line's page in
# headless Chromium over a store that a station run filled; and writes
# tools/pictures.sha256, the record
# of what they were taken from: the documentation check fails once the
# window's sources or the pictures' scene change without new pictures.
# Usage: tools/screenshots.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target gui_tests line_tests torvi-sim
QT_QPA_PLATFORM=offscreen TORVI_PICTURES_DIR="$PWD/docs" \
  "$build/bin/gui_tests" --gtest_filter='Pictures.*' </dev/null
TORVI_PICTURES_DIR="$PWD/docs" "$build/bin/line_tests" \
  --gtest_filter='Stores/LinePage.*/Sqlite' </dev/null
python3 tools/check-docs.py --pictures-record >tools/pictures.sha256.new
mv tools/pictures.sha256.new tools/pictures.sha256
ls -l docs/gui.png docs/station.png docs/line.png tools/pictures.sha256
