#!/usr/bin/env bash
# Builds the libFuzzer target (preset `fuzz`, clang) and runs it for a bounded
# time from the seed corpus. Usage: tests/fuzz/run.sh [SECONDS] [extra libFuzzer flags]
# New interesting inputs go to build/fuzz/corpus (the seeds stay untouched);
# a crash is written to build/fuzz/crash-* and ends the run with status 1.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-30}
shift || true
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
work=build/fuzz/corpus
mkdir -p "$work"
exec build/fuzz/vantix_fuzz "$work" tests/fuzz/corpus \
  -dict=tests/fuzz/vantix.dict -max_len=512 -len_control=0 -seed=1 -max_total_time="$seconds" \
  -timeout=5 -rss_limit_mb=2048 -detect_leaks=0 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/ "$@"
