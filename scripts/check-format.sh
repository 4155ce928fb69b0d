#!/bin/sh
# Checks that every C++ source and header follows .clang-format; with --fix, formats them in place.
# The layout depends on the clang-format version, so one version is pinned: 19 (Debian: clang-format-19).
set -eu

cd "$(dirname "$0")/.."

fix=false
case "${1:-}" in
  "") ;;
  --fix) fix=true ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

pinned=19
binary="${CLANG_FORMAT:-clang-format-$pinned}"
if ! command -v "$binary" >/dev/null 2>&1; then
  if command -v clang-format >/dev/null 2>&1 && clang-format --version | grep -q "version $pinned\."; then
    binary=clang-format
  else
    echo "$0: clang-format $pinned not found; install it with: scripts/install-deps.sh clang-format-$pinned" >&2
    exit 1
  fi
fi
if ! "$binary" --version | grep -q "version $pinned\."; then
  echo "$0: $binary is not clang-format $pinned: $("$binary" --version)" >&2
  exit 1
fi

"$binary" --dump-config >/dev/null

list_files() {
  if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    # Tracked files only, so build directories are never read; a tracked file deleted in the tree is skipped.
    git ls-files -- '*.cpp' '*.h' | while IFS= read -r file; do [ ! -f "$file" ] || echo "$file"; done
  else
    for dir in core cli tests fuzz bench; do
      [ ! -d "$dir" ] || find "$dir" -name 'build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print
    done | sort
  fi
}

if $fix; then
  list_files | while IFS= read -r file; do "$binary" -i "$file"; done
  exit 0
fi

unformatted=$(list_files | while IFS= read -r file; do
  "$binary" --dry-run --Werror "$file" >/dev/null 2>&1 || echo "$file"
done)
if [ -n "$unformatted" ]; then
  echo "Not formatted (run scripts/check-format.sh --fix):" >&2
  echo "$unformatted" >&2
  exit 1
fi
echo "All C++ files are formatted."
