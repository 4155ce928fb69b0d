#!/bin/sh
# How tessel installs: the install rules, the manual page, the shell completions, the Debian
# package and the Homebrew formula.
#   packaging_test.sh CASE SOURCE_DIR BUILD_DIR VERSION
# Exit status 77 means a tool the case needs is missing (outside CI only; under CI that fails).
set -eu
case_name=$1
source_dir=$2
build_dir=$3
version=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
need() {
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool is not installed (scripts/install-deps.sh installs it)" >&2
      [ -n "${CI:-}" ] && exit 1
      exit 77
    fi
  done
}

# What `cmake --install` and the package put under the prefix, and nothing else.
installed_files="bin/tessel
share/bash-completion/completions/tessel
share/fish/vendor_completions.d/tessel.fish
share/man/man1/tessel.1
share/zsh/site-functions/_tessel"

files_under() {
  (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

# The file as one line of words, however it was wrapped.
words() {
  tr -s ' \n' '  ' < "$1"
}

# What breaks the machine-readable copyright format (lintian checks it only in source packages): a
# header without the format's address, a Files paragraph without a holder or a licence, a licence
# named without its text anywhere, a licence text that nothing names.
dep5_problems() {
  awk '
    function finish(names, count, i) {
      if (lines == 0) return
      if (paragraph == 1) {
        if (value["format"] != "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
          print "the first paragraph has no Format line of the 1.0 format"
      } else if ("files" in value) {
        if (value["copyright"] == "") print "Files: " value["files"] " names no holder"
        if (value["license"] == "") print "Files: " value["files"] " names no licence"
        else if (!license_text) {
          count = split(value["license"], names, / (or|and) /)
          for (i = 1; i <= count; i++) wanted[names[i]] = 1
        }
      } else if ("license" in value) {
        if (!license_text) print "License: " value["license"] " has no text"
        given[value["license"]] = 1
      } else print "paragraph " paragraph " is neither a Files nor a License paragraph"
      split("", value)
      license_text = 0
      lines = 0
    }
    /^[ \t]*$/ { finish(); next }
    /^[ \t]/ { if (field == "license") license_text = 1; next }
    index($0, ":") == 0 { print "line " NR " is neither a field nor a continuation"; next }
    {
      if (lines++ == 0) paragraph++
      field = tolower(substr($0, 1, index($0, ":") - 1))
      text = substr($0, index($0, ":") + 1)
      gsub(/^[ \t]+|[ \t]+$/, "", text)
      value[field] = text
    }
    END {
      finish()
      for (name in wanted) if (!(name in given)) print "no text for the licence " name
      for (name in given) if (!(name in wanted)) print "no Files paragraph names the licence " name
    }
  ' "$1"
}

# The headers that the engine and the front end include from a Debian package without a shared
# library, that is from a header-only library whose code ends up in the executable, and that no
# Files pattern of the copyright file (other than the tree's own "*") covers. The kernel's interface
# headers are left out: they define constants and structures for system calls, not code.
unnamed_bundled_headers() {
  patterns=$(sed -n 's/^Files: *//p' "$1" | tr ' ' '\n' | grep -vx '\*')
  # Each header of ours as "file header", the file being where the compiler finds it; then the
  # package holding each file, as "package header".
  find "$source_dir/core" "$source_dir/cli" \( -name '*.cpp' -o -name '*.h' \) \
    -exec sed -n 's/^ *# *include *<\([^>]*\)>.*/\1/p' {} + | LC_ALL=C sort -u |
    while read -r header; do
      for file in /usr/include/"$header" /usr/include/*/"$header"; do
        if [ -f "$file" ]; then
          echo "$file $header"
          break
        fi
      done
    done > "$work/headers"
  cut -d ' ' -f 1 "$work/headers" | xargs dpkg -S 2>/dev/null | sed -n 's|^\([^,:]*\)[^/]*: \(/.*\)|\1 \2|p' |
    awk 'NR == FNR { header[$1] = $2; next } { print $1, header[$2] }' "$work/headers" - > "$work/owners"
  [ -s "$work/owners" ] || echo "no package was found for the headers under /usr/include"
  cut -d ' ' -f 1 "$work/owners" | LC_ALL=C sort -u | while read -r package; do
    case "$package" in linux-libc-dev) continue ;; esac
    dpkg -L "$package" | grep -q '\.so$' && continue
    awk -v package="$package" '$1 == package { print $2 }' "$work/owners" | while read -r header; do
      covered=
      # The patterns are matched against the header, not expanded against the working folder.
      set -f
      for pattern in $patterns; do
        # shellcheck disable=SC2254
        case "$header" in $pattern) covered=yes ;; esac
      done
      set +f
      [ -n "$covered" ] || echo "$header ($package)"
    done
  done
}

install_prefix() {
  cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
  prefix=$work/prefix
}

case "$case_name" in
  install)
    install_prefix
    [ "$(files_under "$prefix")" = "$installed_files" ] ||
      fail "the install put other files under the prefix:
$(files_under "$prefix")"
    "$prefix/bin/tessel" --version > "$work/version"
    grep -qx "tessel $version" "$work/version" || fail "the installed tessel says: $(cat "$work/version")"
    ;;

  man-page)
    need man
    install_prefix
    MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/tessel.1" > "$work/page" 2> "$work/warnings" ||
      fail "man could not render the page: $(cat "$work/warnings")"
    [ -s "$work/warnings" ] && fail "man warns about the page:
$(cat "$work/warnings")"
    "$prefix/bin/tessel" --help > "$work/guide"
    # Every option name the guide lists, and the image argument.
    names=$(grep -E '^ +(-[A-Za-z], )?--[a-z]' "$work/guide" | sed 's/ <.*//; s/,//' | tr ' ' '\n' | sed '/^$/d')
    [ "$(echo "$names" | wc -l)" -ge 19 ] || fail "the guide lists too few options: $names"
    for name in $names '<IMAGE>'; do
      grep -qE -- "(^|[^A-Za-z-])$name([^A-Za-z-]|\$)" "$work/page" || fail "the page does not name $name"
    done
    # Every help text and note, as one line of words: the page may wrap them anywhere.
    words "$work/page" > "$work/page-words"
    grep -E '^ {2,}[^ ]' "$work/guide" | grep -vE '^ *(-|\[)|:$|\]$' | sed 's/^ *//' > "$work/texts"
    [ "$(wc -l < "$work/texts")" -ge 25 ] || fail "too few help texts read from the guide"
    while IFS= read -r text; do
      grep -qF -- "$text" "$work/page-words" || fail "the page lacks the guide's text: $text"
    done < "$work/texts"
    # Every default and every possible value.
    words "$work/guide" > "$work/guide-words"
    defaults=$(grep -oE '\[default: [^]]*\]' "$work/guide-words" | sed 's/\[default: \(.*\)\]/\1/')
    [ -n "$defaults" ] || fail "no defaults read from the guide"
    for value in $defaults; do
      grep -qF "Default: $value." "$work/page-words" || fail "the page lacks the default $value"
    done
    values=$( (sed -n 's/^ *- \([a-z-]*\): .*/\1/p' "$work/guide"
      sed -n 's/.*\[possible values: \([^]]*\)\].*/\1/p' "$work/guide-words" | tr -d ',') | tr ' ' '\n' | sed '/^$/d')
    [ "$(echo "$values" | wc -l)" -eq 13 ] || fail "the guide's possible values were not read: $values"
    for value in $values; do
      grep -qE -- "(^|[ ,])$value([ ,.]|\$)" "$work/page-words" || fail "the page lacks the possible value $value"
    done
    ;;

  bash-completion)
    need bash
    install_prefix
    "$prefix/bin/tessel" --help > "$work/guide"
    bash "$source_dir/tests/packaging/bash_completion_test.bash" \
      "$prefix/share/bash-completion/completions/tessel" "$work/guide"
    ;;

  zsh-completion)
    need zsh
    install_prefix
    zsh -n "$prefix/share/zsh/site-functions/_tessel" || fail "zsh -n rejects the zsh completion"
    mkdir "$work/workspace"
    zsh -f "$source_dir/tests/packaging/zsh_completion_test.zsh" "$prefix/share/zsh/site-functions" "$work/workspace"
    ;;

  fish-completion)
    need fish
    install_prefix
    fish -n "$prefix/share/fish/vendor_completions.d/tessel.fish" || fail "fish -n rejects the fish completion"
    # fish completes a command line without a terminal.
    completes() {
      fish --no-config -c "source '$prefix/share/fish/vendor_completions.d/tessel.fish'; complete -C '$1'" |
        cut -f 1 | LC_ALL=C sort | tr '\n' ' '
    }
    [ "$(completes 'tessel --mo')" = "--mode " ] || fail "fish: --mo offers $(completes 'tessel --mo')"
    [ "$(completes 'tessel --mode ')" = "auto crop fit stretch " ] ||
      fail "fish: --mode offers $(completes 'tessel --mode ')"
    mkdir "$work/images" "$work/images/sub"
    touch "$work/images/a.png" "$work/images/b.SVG" "$work/images/c.txt" "$work/images/a.png.txt"
    (cd "$work/images" && [ "$(completes 'tessel ')" = "a.png b.SVG sub/ " ]) ||
      fail "fish: the image offers $(cd "$work/images" && completes 'tessel ')"
    ;;

  debian-package)
    need cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog lintian
    cpack -G DEB -B "$work/package" --config "$build_dir/CPackConfig.cmake" > "$work/cpack.log" 2>&1 ||
      fail "cpack failed: $(cat "$work/cpack.log")"
    deb=$(find "$work/package" -maxdepth 1 -name "tessel_${version}_*.deb")
    [ -f "$deb" ] || fail "no package named tessel_${version}_*.deb: $(cat "$work/cpack.log")"
    depends=$(dpkg-deb -f "$deb" Depends)
    case "$depends" in *libc6*librsvg2*) ;; *) fail "the dependencies were not read off the libraries: $depends" ;; esac
    # Errors, and warnings too: the package had none once they were fixed, so any that comes back is a
    # regression. Among them: a missing or misnamed copyright file or changelog, a manual page left
    # uncompressed, gzip data with a time stamp or below the best compression, description lines
    # beyond 80 columns, and a changelog that does not parse or names the wrong weekday.
    lintian --fail-on error,warning "$deb" > "$work/lintian.log" 2>&1 ||
      fail "lintian finds fault with the package:
