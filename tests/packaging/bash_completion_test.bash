#!/bin/bash
# Drives the installed bash completion the way bash does: COMP_WORDS and COMP_CWORD set, the
# function called, COMPREPLY read back.
#   bash_completion_test.bash SCRIPT GUIDE
# GUIDE is the output of `tessel --help`, where the possible values are read from.
script=$1
guide=$2
# shellcheck source=/dev/null
source "$script"

failures=0
# The candidates offered for the words given, the last being the one under the cursor, sorted.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _tessel 2>/dev/null
  if ((${#COMPREPLY[@]})); then printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort; fi
}
expect() {
  local description=$1 expected=$2
  shift 2
  local actual
  actual=$(offered "$@")
  if [[ $actual != "$expected" ]]; then
    echo "FAIL: $description" >&2
    echo "  words:    $*" >&2
    echo "  expected: $(echo "$expected" | tr '\n' ' ')" >&2
    echo "  offered:  $(echo "$actual" | tr '\n' ' ')" >&2
    failures=$((failures + 1))
  fi
}
sorted_lines() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort; }

modes=$(sed -n 's/^ *- \([a-z-]*\): .*/\1/p' "$guide" | sorted_lines)
# The guide may wrap the list of anchors over several lines.
anchors=$(tr -s ' \n' '  ' < "$guide" | sed -n 's/.*\[possible values: \([^]]*\)\].*/\1/p' | tr -d ',' | sorted_lines)
[[ $(echo "$modes" | wc -l) -eq 4 ]] || { echo "FAIL: the guide lists no modes" >&2; exit 1; }
[[ $(echo "$anchors" | wc -l) -eq 9 ]] || { echo "FAIL: the guide lists no crop anchors" >&2; exit 1; }

expect "--mo completes to --mode" "--mode" tessel --mo
expect "--crop completes to --crop-anchor" "--crop-anchor" tessel --crop
expect "every mode after --mode" "$modes" tessel --mode ""
expect "every mode after --mode=" "$modes" tessel --mode = ""
expect "modes by prefix" "fit" tessel --mode f
expect "every anchor after --crop-anchor" "$anchors" tessel --crop-anchor ""
expect "anchors by prefix" "$(printf 'top\ntop-left\ntop-right')" tessel logo.png --crop-anchor to
expect "nothing for a free value" "" tessel --padding ""

workspace=$(mktemp -d)
trap 'rm -rf "$workspace"' EXIT
cd "$workspace" || exit 1
mkdir artwork 'my icons'
touch logo.png LOGO.SVG photo.JpEg drawing.svgz notes.txt logo.png.txt archive.zip 'with space.webp' 'star*.png'
expect "image files and directories for the image" \
  "$(printf '%s\n' LOGO.SVG artwork drawing.svgz logo.png 'my icons' photo.JpEg 'star*.png' 'with space.webp' | LC_ALL=C sort)" \
  tessel ""
expect "image files by prefix" "logo.png" tessel --preview lo
expect "only directories after -o" "$(printf '%s\n' artwork 'my icons' | LC_ALL=C sort)" tessel logo.png -o ""
expect "only directories after --output-dir" "artwork" tessel --output-dir a

exit $((failures > 0))
