#!/usr/bin/env bash
# Summarises one measure.sh result: files rendered, failures by exit status, and the largest and
# median CPU time and peak resident size over every file measured (failures included).
#
# Usage: bench/svg-corpus/summary.sh OUT.tsv
#        bench/svg-corpus/summary.sh --figures OUT.tsv   (for compare.sh: one line per measure,
#        "name<TAB>largest<TAB>its file<TAB>median")
set -euo pipefail

figures_only=false
if [ "${1:-}" = "--figures" ]; then
  figures_only=true
  shift
fi
if [ $# -ne 1 ]; then
  echo "usage: $0 [--figures] OUT.tsv" >&2
  exit 2
fi
TSV=$1

# Largest value, its file and the median of column $1 of the TSV, tab-separated.
figures() {
  awk -F'\t' -v c="$1" 'NR > 1 && $c != "-" { print $c "\t" $1 }' "$TSV" |
    LC_ALL=C sort -t$'\t' -k1,1g -k2,2 |
    awk -F'\t' '{ v[NR] = $1; f[NR] = $2 }
      END {
        if (NR == 0) { print "-\t-\t-"; exit }
        median = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        print v[NR] "\t" f[NR] "\t" median
      }'
}

if $figures_only; then
  printf 'cpu_s\t%s\n' "$(figures 3)"
  printf 'peak_kib\t%s\n' "$(figures 4)"
  exit 0
fi

awk -F'\t' 'NR > 1 {
    n++
    if ($2 == 0) ok++; else { failed[$2]++; names[$2] = names[$2] "\n    " $1 }
  }
  END {
    printf "files: %d, rendered: %d, failed: %d\n", n, ok, n - ok
    for (s in failed) printf "  exit status %s: %d file(s)%s\n", s, failed[s], names[s]
  }' "$TSV"

IFS=$'\t' read -r cpu_max cpu_file cpu_median < <(figures 3)
IFS=$'\t' read -r peak_max peak_file peak_median < <(figures 4)
printf 'largest CPU time: %s s (%s)\n' "$cpu_max" "$cpu_file"
printf 'median CPU time:  %s s\n' "$cpu_median"
printf 'largest peak RSS: %s KiB (%s)\n' "$peak_max" "$peak_file"
printf 'median peak RSS:  %s KiB\n' "$peak_median"
