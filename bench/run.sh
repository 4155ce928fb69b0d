#!/usr/bin/env bash
# Whole-run benchmark: tessel against the two baselines of bench/baselines/ on the same sources,
# then tessel on sources of growing size. Builds a Release tessel in build-release/ and installs
# the sharp baseline's npm packages, pinned by bench/baselines/package-lock.json, under
# build-release/bench/sharp/ with npm ci; nothing is written elsewhere.
#
# The commands take turns within every round (one warm-up round is discarded), so a change in the
# machine's load falls on all of them alike; the tables show medians.
#
# Then the real-logo tables of bench/real-logos/report.sh: tessel, sharp and ImageMagick on logos
# and icons taken from Debian packages, with bytes, time, memory, the lossless limit and fidelity.
#
# Settings (environment): BENCH_RUNS rounds of the main table (5), BENCH_SCALING_RUNS rounds of
# the scaling table (3), BENCH_SCALING_SIDES its source sides ("256 512 1200 4096 5656"),
# BENCH_EXAMPLES=0 skips the tables of examples/, BENCH_REAL=0 the real-logo tables (see
# bench/real-logos/report.sh for their own settings).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

RUNS=${BENCH_RUNS:-5}
SCALING_RUNS=${BENCH_SCALING_RUNS:-3}
SCALING_SIDES=${BENCH_SCALING_SIDES:-"256 512 1200 4096 5656"}
BASELINES=$ROOT/bench/baselines
BUILD=$ROOT/build-release
WORK=$BUILD/bench
TESSEL=$BUILD/cli/tessel
SHARP_PREFIX=$WORK/sharp

./bench/install-deps.sh
LAUNCHER=()
command -v ccache >/dev/null 2>&1 && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSEL_BUILD_TESTS=OFF -DTESSEL_BUILD_BENCHMARKS=ON \
  "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD" --target tessel tessel_fidelity -j2
FIDELITY=$BUILD/bench/tessel_fidelity

# The baselines draw the sizes of bench/baselines/sizes.txt, which must be the catalogue's.
if ! diff <(awk '!/^#/ && NF { print $1, $2, $3 }' "$BASELINES/sizes.txt" | sort) \
  <(sed -nE 's/^ *\{"([^"]+)", ([0-9]+), ([0-9]+),.*/\1 \2 \3/p' core/config/catalogue.cpp | sort) >&2; then
  echo "bench/baselines/sizes.txt and the rows of core/config/catalogue.cpp differ (< and > above)" >&2
  exit 1
fi

# npm ci from the committed lock; again only when package.json or the lock changed since the last
# install (installed.json is a copy of both taken after a successful install).
if ! cat "$BASELINES/package.json" "$BASELINES/package-lock.json" | cmp -s - "$SHARP_PREFIX/installed.json" ||
  [ ! -f "$SHARP_PREFIX/node_modules/sharp/package.json" ]; then
  rm -rf "$SHARP_PREFIX"
  mkdir -p "$SHARP_PREFIX"
  cp "$BASELINES/package.json" "$BASELINES/package-lock.json" "$SHARP_PREFIX/"
  npm ci --prefix "$SHARP_PREFIX" --no-audit --no-fund
  cat "$BASELINES/package.json" "$BASELINES/package-lock.json" >"$SHARP_PREFIX/installed.json"
fi
SHARP_VERSION=$(node -p "require('$SHARP_PREFIX/node_modules/sharp/package.json').version")

# The 36 catalogue PNGs, by the names every command writes them under.
mapfile -t CATALOGUE < <(awk '!/^#/ && NF { print $1 }' "$BASELINES/sizes.txt")

SOURCES=$WORK/sources
mkdir -p "$SOURCES" "$WORK/logs"
for side in $SCALING_SIDES; do
  [ -s "$SOURCES/logo-$side.png" ] || rsvg-convert -w "$side" -h "$side" -o "$SOURCES/logo-$side.png" examples/logo.svg
