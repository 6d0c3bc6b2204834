#!/usr/bin/env bash
# The command line of vantix: refused options and files end the run before
# power-up with one line on stderr and status 2; the files it creates; how
# --paced reads its lines and how a run that lost input ends, on vantix and
# (given) vantix-emu.
# usage: cli_test.sh path/to/vantix [path/to/vantix-emu]
set -u
VANTIX=${1:?usage: cli_test.sh VANTIX [EMU]}
EMU=${2:-}
IMAGE="$(dirname "${BASH_SOURCE[0]}")/../build/chip/vantix.elf"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
. "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

# expect_refused "why" args...: status 2, exactly one line on stderr, nothing on stdout.
expect_refused() {
  local why=$1
  shift
  "$VANTIX" "$@" </dev/null >"$TMP/out" 2>"$TMP/err"
  local status=$?
  local lines
  lines=$(wc -l <"$TMP/err")
  if [ $status -ne 2 ] || [ "$lines" -ne 1 ] || [ -s "$TMP/out" ]; then
    fail "$why: status $status, $lines stderr lines: $(head -c 300 "$TMP/err")"
  fi
}

head -c 100 /dev/zero >"$TMP/short.bin"
head -c 7169 /dev/zero >"$TMP/long.bin"

expect_refused "unknown option" --bogus
expect_refused "a source file that is not there" extra.fs
expect_refused "source files with --paced" --paced extra.fs
expect_refused "missing value" --flash
expect_refused "pin name" --pin PC3=1
expect_refused "pin level" --pin PA9=2
expect_refused "pin without level" --pin PA9
expect_refused "adc channel" --adc PB0=5
expect_refused "adc range" --adc PA3=4096
expect_refused "value on a flag" --paced=1
expect_refused "paced with pty" --paced --pty
expect_refused "power cut without a count" --cut-power-after
expect_refused "power cut count" --cut-power-after -3
expect_refused "answer time without seconds" -t
expect_refused "answer time of none" -t 0
expect_refused "short flash file" --flash "$TMP/short.bin"
expect_refused "long flash file" --flash "$TMP/long.bin"
expect_refused "flash file in a missing directory" --flash "$TMP/no/such/dir/f.bin"
expect_refused "vcd file in a missing directory" --vcd "$TMP/no/such/dir/p.vcd"

# A missing store file is created erased; the refused ones stay untouched.
printf '' | "$VANTIX" --flash "$TMP/new.bin" --vcd "$TMP/pins.vcd" >/dev/null 2>"$TMP/err" ||
  fail "run with a new flash file: $(cat "$TMP/err")"
if [ "$(od -An -v -tx1 "$TMP/new.bin" 2>/dev/null | tr -s ' \n' '\n' | grep -v '^$' | sort -u)" != "ff" ] ||
  [ "$(wc -c <"$TMP/new.bin")" -ne 7168 ]; then
  fail "new flash file is not 7168 erased bytes"
fi
[ "$(wc -c <"$TMP/short.bin")" -eq 100 ] || fail "refused flash file was changed"

# The VCD names one wire per pin and ends after its definitions with values.
[ "$(grep -c '^\$var wire 1 . P[AB][0-9]* \$end$' "$TMP/pins.vcd")" -eq 24 ] || fail "VCD wires"
grep -q '^\$enddefinitions \$end$' "$TMP/pins.vcd" || fail "VCD header"

# The runners by name: vantix, and vantix-emu on the image where both are there.
TARGETS=vantix
[ -n "$EMU" ] && [ -f "$IMAGE" ] && TARGETS="vantix vantix-emu"
on() {
  local target=$1
  shift
  if [ "$target" = vantix-emu ]; then "$EMU" "$IMAGE" "$@"; else "$VANTIX" "$@"; fi
}

# --paced takes CR, LF and CR LF as line ends: each line waits for the prompt,
# so the lines after a SAVE arrive whole whichever ends the file has.
{
  printf ': A 7 ;\n1 SAVE\nY\n'
  for n in $(seq 30); do printf '%d .\n' "$n"; done
  printf 'A .\n'
} >"$TMP/lf.txt"
tr '\n' '\r' <"$TMP/lf.txt" >"$TMP/cr.txt"
sed 's/$/\r/' "$TMP/lf.txt" >"$TMP/crlf.txt"
for target in $TARGETS; do
  for ends in lf cr crlf; do
    on $target --paced <"$TMP/$ends.txt" >"$TMP/$ends.out" 2>"$TMP/err"
    status=$?
    [ $status -eq 0 ] && [ ! -s "$TMP/err" ] && grep -q $'\r30  ok\rA \.\r7  ok\r$' "$TMP/$ends.out" ||
      fail "$target --paced, $ends line ends: status $status, $(head -c 300 "$TMP/err")"
  done
  cmp -s "$TMP/lf.out" "$TMP/cr.out" && cmp -s "$TMP/lf.out" "$TMP/crlf.out" ||
    fail "$target --paced: the line ends change the output"
done

# Text typed ahead while a SAVE erases the flash overruns the receiver: the run
# says how much was lost and, paced, ends with status 5; plain batch input is
# the serial line itself, lost bytes and all, and keeps status 0.
printf '1 SAVE\n\036Y1 . 2 . 3 . 4 .\\r\n' >"$TMP/ahead.txt"
{ printf '1 SAVE\rY'; head -c 400 /dev/zero | tr '\0' '\n'; } >"$TMP/ahead.raw"
for target in $TARGETS; do
  on $target --paced <"$TMP/ahead.txt" >/dev/null 2>"$TMP/err"
  status=$?
  [ $status -eq 5 ] && [ "$(cat "$TMP/err")" = "$target: input was lost: 1 byte dropped by the receive ring (the firmware's count), 15 bytes overran the receiver" ] ||
    fail "$target --paced, input lost: status $status, $(cat "$TMP/err")"
  on $target <"$TMP/ahead.raw" >/dev/null 2>"$TMP/err"
  status=$?
  [ $status -eq 0 ] && grep -q "^$target: input was lost: 1 byte dropped by the receive ring (the firmware's count), [0-9]* bytes overran the receiver$" "$TMP/err" ||
    fail "$target, batch input lost: status $status, $(cat "$TMP/err")"
done

# The transcript runner tells a right transcript from a wrong one, in both
# input modes, and shows the difference.
RUNNER="$(dirname "$0")/run_transcripts.py"
printf '> 1 2 + .\n3  ok\n' >"$TMP/good.vt"
printf '@unpaced\n< 1 2 + .\\r\n1 2 + .\n3  ok\n' >"$TMP/good_unpaced.vt"
printf '> 1 2 + .\n4  ok\n' >"$TMP/bad.vt"
python3 "$RUNNER" --vantix "$VANTIX" "$TMP/good.vt" "$TMP/good_unpaced.vt" >"$TMP/out" 2>&1
[ $? -eq 0 ] && [ "$(tail -n 1 "$TMP/out")" = "2 passed, 0 failed" ] || fail "runner: $(cat "$TMP/out")"
python3 "$RUNNER" --vantix "$VANTIX" "$TMP/bad.vt" >"$TMP/out" 2>&1
[ $? -eq 1 ] && [ "$(tail -n 1 "$TMP/out")" = "0 passed, 1 failed" ] &&
  grep -q '^-4  ok$' "$TMP/out" && grep -q '^+3  ok$' "$TMP/out" || fail "runner on a wrong transcript: $(cat "$TMP/out")"

finish cli
