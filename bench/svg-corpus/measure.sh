#!/usr/bin/env bash
# Renders every SVG file of files.txt with one tessel binary and writes one TSV line per file:
#   file  status  cpu_s  peak_kib  source_sha256  android512_sha256
# status is tessel's exit status (124: stopped after the time limit, 128+N: killed by signal N);
# cpu_s is user + system seconds and peak_kib the peak resident size, both from GNU time over
# tessel and every process it waits for (peak_kib is the largest single process, not a sum);
# the hashes are those of zevodon-source.png and android-chrome-512x512.png, "-" when missing.
# Each file is copied into a fresh scratch folder, rendered there and the folder removed.
# A summary follows at the end (summary.sh prints it again from the TSV).
#
# Usage: bench/svg-corpus/measure.sh TESSEL_BINARY OUT.tsv
# Environment: SVG_CORPUS_FILES (list of files, default files.txt beside this script),
#              SVG_CORPUS_TIMEOUT (seconds per file, default 120).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

if [ $# -ne 2 ]; then
  echo "usage: $0 TESSEL_BINARY OUT.tsv" >&2
  exit 2
fi
TESSEL=$(realpath "$1")
OUT=$2
FILES=${SVG_CORPUS_FILES:-$HERE/files.txt}
TIMEOUT=${SVG_CORPUS_TIMEOUT:-120}

if [ ! -x /usr/bin/time ]; then
  echo "measure.sh needs GNU time: apt-get install time" >&2
  exit 1
fi
if [ ! -x "$TESSEL" ]; then
  echo "measure.sh: $TESSEL is not an executable" >&2
  exit 1
fi

sha_of() {
  if [ -f "$1" ]; then sha256sum "$1" | cut -d' ' -f1; else echo -; fi
}

scratch=""
trap '[ -z "$scratch" ] || rm -rf "$scratch"' EXIT

total=$(grep -c . "$FILES")
count=0
printf 'file\tstatus\tcpu_s\tpeak_kib\tsource_sha256\tandroid512_sha256\n' >"$OUT"
while IFS= read -r file; do
  [ -n "$file" ] || continue
  count=$((count + 1))
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/svg-corpus.XXXXXX")
  copy=$scratch/$(basename "$file")
  cp "$file" "$copy"

  status=0
  /usr/bin/time -o "$scratch/time" -f '%e %U %S %M' \
    timeout -k 10 "$TIMEOUT" "$TESSEL" "$copy" -o "$scratch/out" --preview \
    </dev/null >"$scratch/log" 2>&1 || status=$?

  # GNU time writes a "Command exited/terminated ..." line first when the command fails.
  read -r cpu peak < <(tail -n 1 "$scratch/time" 2>/dev/null |
    awk 'NF == 4 && $4 ~ /^[0-9]+$/ { printf "%.2f %s\n", $2 + $3, $4; ok = 1 }
         END { if (!ok) print "- -" }')
  source_sha=$(sha_of "$scratch/out/zevodon-source.png")
  android_sha=$(sha_of "$scratch/out/android-chrome-512x512.png")
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$file" "$status" "$cpu" "$peak" "$source_sha" "$android_sha" \
    >>"$OUT"

  printf '[%d/%d] status %s, %s s CPU, %s KiB: %s\n' "$count" "$total" "$status" "$cpu" "$peak" \
    "$file" >&2
  if [ "$status" -ne 0 ]; then
    grep -v '^[[:space:]]*$' "$scratch/log" | tail -n 3 | sed 's/^/    /' >&2
  fi
  rm -rf "$scratch"
  scratch=""
done <"$FILES"

echo >&2
"$HERE/summary.sh" "$OUT"
