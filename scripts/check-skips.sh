#!/bin/sh
# Reads a ctest log and fails when a test was skipped that tests/privilege-skips.txt does not name:
# outside CI a skip is only reported, under CI (the CI variable set) it fails the run.
set -eu
cd "$(dirname "$0")/.."
log=$1

skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
unexpected=""
for name in $skipped; do
  allowed=false
  while IFS= read -r pattern; do
    case "$pattern" in "" | "#"*) continue ;; esac
    # shellcheck disable=SC2254
    case "$name" in $pattern) allowed=true; break ;; esac
  done < tests/privilege-skips.txt
  if $allowed; then
    echo "skipped for a privilege: $name"
  else
    unexpected="$unexpected $name"
  fi
done

if [ -n "$unexpected" ]; then
  echo "Skipped tests that only a privilege may skip:$unexpected" >&2
  if [ -n "${CI:-}" ]; then exit 1; fi
fi
exit 0
