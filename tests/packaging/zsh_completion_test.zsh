#!/bin/zsh -f
# Drives the zsh completion in an interactive zsh on a pseudo-terminal: types a command line, presses
# Tab, and reads the listing zsh draws.
#   zsh -f zsh_completion_test.zsh COMPLETION_DIR WORKSPACE
zmodload zsh/zpty || exit 1
completion_dir=$1
workspace=$2
cd $workspace || exit 1

zpty shell "env TERM=dumb HOME=$workspace zsh -f -i"
zpty -w shell "fpath=(${(q)completion_dir} \$fpath); autoload -U compinit; compinit -u -D; PS1='%% '; zstyle ':completion:*' list-separator '--'"

failures=0
# Waits until the shell has printed `marker` (10 s at most), and drops everything before it.
drain_until() {
  local marker=$1 chunk text deadline=$((SECONDS + 10))
  while ((SECONDS < deadline)) && [[ $text != *$marker* ]]; do
    while zpty -r -t shell chunk; do text+=$chunk; done
    sleep 0.1
  done
  [[ $text == *$marker* ]]
}
# The text zsh draws after `line` and a Tab, once it shows every word of `wanted` (10 s at most).
listing() {
  local line=$1 chunk text deadline=$((SECONDS + 10))
  shift
  zpty -w -n shell $'\C-u'"$line"$'\t'
  while ((SECONDS < deadline)); do
    while zpty -r -t shell chunk; do text+=$chunk; done
    local word missing=0
    for word in "$@"; do [[ $text == *$word* ]] || missing=1; done
    ((missing)) || break
    sleep 0.1
  done
  print -r -- "$text"
}
expect() {
  local description=$1 line=$2 wanted=(${=3}) unwanted=(${=4}) text word
  text=$(listing "$line" "${wanted[@]}")
  for word in "${wanted[@]}"; do
    [[ $text == *$word* ]] || { print -u2 "FAIL: $description: $word not offered for '$line'"; failures=$((failures + 1)); }
  done
  for word in "${unwanted[@]}"; do
    [[ $text == *$word* ]] && { print -u2 "FAIL: $description: $word offered for '$line'"; failures=$((failures + 1)); }
  done
}

# The set-up line itself names words the cases look for; its echo is read and dropped.
zpty -w shell 'print ready-$((6 * 7))'
drain_until ready-42 || { print -u2 "FAIL: the interactive zsh did not start"; exit 1; }

mkdir -p artwork
touch logo.png LOGO.SVG notes.txt
expect "every mode, with its help" "tessel --mode " "auto crop fit stretch Centre-crop"
expect "every anchor" "tessel --crop-anchor " "center top-left bottom-right"
expect "options by prefix" "tessel --svg-" "--svg-output --svg-dark-brightness"
expect "image files and directories" "tessel " "logo.png LOGO.SVG artwork/" "notes.txt"
expect "only directories after -o" "tessel logo.png -o " "artwork/" "LOGO.SVG"
zpty -d shell
exit $((failures > 0))
