#!/bin/sh
# Prints, for every PNG and ICO in the folders given, the SHA-256 of its decoded 8-bit RGBA samples
# (every frame of an ICO), one "folder/name digest" line each: two encoder versions that write
# different bytes for the same pixels print the same lines. Needs ImageMagick (bench/install-deps.sh).
#
# usage: bench/decoded-digest.sh FOLDER...
set -eu
for folder in "$@"; do
  for file in "$folder"/*.png "$folder"/*.ico; do
    [ -f "$file" ] || continue
    echo "$(basename "$folder")/$(basename "$file") $(convert "$file" -depth 8 rgba:- | sha256sum | cut -d' ' -f1)"
  done
done
