#!/usr/bin/env bash
# make flash without a board: tools/flash.sh hands the image to st-flash or
# openocd (stand-ins here that record their arguments), which must connect
# under reset, since Vantix turns the debug pins into inputs; a failing tool
# and a missing one end with status 1 and a hint.
# usage: flash_test.sh
set -u
FLASH="$(cd "$(dirname "$0")/.." && pwd)/tools/flash.sh"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

# stand_in NAME STATUS: a tool on $TMP/bin/NAME that logs its arguments.
stand_in() {
  mkdir -p "$TMP/bin"
  printf '#!/bin/sh\necho "$*" >>"%s/args"\nexit %s\n' "$TMP" "$2" >"$TMP/bin/$1"
  chmod +x "$TMP/bin/$1"
}

# run_flash PATH: status in $status, stderr in $TMP/err, the arguments in $TMP/args.
run_flash() {
  rm -f "$TMP/args"
  PATH="$1" bash "$FLASH" v.bin v.elf >/dev/null 2>"$TMP/err"
  status=$?
}

# Only the system's own tools, none of the two programmers.
BASE="$TMP/base"
mkdir -p "$BASE"
for tool in bash cat; do ln -s "$(command -v $tool)" "$BASE/$tool"; done

stand_in st-flash 0
run_flash "$TMP/bin:$BASE"
[ $status -eq 0 ] && grep -q -- '--connect-under-reset' "$TMP/args" &&
  grep -q 'write v.bin 0x08000000$' "$TMP/args" || fail "st-flash: status $status, $(cat "$TMP/args")"
stand_in st-flash 1
run_flash "$TMP/bin:$BASE"
[ $status -eq 1 ] && grep -q 'reset button' "$TMP/err" || fail "st-flash failing: $status, $(cat "$TMP/err")"

rm -rf "$TMP/bin"
stand_in openocd 0
run_flash "$TMP/bin:$BASE"
[ $status -eq 0 ] && grep -q 'connect_assert_srst' "$TMP/args" && grep -q 'program v.elf verify reset exit' "$TMP/args" ||
  fail "openocd: status $status, $(cat "$TMP/args" 2>/dev/null)"

rm -rf "$TMP/bin"
run_flash "$BASE"
[ $status -eq 1 ] && grep -q 'neither st-flash nor openocd' "$TMP/err" && grep -q 'cp v.bin ' "$TMP/err" ||
  fail "no programmer: status $status, $(cat "$TMP/err")"

finish flash
