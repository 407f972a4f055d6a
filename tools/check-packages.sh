#!/usr/bin/env bash
# Builds the Debian packages of a build directory with CPack and checks them
# without installing them:
#   - each package's control fields and contents;
#   - apt-get install --simulate of each .deb: its dependencies can be met;
#   - lintian --pedantic, info and experimental tags included: nothing but
#     the overrides the packages carry;
#   - extracted into a temporary folder (dpkg-deb -x): hardening-check on
#     every program, the manual pages render without warnings, the bash
#     completion passes its test, and the extracted torviflash, which loads
#     no Qt, flashes firmware/sample.hex into the extracted torvi-sim, which
#     then holds exactly the image of the HEX file.
# The machine is left as it was: nothing is installed, and the script ends
# by checking that the state of the torviflash packages has not changed
# (only theirs: other people may install packages on the machine meanwhile).
#
# usage: tools/check-packages.sh BUILD_DIR
#   BUILD_DIR: a configured and built Release or RelWithDebInfo build (the
#   builds that get the hardening flags). Reads nothing from standard input.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -f "$1/CMakeCache.txt" ]; then
  echo "usage: $0 BUILD_DIR   (a configured and built CMake build directory)" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
exec </dev/null

console_package=torviflash
gui_package=torviflash-gui

step() { printf '\n== %s\n' "$*"; }
fail() { echo "check-packages: FAILED: $*" >&2; exit 1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

# The state of every package named torviflash*, known to dpkg or not.
installed_list() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' 'torviflash*' 2>/dev/null | sort || true
}

version=$(cache_value CMAKE_PROJECT_VERSION)
build_type=$(cache_value CMAKE_BUILD_TYPE)
case $build_type in
  Release | RelWithDebInfo) ;;
  *) fail "$build is a '$build_type' build; the packages are made from Release or RelWithDebInfo builds" ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/torvi-packages-XXXXXX")
emulator=""
cleanup() {
  local status=$?
  set +e
  if [ -n "$emulator" ]; then
    kill "$emulator" 2>/dev/null
    wait "$emulator" 2>/dev/null
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

installed_list >"$work/installed-before.txt"

# --- Packages ---------------------------------------------------------------

step "Building the packages with CPack in $build/packages"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  fail "cpack"
}

