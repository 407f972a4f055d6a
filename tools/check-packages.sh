#!/usr/bin/env bash
# Builds the Debian packages from debian/ as a distribution would, and checks
# them without installing them:
#   - dpkg-buildpackage -us -uc (source and binary packages) in a copy of
#     the tree, with the package's own light check; then a second build, in
#     a copy at another path: both give the same .deb files, byte for byte;
#   - each package's control fields and contents;
#   - apt-get install --simulate of each .deb: its dependencies can be met;
#   - lintian --pedantic on the .changes (the source, the packages and their
#     debug symbols), info and experimental tags included: nothing but the
#     overrides in debian/;
#   - extracted into a temporary folder (dpkg-deb -x): hardening-check on
#     every program, the manual pages render without warnings, the bash
#     completion passes its test, the desktop entry validates, and the tests
#     of debian/tests (autopkgtest's) pass with the extracted programs on
#     the PATH: torviflash flashes firmware/sample.hex into torvi-sim and
#     loads no Qt, torvi-station flashes it into three emulators at once;
#   - autopkgtest itself runs flash-emulator on this machine (its null
#     runner, as the user nobody), with the packages of the first build;
#     and the dry runs of the shipped pages and manual pages run as a user
#     of the packages pastes them, on the shipped sample.
# The machine is left as it was: the torviflash package that autopkgtest
# installs is purged again, and the script ends by checking that the state
# of the torviflash packages has not changed (only theirs: other people may
# install packages on the machine meanwhile). The packages are built with
# the jobs of DEB_BUILD_OPTIONS' parallel=N when it gives them, else with
# one per processor.
#
# usage: tools/check-packages.sh [OUT_DIR]
#   OUT_DIR: where to leave the packages, the source package and the
#   .changes of the first build (default: nowhere). Reads nothing from
#   standard input.
set -euo pipefail

