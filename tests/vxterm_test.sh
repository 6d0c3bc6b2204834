#!/usr/bin/env bash
# vxterm uploads a source file to `vantix --pty` line by line, waiting for each
# answer, and stops with status 1 at a line the board refuses.
# usage: vxterm_test.sh path/to/vantix path/to/vxterm
set -u
VANTIX=${1:?usage: vxterm_test.sh VANTIX VXTERM}
VXTERM=${2:?usage: vxterm_test.sh VANTIX VXTERM}
TMP=$(mktemp -d)
BOARD=
cleanup() {
  [ -n "$BOARD" ] && kill "$BOARD" 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

"$VANTIX" --pty --flash "$TMP/flash.bin" >"$TMP/path" 2>"$TMP/board.err" &
BOARD=$!
for _ in $(seq 100); do
  [ -s "$TMP/path" ] && break
  sleep 0.05
done
PTY=$(head -n 1 "$TMP/path")
[ -n "$PTY" ] || { echo "FAIL: vantix --pty printed no path: $(cat "$TMP/board.err")"; exit 1; }

# A definition over two lines, comment lines, a blank line, then its use.
printf '// squares\n: SQ DUP * ;\n\n( a word over two lines )\n: T\n  5 SQ . ;\nT\n' >"$TMP/good.fs"
"$VXTERM" -t 5 "$PTY" "$TMP/good.fs" >"$TMP/out" 2>&1 || fail "upload: $(cat "$TMP/out")"
grep -q '^  compiling\.\.' "$TMP/out" && grep -q '^25  ok' "$TMP/out" || fail "upload output: $(cat "$TMP/out")"

# The line after an error is not sent.
printf 'NOSUCH\n77 .\n' >"$TMP/bad.fs"
"$VXTERM" -t 5 "$PTY" "$TMP/bad.fs" >"$TMP/out" 2>&1
[ $? -eq 1 ] && grep -q 'bad.fs:1:' "$TMP/out" && ! grep -q '77  ok' "$TMP/out" ||
  fail "upload with an error: $(cat "$TMP/out")"

[ $failures -eq 0 ] || exit 1
echo "vxterm: all passed"
