#!/bin/sh
# Installs what the whole-run benchmark needs on top of the build dependencies: GNU time for wall
# time, CPU time and peak resident size, ImageMagick for one baseline and to check outputs,
# rsvg-convert to draw the scaling sources and the SVG references, zopflipng and optipng for the
# lossless limit, the packages that ship the real-logo sources (bench/real-logos/files.txt), and
# Node.js for the other baseline (its npm package goes into the build tree, see run.sh). Quick when
# everything is present.
set -eu
cd "$(dirname "$0")/.."

EXTRA="time imagemagick librsvg2-bin zopfli optipng"
EXTRA="$EXTRA $(awk '!/^#/ && NF { print $2 }' bench/real-logos/files.txt | sort -u | tr '\n' ' ')"
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  EXTRA="$EXTRA nodejs npm"
fi
# shellcheck disable=SC2086
./scripts/install-deps.sh $EXTRA

# The sharp baseline's package needs Node.js 20.9 or newer.
node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 9) ? 0 : 1)' || {
  echo "The sharp baseline needs Node.js 20.9 or newer; found $(node --version)." >&2
  exit 1
}