if [ $# -gt 1 ] || [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  echo "usage: $0 [OUT_DIR]   (where to leave the packages)" >&2
  exit 2
fi
top=$(cd "$(dirname "$0")/.." && pwd)
out=""
if [ $# -eq 1 ]; then
  mkdir -p "$1"
  out=$(cd "$1" && pwd)
fi
exec </dev/null

console_package=torviflash
gui_package=torviflash-gui

step() { printf '\n== %s\n' "$*"; }
fail() { echo "check-packages: FAILED: $*" >&2; exit 1; }

# The state of every package named torviflash*, known to dpkg or not.
installed_list() {
  dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' 'torviflash*' 2>/dev/null | sort || true
}

jobs=$(sed -n 's/.*parallel=\([0-9][0-9]*\).*/\1/p' <<<"${DEB_BUILD_OPTIONS:-}")
jobs=${jobs:-$(nproc)}
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
source_package=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Source)
architecture=$(dpkg --print-architecture)

work=$(mktemp -d "${TMPDIR:-/tmp}/torvi-packages-XXXXXX")
cleanup() {
  local status=$?
  set +e
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

installed_list >"$work/installed-before.txt"

# --- Packages ---------------------------------------------------------------

# copy_tree DIR: the source tree as git knows it (tracked files and new ones
# that are not ignored), without builds or other local files.
copy_tree() {
  local dir=$1
  mkdir -p "$dir"
  if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$top" && git ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do
        [ ! -e "$file" ] || printf '%s\0' "$file"
      done | tar --null -T - -cf -) | tar -xf - -C "$dir"
  else
    (cd "$top" && tar --exclude='./build*' --exclude='./out' -cf - .) | tar -xf - -C "$dir"
  fi
}

# build_packages DIR DEB_BUILD_OPTIONS ARGS...: dpkg-buildpackage in a copy
# of the tree in DIR/torviflash-VERSION; the packages land in DIR.
build_packages() {
  local dir=$1 options=$2 tree="$1/$source_package-$version"
  shift 2
  copy_tree "$tree"
  # dpkg-source leaves out the files of git (.gitignore and such).
  find "$tree" -type f ! -name '.git*' | wc -l >"$dir/files-in-tree"
  (cd "$tree" && DEB_BUILD_OPTIONS="$options parallel=$jobs" dpkg-buildpackage -us -uc "$@") \
    >"$dir/build.log" 2>&1 || {
    tail -n 60 "$dir/build.log" >&2
    fail "dpkg-buildpackage in $tree (log above)"
  }
}

step "dpkg-buildpackage -us -uc in a copy of the tree, with the package's check"
first="$work/first"
build_packages "$first" ""
grep -q '^ok: torvi-sim device holds' "$first/build.log" ||
  fail "the package build ran no check (dh_auto_test)"
changes="$first/${source_package}_${version}_${architecture}.changes"
[ -f "$changes" ] || fail "no $(basename "$changes")"
echo "ok: $(sed -n 's/^Binary: //p' "$changes"), version $version"
# debian/source/options leaves the builds out of the source package: no
# file of the tree may be left out with them.
in_source=$(tar -tJf "$first/${source_package}_${version}.tar.xz" | grep -vc '/$')
[ "$in_source" -eq "$(cat "$first/files-in-tree")" ] ||
  fail "the source package holds $in_source files, the tree $(cat "$first/files-in-tree")"
echo "ok: the source package holds the $in_source files of the tree"

step "A second build, at another path, without the check: the same packages byte for byte"
second="$work/build-again"
build_packages "$second" nocheck -b
for deb in "$first"/*.deb; do
  name=$(basename "$deb")
  [ -f "$second/$name" ] || fail "the second build made no $name"
  cmp "$deb" "$second/$name" || fail "$name differs between the two builds"
  echo "ok: $name"
done
[ "$(find "$second" -maxdepth 1 -name '*.deb' | wc -l)" -eq "$(find "$first" -maxdepth 1 -name '*.deb' | wc -l)" ] ||
  fail "the two builds made different sets of packages"

if [ -n "$out" ]; then
  cp "$first"/*.deb "$first"/*.changes "$first"/*.buildinfo "$first"/*.dsc "$first"/*.tar.* "$out"/
  echo "The packages are in $out"
fi

console_deb="$first/${console_package}_${version}_${architecture}.deb"
gui_deb="$first/${gui_package}_${version}_${architecture}.deb"
[ -f "$console_deb" ] || fail "no $console_package package"
[ -f "$gui_deb" ] || fail "no $gui_package package"
debs=("$console_deb" "$gui_deb")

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
  usr/bin/torviflash usr/bin/torvi-station usr/bin/torvi-sim usr/bin/torvi-line \
  usr/share/man/man1/torviflash.1.gz usr/share/man/man1/torvi-station.1.gz \
  usr/share/man/man1/torvi-sim.1.gz \
  usr/share/bash-completion/completions/torviflash \
  usr/share/bash-completion/completions/torvi-station \
  usr/share/bash-completion/completions/torvi-sim \
  usr/share/bash-completion/completions/torvi-line \
  usr/share/doc/torviflash/copyright usr/share/doc/torviflash/changelog.gz \
  usr/share/doc/torviflash/examples/60-torviflash.rules \
  usr/share/doc/torviflash/examples/sample.hex \
  usr/share/lintian/overrides/torviflash

# The README and the pages of docs/, uncompressed, so that their links to
# each other work where they are installed, and the sample byte for byte.
for page in README.md $(cd "$top" && ls docs/*.md docs/*.png); do
  grep -qx "\./usr/share/doc/$console_package/$page" "$work/$console_package.contents" ||
    fail "$console_package lacks /usr/share/doc/$console_package/$page (uncompressed)"
done
dpkg-deb --fsys-tarfile "$console_deb" | tar -xOf - ./usr/share/doc/$console_package/examples/sample.hex |
  cmp - "$top/firmware/sample.hex" || fail "the packaged sample.hex is not firmware/sample.hex"
echo "ok: $console_package holds the README, the pages of docs/ and the sample firmware"

step "Package $gui_package: control fields and contents"
check_fields "$gui_deb"
dpkg-deb -f "$gui_deb" Depends | grep -q 'libqt6widgets6' ||
  fail "$gui_package does not depend on Qt Widgets: $(dpkg-deb -f "$gui_deb" Depends)"
check_contents "$gui_deb" \
  usr/bin/torviflash-gui usr/share/applications/torviflash-gui.desktop \
  usr/share/icons/hicolor/scalable/apps/torviflash-gui.svg \
  usr/share/man/man1/torviflash-gui.1.gz \
  usr/share/doc/torviflash-gui/copyright usr/share/doc/torviflash-gui/changelog.gz \
  usr/share/lintian/overrides/torviflash-gui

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

step "lintian --pedantic on $(basename "$changes")"
status=0
lintian --pedantic --display-info --display-experimental \
  --fail-on error,warning,info,pedantic,experimental "$changes" >"$work/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges is not recommended!$' "$work/lintian.log" || true
[ "$status" -eq 0 ] || fail "lintian (status $status)"
if grep -q '^[EWIPX]: ' "$work/lintian.log"; then
  fail "lintian reported tags"
fi
echo "ok: lintian reports nothing but the overrides in debian/"

# --- The extracted packages -------------------------------------------------

root="$work/root"
mkdir "$root"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$root"
done
programs=("$root"/usr/bin/*)

step "The shipped pages' links between themselves"
# Each link of the README and of docs/ to a page or picture of theirs finds
# it in /usr/share/doc/torviflash; links to the tree's other files (the
# manual pages' sources, the firmware's README) only work in the tree.
doc="$root/usr/share/doc/$console_package"
links=0
for page in "$doc/README.md" "$doc"/docs/*.md; do
  while IFS= read -r target; do
    target=${target%%#*}
    case $target in "" | *://* | mailto:*) continue ;; esac
    resolved=$(realpath -m "$(dirname "$page")/$target")
    in_tree=${resolved#"$doc"/}
    case $in_tree in README.md | docs/*) ;; *) continue ;; esac
    [ -e "$resolved" ] || fail "${page#"$doc"/} links to $target, which the package does not hold"
    links=$((links + 1))
  done < <(grep -oE '\]\([^) ]+' "$page" | cut -c3-)
done
[ "$links" -gt 0 ] || fail "no links between the shipped pages were found"
echo "ok: the $links links between the shipped pages find their targets"

step "hardening-check of every program"
# Debian 12's C library start files (Scrt1.o, crti.o) carry no control flow
# protection marking, and the linker marks a program only when all its
# objects are marked: there, no program can pass that check. Then the
# programs' own code is checked for it instead: their main begins with
# the endbr64 that -fcf-protection puts at every function entry.
hardening_options=()
start_file=$(realpath "$(c++ -print-file-name=Scrt1.o)")
built_dir="$first/$source_package-$version/debian/build"
case $(dpkg --print-architecture) in
  amd64 | i386)
    if ! readelf -n "$start_file" | grep -q 'x86 feature: IBT, SHSTK'; then
      echo "$start_file has no control flow protection marking: checking main instead"
      hardening_options+=(--nocfprotection)
      for program in "${programs[@]}"; do
        name=$(basename "$program")
        built=$(find "$built_dir" -type f -name "$name" -perm -u+x -print | head -n 1)
        [ -n "$built" ] || fail "no $name in $built_dir"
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
for command in torviflash torvi-station torvi-sim torvi-line; do
  bash "$top/tests/BashCompletionTest.sh" "$root/usr/share/bash-completion/completions/$command" \
    "$root/usr/bin/torvi-sim" "$root/usr/bin/torvi-station" "$root/usr/bin/torvi-line" \
    >"$work/completion-$command.log" 2>&1 || {
    cat "$work/completion-$command.log" >&2
    fail "the completion test on the packaged completions/$command"
  }
  echo "ok: completions/$command: $(tail -n 1 "$work/completion-$command.log")"
done

step "Desktop entry"
desktop-file-validate "$root/usr/share/applications/torviflash-gui.desktop" || fail "desktop-file-validate"
echo "ok: torviflash-gui.desktop"

# run_test NAME: the test debian/tests/NAME as autopkgtest runs it (from
# the top of the tree, failing on any output to standard error), with the
# extracted programs first on the PATH and the dynamic loader logging every
# library that each of its processes loads, at start or later.
run_test() {
  local name=$1
  mkdir -p "$work/autopkgtest/$name" "$work/loader-$name"
  (cd "$top" && PATH="$root/usr/bin:$PATH" AUTOPKGTEST_TMP="$work/autopkgtest/$name" \
    LD_DEBUG=files LD_DEBUG_OUTPUT="$work/loader-$name/log" \
    "debian/tests/$name") >"$work/autopkgtest/$name.log" 2>"$work/autopkgtest/$name.err" || {
    cat "$work/autopkgtest/$name.log" "$work/autopkgtest/$name.err" >&2
    fail "debian/tests/$name"
  }
  sed 's/^/  /' "$work/autopkgtest/$name.log"
  # autopkgtest fails a test that writes to standard error.
  if [ -s "$work/autopkgtest/$name.err" ]; then
    cat "$work/autopkgtest/$name.err" >&2
    fail "debian/tests/$name wrote to standard error"
  fi
}

# check_no_qt NAME PROGRAM: PROGRAM, the extracted one that the PATH of the
# tests finds, ran in the test NAME and loaded no Qt. The loader names a
# program as it was started: by its name alone when found on the PATH.
check_no_qt() {
  local name=$1 program=$2 logs
  [ "$(PATH="$root/usr/bin:$PATH" command -v "$program")" = "$root/usr/bin/$program" ] ||
    fail "the PATH of the tests does not find the extracted $program first"
  logs=$(grep -l "file=.*  needed by \($root/usr/bin/\)\?$program " "$work/loader-$name"/log.* || true)
  [ -n "$logs" ] || fail "the loader logged no run of the extracted $program in debian/tests/$name"
  # shellcheck disable=SC2086
  if grep -i 'file=[^ ]*qt' $logs >&2; then
    fail "$program loaded Qt"
  fi
  # shellcheck disable=SC2086
  echo "ok: $program loaded $(grep -ho 'file=[^ ;]*' $logs | sort -u | wc -l) libraries, none of Qt"
}

for name in $(sed -n 's/^Tests: *//p' "$top/debian/tests/control"); do
  step "autopkgtest's $name with the extracted programs"
  run_test "$name"
done
check_no_qt flash-emulator torviflash
check_no_qt station-three-emulators torvi-station

# autopkgtest itself runs flash-emulator on this machine (the null runner,
# as a user without root): it installs the test's dependencies from the
# packages of the first build, and the torviflash packages are purged again
# afterwards. It needs root to install, and a machine with no torviflash
# package of its own, which the run would replace.
step "autopkgtest runs flash-emulator here (null runner)"
command -v autopkgtest >/dev/null || fail "autopkgtest is not installed (tools/install-deps.sh)"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: the null runner installs the test's dependencies, which needs root"
elif [ -s "$work/installed-before.txt" ]; then
  echo "skipped: torviflash packages are known to dpkg here, which the run would replace:"
  sed 's/^/  /' "$work/installed-before.txt"
else
  status=0
  autopkgtest --user nobody --test-name flash-emulator --output-dir "$work/autopkgtest-null" \
    "$changes" -- null >"$work/autopkgtest-null.log" 2>&1 || status=$?
  installed_list | awk '$2 ~ /^torviflash/ { print $2 }' | xargs -r dpkg --purge >>"$work/autopkgtest-null.log" 2>&1 ||
    fail "the torviflash packages that autopkgtest installed could not be purged"
  [ "$status" -eq 0 ] || {
    tail -n 40 "$work/autopkgtest-null.log" >&2
    fail "autopkgtest flash-emulator -- null (status $status)"
  }
  grep -Eq '^flash-emulator +PASS' "$work/autopkgtest-null/summary" || {
    cat "$work/autopkgtest-null/summary" >&2
    fail "autopkgtest did not pass flash-emulator"
  }
  echo "ok: autopkgtest: $(cat "$work/autopkgtest-null/summary")"
fi

# The dry runs of the pages and manual pages that the packages ship, as a
# user of the packages pastes them outside the tree: the extracted programs
# on the PATH, the sample of /usr/share/doc/torviflash/examples.
step "The shipped examples with the extracted programs (tools/check-docs.py --installed-examples)"
python3 "$top/tools/check-docs.py" --installed-examples "$root" >"$work/examples.log" 2>&1 || {
  cat "$work/examples.log" >&2
  fail "the examples of the shipped pages"
}
grep -E '^(ok|skipped) ' "$work/examples.log" | cut -c1-100 | sed 's/^/  /'
grep -q '^ok ' "$work/examples.log" || fail "no shipped example ran"

# --- The machine ------------------------------------------------------------

step "No torviflash package installed or removed"
installed_list >"$work/installed-after.txt"
if ! diff "$work/installed-before.txt" "$work/installed-after.txt" >&2; then
  fail "the state of the torviflash packages changed during the check"
fi
echo "ok: the torviflash packages are as they were: $(wc -l <"$work/installed-after.txt") known to dpkg"

echo
echo "check-packages: all checks passed"
