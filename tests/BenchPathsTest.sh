#!/usr/bin/env bash
# The folders of the benchmark bench/run.sh: its build folder named as an
# absolute or a relative path, the programs in it, and its scratch folder in
# TMPDIR.
#
# usage: BenchPathsTest.sh SOURCE-TREE
set -uo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/bench/paths.sh" ]; then
  echo "usage: $0 SOURCE-TREE" >&2
  exit 2
fi
# shellcheck source=../bench/paths.sh
. "$1/bench/paths.sh"

failures=0
expect() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1: got '$2', want '$3'" >&2
    failures=$((failures + 1))
  fi
}

expect "relative build folder" "$(bench_build_folder /src/torvi build-bench)" /src/torvi/build-bench
expect "relative build folder below another" "$(bench_build_folder /src/torvi out/bench)" \
  /src/torvi/out/bench
expect "absolute build folder" "$(bench_build_folder /src/torvi /var/tmp/bench)" /var/tmp/bench
expect "absolute build folder with a blank" "$(bench_build_folder /src/torvi '/var/tmp/a b')" \
  '/var/tmp/a b'

expect "a program of the build" "$(bench_program /src/torvi/build-bench torvi-sim)" \
  /src/torvi/build-bench/bin/torvi-sim
expect "a program of a build folder named with a slash" \
  "$(bench_program /var/tmp/bench/ torviflash)" /var/tmp/bench/bin/torviflash

own=$(mktemp -d "${TMPDIR:-/tmp}/torvi-bench-test-XXXXXX")
trap 'rm -rf "$own"' EXIT
scratch_in() {
  local folder
  if [ "$1" = unset ]; then
    folder=$(unset TMPDIR && bench_scratch_folder)
  else
    folder=$(TMPDIR=$1 bench_scratch_folder)
  fi
  if [ -d "$folder" ] && [ -z "$(ls -A "$folder")" ]; then
    dirname "$folder"
    rmdir "$folder"
  else
    echo "no new empty folder: '$folder'"
  fi
}
expect "scratch folder in TMPDIR" "$(scratch_in "$own")" "$own"
expect "scratch folder without TMPDIR" "$(scratch_in unset)" /tmp
expect "scratch folder with TMPDIR empty" "$(scratch_in '')" /tmp

[ "$failures" -eq 0 ] && echo "all passed"
exit $((failures > 0))
