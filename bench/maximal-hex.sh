#!/usr/bin/env bash
# Writes the maximal HEX file of the benchmark to $1: 7168 data bytes from
# address 0 (pages 0..111; $2 bytes if given) in 16-byte data records, CRLF line ends, and the
# end-of-file record. Byte at address a: (7a + 3) mod 256, as in the
# micro-benchmark, so that every run flashes the same image.
set -euo pipefail
out=${1:?usage: maximal-hex.sh OUTPUT-FILE [DATA-BYTES]}
readonly data_bytes=${2:-7168} record_bytes=16

record() {
  local address=$1 i byte sum line
  sum=$((record_bytes + (address >> 8) + (address & 0xFF)))
  printf -v line ':%02X%04X00' "$record_bytes" "$address"
  for ((i = 0; i < record_bytes; i++)); do
    byte=$((((address + i) * 7 + 3) & 0xFF))
    sum=$((sum + byte))
    printf -v line '%s%02X' "$line" "$byte"
  done
  printf '%s%02X\r\n' "$line" $(((256 - sum % 256) % 256))
}

{
  for ((address = 0; address < data_bytes; address += record_bytes)); do
    record "$address"
  done
  printf ':00000001FF\r\n'
} >"$out"
