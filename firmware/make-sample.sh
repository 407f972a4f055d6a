#!/usr/bin/env bash
# Makes sample.hex, the bundled sample firmware: 3 KiB from address 0 that
# repeat the firmware's identification text, as Intel HEX with 16-byte
# records and CRLF line ends (srecord's srec_cat).
set -euo pipefail
cd "$(dirname "$0")"
srec_cat -generate 0x0000 0x0C00 -repeat-string "TORVI sample firmware 1.0 " \
  -o sample.hex -intel -crlf -line-length=44 -disable=exec-start-address
