#!/usr/bin/env bash
# Builds the Debian packages of a build directory with CPack and checks them:
#   - both manual pages render without warnings;
#   - the console package (torviflash) depends on no Qt library, and its
#     torviflash loads none;
#   - installed with apt-get, its torviflash flashes firmware/sample.hex into
#     its torvi-sim, which then holds exactly the image of the HEX file, and
#     man finds both pages;
#   - it is removed again without leaving a file behind;
#   - the Qt front end's package (torviflash-gui), when it was built,
#     installs /usr/bin/torviflash-gui and is removed again.
# Whatever the outcome, the machine is left as it was found: the packages
# and any dependency that their installation brought in are removed.
#
# usage: tools/check-packages.sh BUILD_DIR
# Needs root (or sudo) for apt-get; reads nothing from standard input.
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

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() {  # its output goes to a log, shown when it fails
  $sudo apt-get -y -q -o Dpkg::Use-Pty=0 "$@" >>"$work/apt.log" 2>&1 || {
    tail -n 40 "$work/apt.log" >&2
    return 1
  }
}

step() { printf '\n== %s\n' "$*"; }
fail() { echo "check-packages: FAILED: $*" >&2; exit 1; }

installed() {  # is package $1 installed (or half installed)?
  dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | grep -q '^.[^n]'
}
installed_list() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 ~ /^.[^n]/ { print $2 }' | sort
}

for package in "$console_package" "$gui_package"; do
  if installed "$package"; then
    fail "the package $package is installed already; remove it first (apt-get remove --purge $package)"
  fi
done

work=$(mktemp -d /tmp/torvi-packages-XXXXXX)
chmod 755 "$work"   # apt's download user reads the .deb files from here
emulator=""
brought_in="$work/brought-in.txt"   # dependencies our installs added
: >"$brought_in"

# Installs the .deb file $1 (package $2) with apt-get, which pulls in its
# dependencies, and notes which packages that added besides $2.
install_deb() {
  local before="$work/before-$2.txt"
  installed_list >"$before"
  local status=0
  (cd "$(dirname "$1")" && apt_get install "./$(basename "$1")") || status=$?
  installed_list | comm -13 "$before" - | grep -vx "$2" >>"$brought_in" || true
  return "$status"
}

cleanup() {
  local status=$?
  set +e
  if [ -n "$emulator" ]; then
    kill "$emulator" 2>/dev/null
    wait "$emulator" 2>/dev/null
  fi
  for package in "$gui_package" "$console_package"; do
    if installed "$package"; then
      echo "check-packages: removing $package" >&2
      apt_get remove --purge "$package"
    fi
  done
  # The dependencies that our installs brought in, and nothing else.
  local added
  added=$(sort -u "$brought_in" 2>/dev/null | tr '\n' ' ')
  if [ -n "${added// /}" ]; then
    echo "check-packages: removing what the installs brought in: $added" >&2
    # shellcheck disable=SC2086
    apt_get remove --purge $added
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The manual pages -----------------------------------------------------

step "Manual pages render without warnings"
for page in "$top/man/torviflash.1" "$top/man/torvi-sim.1"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings on $page:"$'\n'"$warnings"
  echo "ok: $(basename "$page")"
done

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
  cp "$deb" "$work/"
  case "$name" in
    "$console_package") console_deb="$work/$(basename "$deb")" ;;
    "$gui_package") gui_deb="$work/$(basename "$deb")" ;;
    *) fail "unexpected package $name in $deb" ;;
  esac
