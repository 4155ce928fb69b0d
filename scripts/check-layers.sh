#!/bin/sh
# Fails when a file of the engine includes a module of a higher layer. Each folder of core/ may
# include the folders listed for it, and the engine's root ("error.h", "utf8.h", ...) is open to all.
set -eu
cd "$(dirname "$0")/.."

allowed() {
  case "$1" in
    root) echo "" ;;
    config) echo "config" ;;
    output) echo "output" ;;
    pixels) echo "pixels config" ;;
    input) echo "input pixels output config" ;;
    svg) echo "svg input pixels output config" ;;
    encode) echo "encode pixels config" ;;
    web) echo "web output config" ;;
    generate) echo "generate web encode svg input pixels output config" ;;
    *) echo "unknown" ;;
  esac
}

status=0
for file in core/*.h core/*.cpp core/*/*.h core/*/*.cpp; do
  [ -e "$file" ] || continue
  case "$file" in
    core/*/*) layer=$(echo "$file" | cut -d/ -f2) ;;
    *) layer=root ;;
  esac
  permitted=$(allowed "$layer")
  if [ "$permitted" = unknown ]; then
    echo "$file: the folder core/$layer/ has no place in the layers; add it to scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  for included in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
    case "$included" in
      */*) folder=${included%%/*} ;;
      *) continue ;;  # the engine's root
    esac
    case " $permitted " in
      *" $folder "*) ;;
      *) echo "$file: includes \"$included\", above the $layer layer" >&2; status=1 ;;
    esac
  done
done
[ "$status" -eq 0 ] && echo "Layers: every include in core/ points down."
exit "$status"