$(grep -v '^running with root privileges' "$work/lintian.log")"
    dpkg-deb -x "$deb" "$work/root"
    # Debian's zsh reads packaged completions from vendor-completions, the manual page is compressed,
    # and the copyright file and the changelog come with the package.
    packaged_files=$( (echo "$installed_files" | sed 's|zsh/site-functions|zsh/vendor-completions|; s|tessel\.1$|&.gz|'
      printf '%s\n' share/doc/tessel/changelog.gz share/doc/tessel/copyright) | LC_ALL=C sort)
    [ "$(files_under "$work/root/usr")" = "$packaged_files" ] ||
      fail "the package holds other files: $(files_under "$work/root/usr")"
    gzip -dc "$work/root/usr/share/man/man1/tessel.1.gz" | cmp -s - "$build_dir/cli/manual/tessel.1" ||
      fail "the packaged manual page is not the one the build wrote"
    gzip -dc "$work/root/usr/share/doc/tessel/changelog.gz" > "$work/changelog"
    cmp -s "$work/changelog" "$source_dir/packaging/debian/changelog" ||
      fail "the packaged changelog is not packaging/debian/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] ||
      fail "the changelog's newest entry is not version $version"
    copyright=$work/root/usr/share/doc/tessel/copyright
    cmp -s "$copyright" "$source_dir/packaging/debian/copyright" ||
      fail "the packaged copyright file is not packaging/debian/copyright"
    problems=$(dep5_problems "$copyright")
    [ -z "$problems" ] || fail "the copyright file is not in the machine-readable format: $problems"
    problems=$(unnamed_bundled_headers "$copyright")
    [ -z "$problems" ] || fail "the copyright file names no paragraph for headers compiled in: $problems"
    "$work/root/usr/bin/tessel" --version | grep -qx "tessel $version" || fail "the packaged tessel does not run"
    "$work/root/usr/bin/tessel" "$source_dir/examples/logo.svg" -o "$work/icons" > /dev/null 2>&1 ||
      fail "the packaged tessel could not make a bundle"
    [ -s "$work/icons/zevodon.ico" ] || fail "the packaged tessel wrote no zevodon.ico"
    ;;

  homebrew-formula)
    need ruby
    formula=$source_dir/packaging/homebrew/tessel.rb
    ruby -c "$formula" > /dev/null || fail "ruby rejects the formula"
    grep -qE "^  url \"https://[^\"]*/tessel-$version\\.tar\\.gz\"$" "$formula" ||
      fail "the formula's url is not the tarball of version $version"
    grep -qE '^  sha256 "[0-9a-f]{64}"$' "$formula" || fail "the formula has no SHA-256"
    # The formula's dependencies are the README's first Homebrew line.
    formula_deps=$(sed -n 's/^  \(depends_on\|uses_from_macos\) "\([^"]*\)".*/\2/p' "$formula" | LC_ALL=C sort)
    readme_deps=$(grep -m 1 '^brew install ' "$source_dir/README.md" | sed 's/^brew install //; s/ *#.*//' |
      tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort)
    [ "$formula_deps" = "$readme_deps" ] || fail "the formula and the README name different dependencies:
