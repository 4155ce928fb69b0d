#!/usr/bin/env bash
# Whether the served zevodon.svg draws what the icons show, for every SVG file of files.txt: one
# tessel binary makes the bundle with --svg-output, then draws its zevodon.svg as a source in turn,
# and the two android-chrome-512x512.png are compared. The same renderer at the same size draws
# both, so any difference is the served markup's. Writes one TSV line per file:
#   file  mean_difference  largest_difference
# over premultiplied RGBA samples (0 to 255), "-" when either run made no icon, then the worst files.
#
# Usage: bench/svg-corpus/served.sh TESSEL_BINARY OUT.tsv
# Environment: SVG_CORPUS_FILES (list of files, default files.txt beside this script),
#              SVG_CORPUS_JOBS (files drawn at once, default 2).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

if [ $# -ne 2 ]; then
  echo "usage: $0 TESSEL_BINARY OUT.tsv" >&2
  exit 2
fi
TESSEL=$(realpath "$1")
OUT=$2
FILES=${SVG_CORPUS_FILES:-$HERE/files.txt}
JOBS=${SVG_CORPUS_JOBS:-2}
# Pillow reads the icons; Debian's python3-pil.
PYTHON=${PYTHON:-/usr/bin/python3}

compare_one() {
  local file=$1 scratch
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/svg-served.XXXXXX")
  local copy=$scratch/$(basename "$file")
  cp "$file" "$copy"
  "$TESSEL" "$copy" -o "$scratch/icons" --svg-output </dev/null >/dev/null 2>&1 || true
  if [ -f "$scratch/icons/zevodon.svg" ]; then
    "$TESSEL" "$scratch/icons/zevodon.svg" -o "$scratch/served" </dev/null >/dev/null 2>&1 || true
  fi
  "$PYTHON" - "$file" "$scratch/icons/android-chrome-512x512.png" "$scratch/served/android-chrome-512x512.png" <<'EOF'
import sys
from PIL import Image

name, icon, served = sys.argv[1:4]
try:
    a = Image.open(icon).convert("RGBA")
    b = Image.open(served).convert("RGBA")
except OSError:
    print(f"{name}\t-\t-")
    sys.exit(0)

def premultiplied(image):
    return [(r * al // 255, g * al // 255, bl * al // 255, al) for r, g, bl, al in image.getdata()]

total = largest = 0
for p, q in zip(premultiplied(a), premultiplied(b)):
    for x, y in zip(p, q):
        d = abs(x - y)
        total += d
        largest = max(largest, d)
print(f"{name}\t{total / (a.width * a.height * 4):.3f}\t{largest}")
EOF
  rm -rf "$scratch"
}
export -f compare_one
export TESSEL PYTHON

printf 'file\tmean_difference\tlargest_difference\n' >"$OUT"
grep . "$FILES" | xargs -d '\n' -P "$JOBS" -I{} bash -c 'compare_one "$1"' _ {} | sort >>"$OUT"

echo "files: $(($(wc -l <"$OUT") - 1)), without an icon on either side: $(awk -F'\t' 'NR > 1 && $2 == "-"' "$OUT" | wc -l)"
echo "worst mean differences:"
awk -F'\t' 'NR > 1 && $2 != "-"' "$OUT" | sort -t$'\t' -k2,2 -g -r | head -n 10
