#!/bin/sh
# The ImageMagick baseline of the whole-run benchmark: ImageMagick 6 (Debian package imagemagick),
# a single convert process. The source is read once into a named in-memory image, from which the
# same command line draws every catalogue PNG of sizes.txt (beside this file), a 4-entry ICO
# (16, 32, 48 and 64 px) and a 32-px PNG copy, with ImageMagick's default PNG settings.
#
# usage: sh im-bundle.sh SOURCE OUTDIR
set -eu

if [ $# -ne 2 ]; then
  echo "usage: sh im-bundle.sh SOURCE OUTDIR" >&2
  exit 2
fi
SOURCE=$1
OUTDIR=$2
SIZES=$(dirname "$0")/sizes.txt
# Debian's convert; elsewhere whatever convert comes first on PATH.
CONVERT=/usr/bin/convert
[ -x "$CONVERT" ] || CONVERT=convert

mkdir -p "$OUTDIR"

# The argument list is built up in "$@". An SVG is rasterised at its own size on transparency.
case $SOURCE in
  *.svg | *.SVG | *.svgz | *.SVGZ) set -- -density 72 -background none "$SOURCE" ;;
  *) set -- "$SOURCE" ;;
esac
set -- "$@" -alpha on -strip -write mpr:source +delete -filter Lanczos -gravity center

# One parenthesised branch per size, each starting from the decoded source.
while read -r name width height kind; do
  case $name in '' | '#'*) continue ;; esac
  box=${width}x${height}
  case $kind in
    square)
      set -- "$@" '(' mpr:source -resize "$box^" -background none -extent "$box" ;;
    fit-clear)
      set -- "$@" '(' mpr:source -resize "$box" -background none -extent "$box" ;;
    fit-white)
      set -- "$@" '(' mpr:source -resize "$box" -background white -extent "$box" -alpha remove -alpha off ;;
    apple | maskable)
      percent=84
      [ "$kind" = maskable ] && percent=80
      side=$(((width * percent + 50) / 100))
      set -- "$@" '(' mpr:source -resize "${side}x${side}" -background white -extent "$box" -alpha remove -alpha off ;;
    *)
      echo "im-bundle.sh: $SIZES: unknown kind '$kind' for $name" >&2
      exit 1 ;;
  esac
  set -- "$@" -write "$OUTDIR/$name" +delete ')'
done <"$SIZES"

# The ICO takes the four images left in the list; the 32-px one is also written as a PNG.
set -- "$@" '(' mpr:source -resize 16x16 ')' \
  '(' mpr:source -resize 32x32 -write "$OUTDIR/zevodon.png" ')' \
  '(' mpr:source -resize 48x48 ')' \
  '(' mpr:source -resize 64x64 ')' \
  "$OUTDIR/zevodon.ico"

exec "$CONVERT" "$@"