console_deb=""
gui_deb=""
for deb in "$build"/packages/*.deb; do
  [ -e "$deb" ] || continue
  name=$(dpkg-deb -f "$deb" Package)
  case "$name" in
    "$console_package") console_deb=$deb ;;
    "$gui_package") gui_deb=$deb ;;
    *) fail "unexpected package $name in $deb" ;;
  esac
done
[ -n "$console_deb" ] || fail "CPack made no $console_package package"
debs=("$console_deb")
[ -z "$gui_deb" ] || debs+=("$gui_deb")

# check_fields DEB: the control fields every package must have.
check_fields() {
  local deb=$1 package field value
  package=$(dpkg-deb -f "$deb" Package)
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
    fail "$package: Version is '$(dpkg-deb -f "$deb" Version)', not the project's $version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] ||
    fail "$package: Architecture is '$(dpkg-deb -f "$deb" Architecture)'"
  dpkg-deb -f "$deb" Maintainer | grep -Eqx '[^<>@]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>' ||
    fail "$package: Maintainer '$(dpkg-deb -f "$deb" Maintainer)' is no name with an address"
  for field in Section Priority Description Depends Installed-Size; do
    value=$(dpkg-deb -f "$deb" "$field")
    [ -n "$value" ] || fail "$package: no $field field"
  done
  echo "ok: $package $version, $(dpkg-deb -f "$deb" Architecture), Depends: $(dpkg-deb -f "$deb" Depends)"
}

# check_contents DEB PATH...: the package holds these files, and nothing
# outside /usr.
check_contents() {
  local deb=$1 package path
  shift
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/$package.contents"
  for path in "$@"; do
    grep -qx "./$path" "$work/$package.contents" || fail "$package lacks /$path"
  done
  if grep -v '^\./usr/' "$work/$package.contents" | grep -vqx '\./'; then
    fail "$package installs outside /usr: $(grep -v '^\./usr/' "$work/$package.contents" | grep -vx '\./' | tr '\n' ' ')"
  fi
  echo "ok: $package holds its $# files, all under /usr"
}

step "Package $console_package: control fields and contents"
check_fields "$console_deb"
depends=$(dpkg-deb -f "$console_deb" Depends)
if grep -qi 'qt' <<<"$depends"; then
  fail "$console_package depends on Qt: $depends"
fi
echo "ok: $console_package depends on no Qt library"
check_contents "$console_deb" \
  usr/bin/torviflash usr/bin/torvi-station usr/bin/torvi-sim \
  usr/share/man/man1/torviflash.1.gz usr/share/man/man1/torvi-station.1.gz \
  usr/share/man/man1/torvi-sim.1.gz \
  usr/share/bash-completion/completions/torviflash \
  usr/share/bash-completion/completions/torvi-station \
  usr/share/bash-completion/completions/torvi-sim \
  usr/share/doc/torviflash/copyright usr/share/doc/torviflash/changelog.gz \
  usr/share/doc/torviflash/examples/60-torviflash.rules \
  usr/share/lintian/overrides/torviflash

if [ -n "$gui_deb" ]; then
  step "Package $gui_package: control fields and contents"
  check_fields "$gui_deb"
  dpkg-deb -f "$gui_deb" Depends | grep -q 'libqt6widgets6' ||
    fail "$gui_package does not depend on Qt Widgets: $(dpkg-deb -f "$gui_deb" Depends)"
  check_contents "$gui_deb" \
    usr/bin/torviflash-gui usr/share/applications/torviflash-gui.desktop \
    usr/share/man/man1/torviflash-gui.1.gz \
    usr/share/doc/torviflash-gui/copyright usr/share/doc/torviflash-gui/changelog.gz \
    usr/share/lintian/overrides/torviflash-gui
else
  step "No $gui_package package (the Qt front end was not built)"
fi

step "apt-get install --simulate: the dependencies can be met"
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  (cd "$(dirname "$deb")" && apt-get install --simulate -q "./$(basename "$deb")") \
    >"$work/simulate-$package.log" 2>&1 || {
    cat "$work/simulate-$package.log" >&2
    fail "apt-get install --simulate $package"
  }
  grep -q "^Inst $package " "$work/simulate-$package.log" || {
    cat "$work/simulate-$package.log" >&2
    fail "apt-get would not install $package"
  }
  if grep -q '^Remv ' "$work/simulate-$package.log"; then
    grep '^Remv ' "$work/simulate-$package.log" >&2
    fail "installing $package would remove packages"
  fi
  echo "ok: $package: $(grep -c '^Inst ' "$work/simulate-$package.log") package(s) to install, none to remove"
done

step "lintian --pedantic"
status=0
lintian --pedantic --display-info --display-experimental \
  --fail-on error,warning,info,pedantic,experimental "${debs[@]}" >"$work/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian (status $status)"
if grep -q '^[EWIPX]: ' "$work/lintian.log"; then
  fail "lintian reported tags"
fi
echo "ok: lintian reports nothing but the packages' own overrides"

# --- The extracted packages -------------------------------------------------

root="$work/root"
mkdir "$root"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$root"
done
programs=("$root"/usr/bin/*)

step "hardening-check of every program"
# Debian 12's C library start files (Scrt1.o, crti.o) carry no control flow
# protection marking, and the linker marks a program only when all its
# objects are marked: there, no program can pass that check. Then the
# programs' own code is checked for it instead: their main begins with
# the endbr64 that -fcf-protection puts at every function entry.
hardening_options=()
start_file=$(realpath "$("$(cache_value CMAKE_CXX_COMPILER)" -print-file-name=Scrt1.o)")
case $(dpkg --print-architecture) in
  amd64 | i386)
    if ! readelf -n "$start_file" | grep -q 'x86 feature: IBT, SHSTK'; then
      echo "$start_file has no control flow protection marking: checking main instead"
      hardening_options+=(--nocfprotection)
      for program in "${programs[@]}"; do
        name=$(basename "$program")
        built=$(find "$build" -path "$build/packages" -prune -o -type f -name "$name" -perm -u+x -print | head -n 1)
        [ -n "$built" ] || fail "no $name in $build"
        objdump -d --no-show-raw-insn --disassemble=main "$built" | grep -A1 '<main>:$' | grep -q endbr64 ||
          fail "$built: main does not begin with endbr64 (built without -fcf-protection?)"
        echo "ok: $name: main begins with endbr64"
      done
    fi
    ;;
esac
hardening-check "${hardening_options[@]}" "${programs[@]}" || fail "hardening-check"

step "Programs find their libraries"
for program in "${programs[@]}"; do
  if ldd "$program" | grep -q 'not found'; then
    ldd "$program" >&2
    fail "$program: a library is missing"
  fi
done
if ldd "$root/usr/bin/torviflash" | grep -qi 'libqt'; then
  ldd "$root/usr/bin/torviflash" >&2
  fail "torviflash links Qt"
fi
echo "ok: every program finds its libraries; torviflash links no Qt library"

step "Manual pages render without warnings"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings on $(basename "$page"):"$'\n'"$warnings"
  title=$(zcat "$page" | grep -m1 '^\.TH ')
  grep -q "\"TORVI Flash $version\"" <<<"$title" ||
    fail "$(basename "$page"): the title line names no version $version: $title"
  ! grep -q '@' <<<"$title" || fail "$(basename "$page"): an unconfigured title line: $title"
  echo "ok: $(basename "$page"): $title"
done

step "Bash completion"
for command in torviflash torvi-station torvi-sim; do
  bash "$top/tests/BashCompletionTest.sh" "$root/usr/share/bash-completion/completions/$command" \
    "$root/usr/bin/torvi-sim" "$root/usr/bin/torvi-station" >"$work/completion-$command.log" 2>&1 || {
    cat "$work/completion-$command.log" >&2
    fail "the completion test on the packaged completions/$command"
  }
  echo "ok: completions/$command: $(tail -n 1 "$work/completion-$command.log")"
done

if [ -n "$gui_deb" ]; then
  step "Desktop entry"
  desktop-file-validate "$root/usr/share/applications/torviflash-gui.desktop" || fail "desktop-file-validate"
  echo "ok: torviflash-gui.desktop"
fi

step "Flashing firmware/sample.hex with the extracted torviflash into the extracted torvi-sim"
firmware="$top/firmware/sample.hex"
mkdir "$work/run"
exec 3< <(exec "$root/usr/bin/torvi-sim" --image "$work/received.bin" 2>"$work/torvi-sim.err")
emulator=$!
device=""
read -r -t 10 device <&3 || true
[ -n "$device" ] || { cat "$work/torvi-sim.err" >&2; fail "torvi-sim printed no device path"; }
echo "torvi-sim serves $device"

# The dynamic loader logs every library it loads, at start or later.
status=0
(cd "$work/run" && LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader" \
  timeout 300 "$root/usr/bin/torviflash" "$device" "$firmware" </dev/null) \
  >"$work/torviflash.log" 2>&1 || status=$?
wait "$emulator" || true
emulator=""
exec 3<&-
if [ "$status" -ne 0 ]; then
  cat "$work/torviflash.log" >&2
  fail "torviflash exit status $status"
fi
grep -q 'TORVI ready to start !!' "$work/torviflash.log" ||
  { cat "$work/torviflash.log" >&2; fail "torviflash did not end with 'TORVI ready to start !!'"; }
[ -f "$work/run/TorviFl.ini" ] || fail "torviflash wrote no TorviFl.ini in its working directory"
[ -f "$work/received.bin" ] || { cat "$work/torvi-sim.err" >&2; fail "torvi-sim wrote no image"; }

srec_cat "$firmware" -intel -o "$work/expected.bin" -binary
size=$(stat -c %s "$work/expected.bin")
cmp -n "$size" "$work/expected.bin" "$work/received.bin" ||
  fail "the emulator's image differs from firmware/sample.hex"
echo "ok: exit status 0, the emulator received exactly the $size bytes of firmware/sample.hex"

cat "$work"/loader.* >"$work/loaded.txt"
grep -q 'file=libc\.so\.6' "$work/loaded.txt" || fail "the loader's log of torviflash is empty"
if grep -i 'file=[^ ]*qt' "$work/loaded.txt" >&2; then
  fail "torviflash loaded Qt"
fi
echo "ok: torviflash loaded $(grep -o 'file=[^ ;]*' "$work/loaded.txt" | sort -u | wc -l) libraries, none of Qt"

# --- The machine ------------------------------------------------------------

step "No torviflash package installed or removed"
installed_list >"$work/installed-after.txt"
if ! diff "$work/installed-before.txt" "$work/installed-after.txt" >&2; then
  fail "the state of the torviflash packages changed during the check"
fi
echo "ok: the torviflash packages are as they were: $(wc -l <"$work/installed-after.txt") known to dpkg"

echo
echo "check-packages: all checks passed"
