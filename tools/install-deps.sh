#!/usr/bin/env bash
# Installs, from Debian's packages, whatever of the build and test tools is
# missing on this machine. Needs root (or sudo) only when something is
# missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config libudev-dev libsqlite3-dev libpq-dev nettle-dev
  qt6-base-dev
  libgtest-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  srecord time man-db groff-base file dpkg-dev debhelper
  lintian devscripts autopkgtest bash-completion desktop-file-utils
  gcc-avr binutils-avr avr-libc simavr libsimavr-dev libelf-dev python3-intelhex
  ser2net postgresql
  libcpp-httplib-dev nlohmann-json3-dev sqlite3
  chromium chromium-driver python3-selenium
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
