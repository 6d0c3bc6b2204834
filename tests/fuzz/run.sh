#!/usr/bin/env bash
# Builds the libFuzzer target (preset `fuzz`, clang) and runs it from the seed
# corpus.
#   tests/fuzz/run.sh [SECONDS] [extra libFuzzer flags]
#       a long run, 30 s by default: new interesting inputs go to
#       build/fuzz/corpus (the seeds stay untouched); a finding is written to
#       build/fuzz/crash-* and ends the run with a non-zero status (77 for a
#       violation of the harness's checks); it replays alone with
#       build/host/fuzz_replay FILE
#   tests/fuzz/run.sh --short
#       the run of `make test`: the power-cut and the budget-cut sweeps, then a
#       fixed seed and a fixed number of inputs from the seeds alone, so that it
#       is the same run every time; nothing is kept
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target vantix_fuzz vantix_power_cuts vantix_budget_cuts
common=(-dict=tests/fuzz/vantix.dict -max_len=512 -len_control=0 -timeout=5 -rss_limit_mb=2048
        -detect_leaks=0 -artifact_prefix=build/fuzz/)
if [ "${1:-}" = "--short" ]; then
  build/fuzz/vantix_power_cuts
  build/fuzz/vantix_budget_cuts
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # Without address randomisation the compared values libFuzzer records (some
  # are pointers) are the same every time, and so is the run.
  fixed=()
  setarch "$(uname -m)" -R true 2>/dev/null && fixed=(setarch "$(uname -m)" -R)
  "${fixed[@]}" build/fuzz/vantix_fuzz "$work" tests/fuzz/corpus "${common[@]}" -seed=1 -runs=20000 \
    -reload=0 -print_final_stats=1 2>&1 | grep -a -v -E '^#|NEW_FUNC|# Uses: '
  exit "${PIPESTATUS[0]}"
fi
seconds=${1:-30}
shift || true
work=build/fuzz/corpus
mkdir -p "$work"
exec build/fuzz/vantix_fuzz "$work" tests/fuzz/corpus "${common[@]}" -seed=1 \
  -max_total_time="$seconds" -print_final_stats=1 "$@"
