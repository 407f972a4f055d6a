#!/usr/bin/env bash
# Tests of the bash completion of torviflash, torvi-station, torvi-sim and
# torvi-line. Sources the completion file into this bash together with
# bash-completion, and asks for the completions of a command line as bash
# does on TAB: the function that
# `complete` names for the command runs with COMP_LINE, COMP_POINT,
# COMP_WORDS and COMP_CWORD set as bash sets them, and its COMPREPLY is
# compared with what must be offered.
#
# usage: BashCompletionTest.sh COMPLETION-FILE [TORVI-SIM [TORVI-STATION [TORVI-LINE]]]
#   With TORVI-SIM, every option that `TORVI-SIM --help` lists must complete;
#   the same for TORVI-STATION and TORVI-LINE.
set -uo pipefail

if [ $# -lt 1 ] || [ $# -gt 4 ] || [ ! -f "$1" ]; then
  echo "usage: $0 COMPLETION-FILE [TORVI-SIM [TORVI-STATION [TORVI-LINE]]]" >&2
  exit 2
fi
completion_file=$1
emulator=""
station=""
line_view=""
[ $# -lt 2 ] || emulator=$(realpath "$2")
[ $# -lt 3 ] || station=$(realpath "$3")
[ $# -lt 4 ] || line_view=$(realpath "$4")

library=/usr/share/bash-completion/bash_completion
[ -f "$library" ] || { echo "bash-completion is not installed ($library)" >&2; exit 2; }
# shellcheck disable=SC1090
. "$library"
# shellcheck disable=SC1090
. "$completion_file"

work=$(mktemp -d "${TMPDIR:-/tmp}/torvi-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A device tree of our own: four ports, a stable name for one of them and
# the name that the shipped udev example gives another, and what must not be
# offered: a disk, a stable name whose device is gone.
dev=$work/dev
mkdir -p "$dev/serial/by-id"
touch "$dev/ttyUSB0" "$dev/ttyUSB1" "$dev/ttyACM0" "$dev/ttyS0" "$dev/sda"
ln -s ../../ttyUSB0 "$dev/serial/by-id/usb-FTDI_TORVI-if00-port0"
ln -s ttyUSB1 "$dev/torvi"
ln -s ../../ttyUSB7 "$dev/serial/by-id/usb-FTDI_gone-if00-port0"
export TORVI_COMPLETION_DEV_DIR=$dev
# A device outside that tree, as the emulator's link would be.
mkdir "$work/link"
touch "$work/link/ttyTORVI"
# The working directory: two HEX files, a text file and a folder.
mkdir -p "$work/files/sub"
touch "$work/files/a.hex" "$work/files/B.HEX" "$work/files/notes.txt"
mkdir -p "$work/firmware"
touch "$work/firmware/blink.elf" "$work/firmware/blink.srec" "$work/firmware/blink.bin"
cd "$work/files" || exit 2

# Splits $1 into COMP_WORDS as bash does for completion: at blanks, with each
# run of the other word break characters (such as = and :) a word of its
# own. The cursor is at the end: the last word is the one being completed,
# an empty one after a blank.
split_line() {
  local line=$1 breaks=${COMP_WORDBREAKS//[[:space:]]/} i c class last="" word=""
  COMP_WORDS=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [[ $c == [[:space:]] ]]; then
      class="blank"
    elif [[ $breaks == *"$c"* ]]; then
      class="break"
    else
      class="word"
    fi
    if [[ $class != "$last" && -n $word ]]; then
      COMP_WORDS+=("$word")
      word=""
    fi
    [[ $class == blank ]] || word+=$c
    last=$class
  done
  if [[ -n $word ]]; then COMP_WORDS+=("$word"); else COMP_WORDS+=(""); fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# Prints the completions of command line $1, sorted, one a line.
completions_of() {
  local line=$1 command function
  command=${line%% *}
  function=$(complete -p "$command" 2>/dev/null | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
  [ -n "$function" ] || { echo "(no completion function for $command)"; return; }
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_TYPE=9
  COMP_KEY=9
  split_line "$line"
  COMPREPLY=()
  "$function" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort
}

failures=0
# expect LINE [COMPLETION]...: the completions of LINE are exactly these.
expect() {
  local line=$1 got want
  shift
  got=$(completions_of "$line")
  want=$( (($#)) && printf '%s\n' "$@" | sort)
  if [[ $got == "$want" ]]; then
    echo "ok: '$line'"
  else
    echo "FAILED: '$line'"
    echo "  expected: $(tr '\n' ' ' <<<"$want")"
    echo "  got:      $(tr '\n' ' ' <<<"$got")"
    failures=$((failures + 1))
  fi
}

echo "== torviflash DEVICE HEXFILE"
expect "torviflash " "$dev/torvi" \
  "$dev/serial/by-id/usb-FTDI_TORVI-if00-port0" "$dev/ttyUSB0" "$dev/ttyUSB1" "$dev/ttyACM0" "$dev/ttyS0"
expect "torviflash $dev/ttyU" "$dev/ttyUSB0" "$dev/ttyUSB1"
expect "torviflash $dev/to" "$dev/torvi"
expect "torviflash $dev/serial/" "$dev/serial/by-id/usb-FTDI_TORVI-if00-port0"
expect "torviflash $dev/ttyA" "$dev/ttyACM0"
expect "torviflash $work/link/tty" "$work/link/ttyTORVI"
expect "torviflash r" "rfc2217://"
expect "torviflash so" "socket://"
expect "torviflash s" "socket://" sub
expect "torviflash rfc2217://"
expect "torviflash $dev/ttyUSB0 " a.hex B.HEX sub
expect "torviflash $dev/ttyUSB0 a" a.hex
expect "torviflash $dev/ttyUSB0 n"
expect "torviflash $dev/ttyUSB0 a.hex "
expect "torviflash $dev/ttyUSB0 $work/firmware/" "$work/firmware/blink.elf" "$work/firmware/blink.srec"

echo "== torvi-sim [OPTION]..."
expect "torvi-sim --wi" --wire-time
expect "torvi-sim --keep-running --b" --busy --byte-gap --bytewise
expect "torvi-sim --fault 2:1:" ck er silent junk split noisy
expect "torvi-sim --fault 2:1:s" silent split
expect "torvi-sim --fault=2:1:n" noisy
expect "torvi-sim --fault 2:"
expect "torvi-sim --busy " drop queue
expect "torvi-sim --busy=q" queue
expect "torvi-sim --image " a.hex B.HEX notes.txt sub
expect "torvi-sim --report=n" notes.txt
expect "torvi-sim --late "
expect "torvi-sim --never-answer=x"

echo "== torvi-station [OPTION]... HEXFILE DEVICE..."
expect "torvi-station --j" --jobs --json
expect "torvi-station " a.hex B.HEX sub
expect "torvi-station --jobs 4 a" a.hex
expect "torvi-station --tries "
expect "torvi-station --boot-expect "
expect "torvi-station --boot-baud 11" 115200 1152000
expect "torvi-station --boot-expect Hi --boot-wait 5 a" a.hex
expect "torvi-station --watch " sub
expect "torvi-station --log n" notes.txt
expect "torvi-station a.hex $dev/ttyU" "$dev/ttyUSB0" "$dev/ttyUSB1"
expect "torvi-station a.hex $dev/t" "$dev/torvi" "$dev/ttyUSB0" "$dev/ttyUSB1" "$dev/ttyACM0" "$dev/ttyS0"
expect "torvi-station --json a.hex $dev/ttyUSB0 $dev/ttyA" "$dev/ttyACM0"
expect "torvi-station $work/firmware/b" "$work/firmware/blink.elf" "$work/firmware/blink.srec"

echo "== torvi-line --store STORE [--listen HOST:PORT]"
expect "torvi-line --" --store --listen --help --version
expect "torvi-line --store n" notes.txt
expect "torvi-line --listen "

# every_option_completes PROGRAM COMMAND: each option PROGRAM --help lists
# is offered after "COMMAND --".
every_option_completes() {
  local program=$1 command=$2 offered listed option
  echo "== Every option of $program --help completes"
  offered=$(completions_of "$command --")
  listed=$("$program" --help | sed -n 's/^ *\(-[a-zA-Z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | sort -u)
  [ -n "$listed" ] || { echo "FAILED: $program --help lists no option"; failures=$((failures + 1)); }
  for option in $listed; do
    if grep -qx -- "$option" <<<"$offered"; then
      echo "ok: $option"
    else
      echo "FAILED: $option is not offered after '$command --'"
      failures=$((failures + 1))
    fi
  done
}
[ -z "$emulator" ] || every_option_completes "$emulator" torvi-sim
[ -z "$station" ] || every_option_completes "$station" torvi-station
[ -z "$line_view" ] || every_option_completes "$line_view" torvi-line

if ((failures)); then
  echo "$failures completion case(s) failed"
  exit 1
fi
echo "all completion cases passed"
