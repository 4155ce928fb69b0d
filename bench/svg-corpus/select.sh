#!/bin/sh
# Writes files.txt, the sample of real-world SVG artwork that measure.sh renders, from the files
# of four Debian packages: two icon themes of small icons, one of larger icons, and clip art.
#
# Rule: for each package, take its regular (not linked) .svg and .svgz files as listed by
# `dpkg -L`, sort them bytewise by path, and keep every k-th one (k = files / quota) up to the
# quota. Then add the LARGEST biggest files of all four packages together (ties by path). The
# list is sorted and free of duplicates; packages.txt records the package versions it came from,
# since another version of a package gives another list.
#
# Usage: bench/svg-corpus/select.sh [--install]   (--install first installs missing packages)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)

QUOTAS="adwaita-icon-theme:60 breeze-icon-theme:60 tango-icon-theme:40 openclipart-svg:110"
LARGEST=30

if [ "${1:-}" = "--install" ]; then
  # shellcheck disable=SC2046
  "$HERE/../../scripts/install-deps.sh" $(for q in $QUOTAS; do echo "${q%%:*}"; done)
fi

export LC_ALL=C
TAB=$(printf '\t')
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# "size<TAB>path" of each regular .svg/.svgz file of package $1, sorted by path.
svg_files() {
  dpkg -L "$1" | grep -E '\.svgz?$' | tr '\n' '\0' |
    xargs -0 -r stat --printf '%F\t%s\t%n\n' |
    awk -F "$TAB" '$1 ~ /^regular/' | cut -f2- | sort -t "$TAB" -k2,2 -u
}

: >"$WORK/all"
: >"$WORK/picked"
: >"$WORK/packages"
for q in $QUOTAS; do
  package=${q%%:*}
  quota=${q#*:}
  if ! version=$(dpkg-query -W -f '${Version}' "$package" 2>/dev/null) || [ -z "$version" ]; then
    echo "select.sh: $package is not installed (run select.sh --install)" >&2
    exit 1
  fi
  echo "$package $version" >>"$WORK/packages"
  svg_files "$package" >"$WORK/$package"
  cat "$WORK/$package" >>"$WORK/all"
  count=$(wc -l <"$WORK/$package")
  k=$((count / quota))
  [ "$k" -ge 1 ] || k=1
  awk -F "$TAB" -v k="$k" -v quota="$quota" 'NR % k == 0 && ++n <= quota { print $2 }' \
    "$WORK/$package" >"$WORK/$package.picked"
  cat "$WORK/$package.picked" >>"$WORK/picked"
  echo "$package $version: $count files, every $k-th: $(wc -l <"$WORK/$package.picked")" >&2
done

sort -t "$TAB" -k1,1nr -k2,2 "$WORK/all" | head -n "$LARGEST" | cut -f2 >>"$WORK/picked"
echo "largest of all: $LARGEST" >&2

sort -u "$WORK/picked" >"$HERE/files.txt"
mv "$WORK/packages" "$HERE/packages.txt"
echo "files.txt: $(wc -l <"$HERE/files.txt") files" >&2
