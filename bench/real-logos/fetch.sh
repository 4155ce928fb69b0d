#!/bin/sh
# Copies the real-logo sources listed in files.txt from the installed Debian packages into DEST
# (bench/run.sh uses build-release/bench/sources/real). bench/install-deps.sh installs the
# packages. Fails, naming them, when a listed package is not installed or a listed file is
# missing; warns when a package's version is not the one packages.txt records, since another
# version may ship other pixels.
#
# usage: bench/real-logos/fetch.sh DEST
#        bench/real-logos/fetch.sh --record   (writes packages.txt from the installed versions)
set -eu
HERE=$(cd "$(dirname "$0")" && pwd)
LIST=$HERE/files.txt
VERSIONS=$HERE/packages.txt

packages() { awk '!/^#/ && NF { print $2 }' "$LIST" | sort -u; }
installed_version() { dpkg-query -W -f '${Version}' "$1" 2>/dev/null; }

if [ "${1:-}" = "--record" ]; then
  for package in $(packages); do
    version=$(installed_version "$package") || { echo "fetch.sh: $package is not installed" >&2; exit 1; }
    echo "$package $version"
  done >"$VERSIONS"
  exit 0
fi
if [ $# -ne 1 ]; then
  echo "usage: bench/real-logos/fetch.sh DEST | --record" >&2
  exit 2
fi
DEST=$1

problems=""
for package in $(packages); do
  if ! version=$(installed_version "$package") || [ -z "$version" ]; then
    problems="$problems
  package $package is not installed (bench/install-deps.sh installs it)"
    continue
  fi
  recorded=$(awk -v p="$package" '$1 == p { print $2 }' "$VERSIONS")
  if [ "$version" != "$recorded" ]; then
    echo "fetch.sh: warning: $package is $version here, packages.txt records ${recorded:-nothing}" >&2
  fi
done
while read -r name package path; do
  case $name in '' | '#'*) continue ;; esac
  [ -f "$path" ] || problems="$problems
  $path ($package) is missing"
done <"$LIST"
if [ -n "$problems" ]; then
  echo "fetch.sh: cannot copy the real-logo sources of $LIST:$problems" >&2
  exit 1
fi

mkdir -p "$DEST"
while read -r name package path; do
  case $name in '' | '#'*) continue ;; esac
  cmp -s "$path" "$DEST/$name" || cp -L "$path" "$DEST/$name"
done <"$LIST"
