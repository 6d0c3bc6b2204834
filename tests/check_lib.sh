# Sourced by the shell tests: a failure count, fail() to add to it, and
# finish NAME to end with status 1 on failures.
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

finish() {
  if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
  fi
  echo "$1: all passed"
}
