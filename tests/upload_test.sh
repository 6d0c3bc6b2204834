#!/usr/bin/env bash
# Source files sent the way an upload sends them: `vantix FILE...` on the
# simulated chip, and vxterm driving `vantix --pty` end to end. Each line goes
# when the board has answered the one before; the first refused line ends the
# run as FILE:LINE:COL: message with status 1.
# usage: upload_test.sh path/to/vantix path/to/vxterm [path/to/vantix-emu]
set -u
VANTIX=$(readlink -f "${1:?usage: upload_test.sh VANTIX VXTERM [EMU]}")
VXTERM=$(readlink -f "${2:?usage: upload_test.sh VANTIX VXTERM [EMU]}")
EMU=${3:+$(readlink -f "$3")}
IMAGE=$(readlink -f "$(dirname "${BASH_SOURCE[0]}")/../build/chip/vantix.elf")
TMP=$(mktemp -d)
BOARD=
cleanup() {
  [ -n "$BOARD" ] && kill "$BOARD" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
. "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"
cd "$TMP" || exit 1

# run STATUS STDERR COMMAND...: the status and the whole of stderr; stdout in $TMP/out.
run() {
  local status=$1 err=$2
  shift 2
  "$@" >out 2>err
  local got=$?
  [ $got -eq "$status" ] && [ "$(cat err)" = "$err" ] ||
    fail "$*: status $got (expected $status), stderr: $(cat err)"
}

# A definition over two lines, comments, a blank line, a final "/" and "(".
printf '// squares\n: SQ DUP * ;\n\n( a word over two lines )\n: T\n  5 SQ . ;\nT\n20 4 /\n. ( the quotient\n' >good.fs
run 0 "" "$VANTIX" good.fs
grep -q '^  compiling\.\.$' out && grep -q '^25  ok$' out && grep -q '^5  ok$' out ||
  fail "good.fs output: $(cat out)"
cp out good.out
# CRLF line ends give the same run
sed 's/$/\r/' good.fs >crlf.fs
run 0 "" "$VANTIX" crlf.fs
cmp -s out good.out || fail "CRLF file: $(cat out)"
grep -q $'\r' out && fail "CR left in the output"

# The first error ends the run with its place; the lines after it are not sent.
# The column counts from 1 and is where the refused word begins, also in the
# second piece of a line that the board breaks at a blank after column 64.
printf '1 2 +\n. FOO\n77 .\n' >bad.fs
run 1 "bad.fs:2:3: _not found" "$VANTIX" bad.fs
grep -q '^77' out && fail "a line after the error was sent"
printf '%s\n' "$(printf 'FS %.0s' $(seq 22))FOO" >split.fs
run 1 "split.fs:1:67: _not found" "$VANTIX" split.fs
# The three kinds of refusal: a token found nowhere (the board points behind
# it), a name read by a word (behind the name), an error while a word runs
# (at its start); -k reports each and goes on, status 1 at the end.
printf ': BAD 1 2 FROB + ;\n  FORGET NOPE\nSEE NONE\n1 0 /\n3 .\n' >kinds.fs
run 1 "kinds.fs:1:11: _not found
kinds.fs:2:10: _not found_Invalid Code access
kinds.fs:3:5: _not found
kinds.fs:4:5: _Div.by Zero" "$VANTIX" -k kinds.fs
grep -q '^3  ok$' out || fail "-k did not go on: $(cat out)"
printf '1 .\n%081d\n2 .\n' 0 >long.fs
run 1 "long.fs:2:81: longer than 80 characters, which the board cannot keep" "$VANTIX" long.fs
grep -q '^1  ok$' out && ! grep -q '^2 \.' out || fail "long.fs output: $(cat out)"

# #include and #require name files relative to the file they stand in;
# a required file is sent once.
mkdir lib
printf ': B 5 ;\n' >lib/b.fs
printf '#require b.fs\n: C B 1+ ;\n' >lib/c.fs
printf '#require lib/b.fs\n#include lib/c.fs\n#require lib/b.fs\nC .\n' >main.fs
run 0 "" "$VANTIX" main.fs
[ "$(grep -c '^: B 5 ;$' out)" -eq 1 ] && grep -q '^6  ok$' out || fail "includes: $(cat out)"
printf '1 .\n#include nowhere.fs\n' >missing.fs
run 1 "missing.fs:2:10: cannot read nowhere.fs: No such file or directory" "$VANTIX" missing.fs
printf '#include self.fs\n' >self.fs
run 1 "self.fs:1:10: self.fs includes itself" "$VANTIX" self.fs
# A directory is no source file: refused as one that cannot be read, where it
# is included and on the command line of each tool (before power-up, status 2).
printf '1 .\n#include lib\n' >dir.fs
run 1 "dir.fs:2:10: cannot read lib: Is a directory" "$VANTIX" dir.fs
run 2 "vantix: cannot read lib: Is a directory" "$VANTIX" lib
[ -n "$EMU" ] && [ -f "$IMAGE" ] && run 2 "vantix-emu: cannot read lib: Is a directory" "$EMU" "$IMAGE" lib
run 2 "vxterm: cannot read lib: Is a directory" "$VXTERM" /dev/null lib

# A question is answered by the line after it only when that line is one key.
printf ': A 7 ;\n1 SAVE\nY\nA .\n' >save.fs
run 0 "" "$VANTIX" --flash flash.bin save.fs
printf 'A .\n' >use.fs
run 0 "" "$VANTIX" --flash flash.bin use.fs
grep -q '^Project#1 ' out && grep -q '^7  ok$' out || fail "the saved project: $(cat out)"
printf '2 SAVE\nA .\n' >ask.fs
run 1 "ask.fs:1: the line asks a question; a line holding just Y must follow to answer it" \
  "$VANTIX" --flash flash.bin ask.fs

# A line that never ends is stopped after -t seconds of the board's time, on
# both runners (the time is virtual: the run ends sooner on a fast machine).
printf '1 .\n: SPIN DO AGAIN ;\nSPIN\n' >spin.fs
run 1 "spin.fs:3: no answer within 1 s (-t sets the time)" timeout 30 "$VANTIX" -t 1 spin.fs
[ -n "$EMU" ] && [ -f "$IMAGE" ] &&
  run 1 "spin.fs:3: no answer within 0.5 s (-t sets the time)" timeout 30 "$EMU" "$IMAGE" -t 0.5 spin.fs
# A start-up that never reaches the prompt (an auto-start word that never
# ends) is stopped the same way.
printf ': SPIN DO AGAIN ;\nAUTOEXE SPIN\n1 SAVE\nY\n' >auto.fs
run 0 "" "$VANTIX" --flash auto.bin auto.fs
run 1 "the start-up does not reach the prompt within 1 s (--pin PA9=0 keeps an auto-start word from starting)" \
  timeout 30 "$VANTIX" --flash auto.bin -t 1 good.fs

# Input the file cannot give, and a definition left open.
printf 'KEY .\n' >key.fs
run 1 "key.fs:1: no answer: the line waits for input that an upload does not give" "$VANTIX" key.fs
printf ': OPEN 1\n' >open.fs
run 1 "open.fs:1: the upload ends inside a definition" "$VANTIX" open.fs
run 2 "vantix: cannot read none.fs: No such file or directory" "$VANTIX" none.fs

# Output shows while the run goes on, from files and from plain stdin: a
# program that never ends has its first words written all the same.
# shows PATTERN INPUT COMMAND...: PATTERN appears in stdout within 5 s.
shows() {
  local pattern=$1 input=$2
  shift 2
  "$@" <"$input" >out 2>err &
  local pid=$! seen=1
  for _ in $(seq 100); do
    grep -q "$pattern" out && seen=0 && break
    sleep 0.05
  done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  return $seen
}
printf '." started" 13 EMIT\n: L DO AGAIN ; L\n' >loop.fs
shows '^started$' /dev/null "$VANTIX" loop.fs || fail "output of a running file not written: $(cat out)"
printf '." started" 13 EMIT : L DO AGAIN ; L\r' >loop.in
shows 'started' loop.in "$VANTIX" || fail "batch output not written while the run goes on"

# Every tool answers --help and --version, with the release the firmware's banner shows.
release=$("$VANTIX" </dev/null | tr '\r' '\n' | sed -n 's/^Vantix for NucleoF042 v\([0-9.]*\) .*/\1/p')
[ -n "$release" ] || fail "no release in the banner"
for tool in "$VANTIX" "$VXTERM" $EMU; do
  "$tool" --help >out 2>err && grep -q '^usage: ' out || fail "$tool --help"
  "$tool" --version >out 2>err && [ "$(cat out)" = "$(basename "$tool") $release" ] ||
    fail "$tool --version: $(cat out), the banner shows $release"
done

# vxterm against `vantix --pty`: the same rules end to end.
"$VANTIX" --pty --flash pty.bin >path 2>board.err &
BOARD=$!
for _ in $(seq 100); do
  [ -s path ] && break
  sleep 0.05
done
PTY=$(head -n 1 path)
[ -n "$PTY" ] || { echo "FAIL: vantix --pty printed no path: $(cat board.err)"; exit 1; }
"$VXTERM" -t 5 "$PTY" good.fs >out 2>err
[ $? -eq 0 ] && grep -q '^25  ok$' out && grep -q '^5  ok$' out &&
  grep -q '^vxterm: 6 lines sent, 0 refused, 55 bytes from 1 file in ' err || fail "vxterm upload: $(cat err)"
"$VXTERM" -t 5 "$PTY" bad.fs >out 2>err
[ $? -eq 1 ] && [ "$(head -n 1 err)" = "bad.fs:2:3: _not found" ] && ! grep -q '^77' out ||
  fail "vxterm with an error: $(cat err)"
"$VXTERM" -k -t 5 "$PTY" kinds.fs >out 2>err
[ $? -eq 1 ] && [ "$(head -n 4 err)" = "$(printf 'kinds.fs:1:11: _not found\nkinds.fs:2:10: _not found_Invalid Code access\nkinds.fs:3:5: _not found\nkinds.fs:4:5: _Div.by Zero')" ] &&
  grep -q '^vxterm: 5 lines sent, 4 refused, ' err || fail "vxterm -k, the columns: $(cat err)"
"$VXTERM" -t 5 "$PTY" main.fs save.fs >out 2>err
[ $? -eq 0 ] && grep -q '^6  ok$' out && grep -q '^7  ok$' out || fail "vxterm includes and Y: $(cat err)"
"$VXTERM" -k -t 5 "$PTY" long.fs >out 2>err
[ $? -eq 1 ] && grep -q '^2  ok$' out && grep -q '^long.fs:2:81: ' err &&
  grep -q '^vxterm: 2 lines sent, 1 refused, ' err || fail "vxterm -k: $(cat err)"
grep -q "^vantix: the board's serial line is $PTY (printed on stdout), .*; Ctrl-C stops the board$" board.err ||
  fail "vantix --pty: $(cat board.err)"

finish upload