formula: $(echo "$formula_deps" | tr '\n' ' ')
README:  $(echo "$readme_deps" | tr '\n' ' ')"
    # The formula's own test, run against an installed prefix.
    install_prefix
    ruby "$source_dir/tests/packaging/formula_test_block.rb" "$formula" "$prefix" > /dev/null 2> "$work/ruby.log" ||
      fail "the formula's test block failed: $(cat "$work/ruby.log")"
    # Refreshing points the formula at a tarball by its real checksum, and keeps it valid.
    printf 'release' > "$work/tessel-9.9.9.tar.gz"
    cp "$formula" "$work/tessel.rb"
    "$source_dir/packaging/homebrew/refresh-formula.sh" "$work/tessel-9.9.9.tar.gz" \
      "https://example.invalid/tessel-9.9.9.tar.gz" "$work/tessel.rb" > /dev/null
    grep -qx '  url "https://example.invalid/tessel-9.9.9.tar.gz"' "$work/tessel.rb" || fail "refresh did not set the url"
    grep -qx "  sha256 \"$(sha256sum "$work/tessel-9.9.9.tar.gz" | cut -d ' ' -f 1)\"" "$work/tessel.rb" ||
      fail "refresh did not set the checksum"
    ruby -c "$work/tessel.rb" > /dev/null || fail "the refreshed formula is not valid Ruby"
    ;;

  *)
    echo "unknown case: $case_name" >&2
    exit 2
    ;;
esac
