#!/usr/bin/env bash
# Builds the project and runs the whole test suite: the style check of every
# C++ file, the documentation check, the normal build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a
# bounded time, and the Debian packages built from debian/, checked, and
# their programs run without installing them (the packages are left in
# build/packages).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-deps.sh
jobs=$(nproc)

run_suite() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  # The firmware is part of the build, and its chip tests of the suite.
  test -f "$dir/firmware/torvi-boot.elf" || { echo "the firmware was not built (avr-gcc?)" >&2; exit 1; }
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" </dev/null
}

echo "== Style: every C++ file as .clang-format describes it"
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "ok"

echo "== Documentation: links, commands and failure texts (tools/check-docs.py)"
python3 tools/check-docs.py

echo "== Build and test"
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== Build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTORVI_SANITIZE=ON
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

echo "== Fuzzing"
bash tools/fuzz.sh

echo "== Debian packages"
bash tools/check-packages.sh build/packages
