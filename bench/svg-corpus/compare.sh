#!/usr/bin/env bash
# Compares two measure.sh results: lists the files whose exit status or either output hash
# differs (or that only one result has), then the largest and median CPU time and peak resident
# size of each with their ratio. Exits 1 when any file differs, 0 otherwise.
#
# Usage: bench/svg-corpus/compare.sh BEFORE.tsv AFTER.tsv
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

if [ $# -ne 2 ]; then
  echo "usage: $0 BEFORE.tsv AFTER.tsv" >&2
  exit 2
fi
BEFORE=$1
AFTER=$2

differences=$(awk -F'\t' '
  FNR == 1 { result++; next }
  result == 1 { status[$1] = $2; source[$1] = $5; android[$1] = $6; next }
  {
    seen[$1] = 1
    if (!($1 in status)) { print $1 ": only in the second result"; next }
    d = ""
    if (status[$1] != $2) d = d "; exit status " status[$1] " -> " $2
    if (source[$1] != $5) d = d "; zevodon-source.png differs"
    if (android[$1] != $6) d = d "; android-chrome-512x512.png differs"
    if (d != "") print $1 ": " substr(d, 3)
  }
  END { for (f in status) if (!(f in seen)) print f ": only in the first result" }
' "$BEFORE" "$AFTER" | LC_ALL=C sort)

files=$(awk 'FNR > 1' "$BEFORE" "$AFTER" | cut -f1 | sort -u | wc -l)
if [ -n "$differences" ]; then
  count=$(printf '%s\n' "$differences" | wc -l)
  printf '%s\n\n%d of %d files differ\n\n' "$differences" "$count" "$files"
else
  count=0
  printf 'no differences in exit status or output in %d files\n\n' "$files"
fi

# Lines "name<TAB>largest<TAB>its file<TAB>median" of each result, joined by name.
LC_ALL=C join -t$'\t' <("$HERE/summary.sh" --figures "$BEFORE") \
  <("$HERE/summary.sh" --figures "$AFTER") |
  awk -F'\t' '
    function ratio(a, b) {
      return (a != "-" && b != "-" && a + 0 > 0) ? sprintf("%.3f", b / a) : "-"
    }
    BEGIN { printf "%-22s %12s %12s %13s\n", "", "before", "after", "after/before" }
    {
      unit = $1 == "cpu_s" ? "CPU time (s)" : "peak RSS (KiB)"
      printf "%-22s %12s %12s %13s\n", "largest " unit, $2, $5, ratio($2, $5)
      printf "%-22s %12s %12s %13s\n", "median " unit, $4, $7, ratio($4, $7)
      largest[NR] = sprintf("  largest %s before: %s\n", unit, $3) \
        sprintf("  largest %s after:  %s\n", unit, $6)
    }
    END { print ""; for (i = 1; i <= NR; i++) printf "%s", largest[i] }'

[ "$count" -eq 0 ]