done

# command_for TOOL SOURCE OUTDIR: the command line of one run, in COMMAND.
command_for() {
  case $1 in
    tessel) COMMAND=("$TESSEL" "$2" -o "$3" --overwrite) ;;
    sharp) COMMAND=(env "SHARP_PREFIX=$SHARP_PREFIX" node "$BASELINES/sharp-bundle.mjs" "$2" "$3") ;;
    magick) COMMAND=(sh "$BASELINES/im-bundle.sh" "$2" "$3") ;;
  esac
}

# Bytes and count of the catalogue PNGs in a folder.
catalogue_bytes() {
  local total=0 count=0 name
  for name in "${CATALOGUE[@]}"; do
    if [ -f "$1/$name" ]; then
      total=$((total + $(wc -c <"$1/$name")))
      count=$((count + 1))
    fi
  done
  echo "$total $count"
}

# measure RESULTS LABEL TOOL SOURCE: one run into a fresh folder; appends
# "label wall-s cpu-s peak-KiB bytes files" to RESULTS (nothing when RESULTS is /dev/null).
measure() {
  local results=$1 label=$2 out=$WORK/out/$2
  rm -rf "$out"
  mkdir -p "$(dirname "$out")"
  command_for "$3" "$4" "$out"
  if ! /usr/bin/time -f "%e %U %S %M" -o "$WORK/time.txt" "${COMMAND[@]}" >"$WORK/logs/$label.log" 2>&1; then
    echo "FAILED: $label (${COMMAND[*]}), see $WORK/logs/$label.log" >&2
    tail -5 "$WORK/logs/$label.log" >&2
    echo "$label failed" >>"$results"
    return
  fi
  local wall user system peak
  read -r wall user system peak < <(tail -1 "$WORK/time.txt")
  echo "$label $wall $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $peak $(catalogue_bytes "$out")" >>"$results"
}

# median_of RESULTS LABEL FIELD: the median of one column over the label's successful runs.
median_of() {
  awk -v label="$2" -v field="$3" '$1 == label && $2 != "failed" { print $field }' "$1" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

failures_of() { awk -v label="$2" '$1 == label && $2 == "failed"' "$1" | wc -l; }

# rounds RESULTS WARMUP N LABEL:TOOL:SOURCE...: WARMUP rounds (0 or 1) that are not kept, then N
# rounds, the commands in turn.
rounds() {
  local results=$1 warmup=$2 n=$3 round entry label tool source
  shift 3
  : >"$results"
  for round in $(seq $((1 - warmup)) "$n"); do
    for entry in "$@"; do
      IFS=: read -r label tool source <<<"$entry"
      if [ "$round" -eq 0 ]; then
        measure /dev/null "$label" "$tool" "$source"
      else
        measure "$results" "$label" "$tool" "$source"
      fi
    done
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0 || a == "nan" || b == "nan") print "nan"; else printf "%.3f", a / b }'; }
verdict() { awk -v r="$1" -v limit="$2" 'BEGIN { print (r != "nan" && r <= limit) ? "met" : "NOT met" }'; }

echo
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
echo "Sharp $SHARP_VERSION on Node.js $(node --version); $(convert -version | head -1)"

