#!/bin/sh
# Points the formula at a release tarball: its address and its SHA-256, read from the file itself.
#   packaging/homebrew/refresh-formula.sh TARBALL URL [FORMULA]
# A release tarball is made from a tagged commit with
#   git archive --prefix=tessel-VERSION/ -o tessel-VERSION.tar.gz vVERSION
set -eu

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 TARBALL URL [FORMULA]" >&2
  exit 2
fi
tarball=$1
url=$2
formula=${3:-$(dirname "$0")/tessel.rb}

case "$url" in
  https://*.tar.gz) ;;
  *) echo "The address must be an https address of a .tar.gz file: $url" >&2; exit 1 ;;
esac
case "$url" in
  *'"'* | *\\* | *'#'* | *'|'*) echo "The address must not contain quotes, backslashes, '#' or '|': $url" >&2; exit 1 ;;
esac

sum=$(sha256sum "$tarball" | cut -d ' ' -f 1)
sed -e "s|^  url \".*\"$|  url \"$url\"|" -e "s|^  sha256 \".*\"$|  sha256 \"$sum\"|" "$formula" > "$formula.new"
mv "$formula.new" "$formula"
echo "$formula: $url, sha256 $sum"