done
chmod 644 "$work"/*.deb
[ -n "$console_deb" ] || fail "CPack made no $console_package package"

step "Package $console_package"
dpkg-deb -I "$console_deb"
dpkg-deb -c "$console_deb"
depends=$(dpkg-deb -f "$console_deb" Depends)
[ -n "$depends" ] || fail "$console_package has no Depends (dpkg-shlibdeps did not run)"
if grep -qi 'qt' <<<"$depends"; then
  fail "$console_package depends on Qt: $depends"
fi
for path in ./usr/bin/torviflash ./usr/bin/torvi-sim \
            ./usr/share/man/man1/torviflash.1.gz ./usr/share/man/man1/torvi-sim.1.gz; do
  dpkg-deb -c "$console_deb" | awk '{ print $6 }' | grep -qx "$path" ||
    fail "$console_package lacks $path"
done
# The files (not the folders) the package installs, to check their removal.
dpkg-deb -c "$console_deb" | awk '$1 !~ /^d/ { print substr($6, 2) }' >"$work/console-files.txt"

# --- Install, flash, remove: the console package ---------------------------

step "Installing $console_package"
install_deb "$console_deb" "$console_package" || fail "apt-get install $console_package"
installed "$console_package" || fail "$console_package is not installed after apt-get install"
echo "ok: installed $(dpkg-query -W -f='${Package} ${Version}' "$console_package")"
[ -x /usr/bin/torviflash ] || fail "/usr/bin/torviflash missing"
[ -x /usr/bin/torvi-sim ] || fail "/usr/bin/torvi-sim missing"

if ldd /usr/bin/torviflash | grep -qi 'libqt'; then
  ldd /usr/bin/torviflash >&2
  fail "/usr/bin/torviflash loads Qt"
fi
echo "ok: /usr/bin/torviflash loads no Qt library"

step "Flashing firmware/sample.hex with the installed torviflash into the installed torvi-sim"
firmware="$top/firmware/sample.hex"
mkdir "$work/run"
exec 3< <(exec /usr/bin/torvi-sim --image "$work/received.bin" 2>"$work/torvi-sim.err")
emulator=$!
device=""
read -r -t 10 device <&3 || true
[ -n "$device" ] || { cat "$work/torvi-sim.err" >&2; fail "torvi-sim printed no device path"; }
echo "torvi-sim serves $device"

status=0
(cd "$work/run" && timeout 300 /usr/bin/torviflash "$device" "$firmware" </dev/null) \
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

step "Manual pages of the installed package"
for page in torviflash torvi-sim; do
  where=$(man -w "$page" 2>/dev/null) || fail "man does not find $page"
  warnings=$(MANWIDTH=80 man --warnings "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man --warnings $page:"$'\n'"$warnings"
  echo "ok: man $page -> $where"
done

# Removes package $1 and checks that none of the files listed in $2 is left.
remove_package() {
  local package=$1 files=$2 path left=""
  step "Removing $package"
  apt_get remove --purge "$package" || fail "apt-get remove $package"
  installed "$package" && fail "$package still installed"
  while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then left+=" $path"; fi
  done <"$files"
  [ -z "$left" ] || fail "files left after removing $package:$left"
  echo "ok: $package removed, none of its $(wc -l <"$files") files left"
}

remove_package "$console_package" "$work/console-files.txt"

# --- The Qt front end's package ---------------------------------------------

if [ -n "$gui_deb" ]; then
  step "Package $gui_package"
  dpkg-deb -I "$gui_deb"
  dpkg-deb -c "$gui_deb"
  dpkg-deb -c "$gui_deb" | awk '$1 !~ /^d/ { print substr($6, 2) }' >"$work/gui-files.txt"

  step "Installing $gui_package"
  install_deb "$gui_deb" "$gui_package" || fail "apt-get install $gui_package"
  installed "$gui_package" || fail "$gui_package is not installed after apt-get install"
  echo "ok: installed $(dpkg-query -W -f='${Package} ${Version}' "$gui_package")"
  [ -x /usr/bin/torviflash-gui ] || fail "/usr/bin/torviflash-gui missing"
  [ -f /usr/share/applications/torviflash-gui.desktop ] ||
    fail "/usr/share/applications/torviflash-gui.desktop missing"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate /usr/share/applications/torviflash-gui.desktop ||
      fail "desktop-file-validate"
  fi
  echo "ok: /usr/bin/torviflash-gui and its desktop entry installed"

  remove_package "$gui_package" "$work/gui-files.txt"
else
  step "No $gui_package package (the Qt front end was not built)"
fi

echo
echo "check-packages: all checks passed"