if [ "${BENCH_EXAMPLES:-1}" != 0 ]; then
  MAIN=$WORK/main.txt
  PLAN=()
  for kind in png svg; do
    for tool in tessel sharp magick; do PLAN+=("$tool-$kind:$tool:$ROOT/examples/logo.$kind"); done
  done
  rounds "$MAIN" 1 "$RUNS" "${PLAN[@]}"

  echo
  echo "Whole run, examples/logo.png (1,200 x 1,200) and examples/logo.svg: medians of $RUNS runs after a warm-up"
  printf '%-14s %10s %10s %12s %14s %6s %7s\n' command wall-s cpu-s peak-MiB catalogue-B files failed
  for entry in "${PLAN[@]}"; do
    label=${entry%%:*}
    printf '%-14s %10s %10s %12s %14s %6s %7s\n' "$label" "$(median_of "$MAIN" "$label" 2)" \
      "$(median_of "$MAIN" "$label" 3)" "$(awk -v k="$(median_of "$MAIN" "$label" 4)" 'BEGIN { printf "%.1f", k / 1024 }')" \
      "$(median_of "$MAIN" "$label" 5)" "$(median_of "$MAIN" "$label" 6)" "$(failures_of "$MAIN" "$label")"
  done

  echo
  echo "Ratios tessel / baseline (targets against sharp: bytes <= 0.95, wall <= 2.0, peak <= 0.5)"
  printf '%-18s %10s %10s %10s %10s   %s\n' source/baseline bytes wall cpu peak "targets"
  for kind in png svg; do
    for baseline in sharp magick; do
      bytes=$(ratio "$(median_of "$MAIN" "tessel-$kind" 5)" "$(median_of "$MAIN" "$baseline-$kind" 5)")
      wall=$(ratio "$(median_of "$MAIN" "tessel-$kind" 2)" "$(median_of "$MAIN" "$baseline-$kind" 2)")
      cpu=$(ratio "$(median_of "$MAIN" "tessel-$kind" 3)" "$(median_of "$MAIN" "$baseline-$kind" 3)")
      peak=$(ratio "$(median_of "$MAIN" "tessel-$kind" 4)" "$(median_of "$MAIN" "$baseline-$kind" 4)")
      targets=""
      if [ "$baseline" = sharp ]; then
        targets="bytes $(verdict "$bytes" 0.95), wall $(verdict "$wall" 2.0), peak $(verdict "$peak" 0.5)"
      fi
      printf '%-18s %10s %10s %10s %10s   %s\n' "$kind/$baseline" "$bytes" "$wall" "$cpu" "$peak" "$targets"
    done
  done

  SCALING=$WORK/scaling.txt
  PLAN=()
  for side in $SCALING_SIDES; do
    for tool in tessel sharp; do PLAN+=("$tool-$side:$tool:$SOURCES/logo-$side.png"); done
  done
  rounds "$SCALING" 1 "$SCALING_RUNS" "${PLAN[@]}"

  echo
  echo "Scaling: square PNG sources drawn from examples/logo.svg; medians of $SCALING_RUNS runs after a warm-up"
  echo "(tessel skips the sizes a small source cannot supply without enlarging it; files counts the catalogue PNGs written)"
  printf '%-8s %12s %12s %12s %7s %12s %12s %10s %10s\n' side tessel-wall tessel-cpu tessel-MiB files sharp-wall sharp-MiB wall-ratio peak-ratio
  for side in $SCALING_SIDES; do
    tw=$(median_of "$SCALING" "tessel-$side" 2)
    sw=$(median_of "$SCALING" "sharp-$side" 2)
    tp=$(median_of "$SCALING" "tessel-$side" 4)
    sp=$(median_of "$SCALING" "sharp-$side" 4)
    printf '%-8s %12s %12s %12s %7s %12s %12s %10s %10s\n' "$side" "$tw" "$(median_of "$SCALING" "tessel-$side" 3)" \
      "$(awk -v k="$tp" 'BEGIN { printf "%.1f", k / 1024 }')" "$(median_of "$SCALING" "tessel-$side" 6)" "$sw" \
      "$(awk -v k="$sp" 'BEGIN { printf "%.1f", k / 1024 }')" "$(ratio "$tw" "$sw")" "$(ratio "$tp" "$sp")"
  done
fi

if [ "${BENCH_REAL:-1}" != 0 ]; then
  # shellcheck source=bench/real-logos/report.sh
  . "$ROOT/bench/real-logos/report.sh"
fi

echo
echo "Load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; raw runs in $WORK/*.txt"
