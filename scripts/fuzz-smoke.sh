#!/bin/sh
# Runs every fuzz harness of a fuzz build briefly: first each committed regression input once, then
# a few seconds of fuzzing from the seed corpus. A crash, a leak, undefined behaviour or a hang fails.
# Usage: scripts/fuzz-smoke.sh <fuzz build folder> [seconds per harness]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$1"
seconds="${2:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz/artifacts"
mkdir -p "$artifacts"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

passed=0
failed=0
for harness in "$build"/fuzz/fuzz_*; do
  name="${harness##*/fuzz_}"
  [ "$name" = seeds ] && continue
  log="$work/$name.log"
  mkdir -p "$work/$name"
  regressions="$root/fuzz/regressions/$name"
  status=0
  if [ -d "$regressions" ]; then
    "$harness" -runs=0 -artifact_prefix="$artifacts/" "$regressions" >"$log" 2>&1 || status=$?
  fi
  if [ "$status" -eq 0 ]; then
    "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$work/$name" "$build/fuzz/seeds/$name" >>"$log" 2>&1 || status=$?
  fi
  if [ "$status" -eq 0 ]; then
    passed=$((passed + 1))
    echo "fuzz_$name: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") executions, no finding"
  else
    failed=$((failed + 1))
    echo "fuzz_$name: FAILED (status $status)"
    tail -n 60 "$log"
  fi
done
echo "fuzz smoke: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
