# The real-logo tables of the whole-run benchmark; bench/run.sh sources this file after its own
# tables, with its helpers (rounds, median_of, ratio, verdict, ...) and paths (ROOT, WORK, TESSEL,
# FIDELITY, BASELINES, CATALOGUE) defined.
#
# Settings (environment): BENCH_REAL_RUNS rounds of the alternating run (1, no warm-up);
# BENCH_LOSSLESS_SOURCES the sources whose icons go through zopflipng -m (names of files.txt, "all"
# for every one; empty runs none).
REAL_RUNS=${BENCH_REAL_RUNS:-1}
LOSSLESS_SOURCES=${BENCH_LOSSLESS_SOURCES-"adwaita-user-home.png breeze-kteatime.svg"}
REAL=$WORK/sources/real
REAL_STARTED=$SECONDS

"$ROOT/bench/real-logos/fetch.sh" "$REAL"
mapfile -t REAL_NAMES < <(awk '!/^#/ && NF { print $1 }' "$ROOT/bench/real-logos/files.txt")
RASTER_NAMES=()
SVG_NAMES=()
for name in "${REAL_NAMES[@]}"; do
  case $name in *.svg) SVG_NAMES+=("$name") ;; *) RASTER_NAMES+=("$name") ;; esac
done

REAL_RESULTS=$WORK/real.txt
PLAN=()
for name in "${REAL_NAMES[@]}"; do
  for tool in tessel sharp magick; do PLAN+=("$tool-$name:$tool:$REAL/$name"); done
done
rounds "$REAL_RESULTS" 0 "$REAL_RUNS" "${PLAN[@]}"

# file_ratios FIELD NAME...: "name ratio" per file, tessel's median over sharp's, for one column of
# REAL_RESULTS.
file_ratios() {
  local field=$1 name
  shift
  for name in "$@"; do
    echo "$name $(ratio "$(median_of "$REAL_RESULTS" "tessel-$name" "$field")" "$(median_of "$REAL_RESULTS" "sharp-$name" "$field")")"
  done
}

# byte_ratios "EXTRA FILES" NAME...: "name ratio" per file, tessel's bytes over sharp's, from the
# last round's folders, on the catalogue PNGs that both wrote (tessel leaves out the sizes that
# would enlarge a small source) plus the EXTRA files.
byte_ratios() {
  local extra=$1 name icon tessel_total sharp_total
  shift
  for name in "$@"; do
    tessel_total=0
    sharp_total=0
    for icon in "${CATALOGUE[@]}" $extra; do
      if [ -f "$WORK/out/tessel-$name/$icon" ] && [ -f "$WORK/out/sharp-$name/$icon" ]; then
        tessel_total=$((tessel_total + $(wc -c <"$WORK/out/tessel-$name/$icon")))
        sharp_total=$((sharp_total + $(wc -c <"$WORK/out/sharp-$name/$icon")))
      fi
    done
    echo "$name $(ratio "$tessel_total" "$sharp_total") $tessel_total $sharp_total"
  done
}

# summary LABEL TARGET: reads "name ratio" lines; prints the median ratio, the worst file and the
# verdict against TARGET ("-" for none). Files whose ratio is nan (a failed run) are left out.
summary() {
  awk '$2 != "nan"' | sort -k2,2g | awk -v label="$1" -v target="$2" '
    { name[NR] = $1; r[NR] = $2 }
    END {
      if (NR == 0) { printf "%-22s %8s\n", label, "nan"; exit }
      median = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
      verdict = target == "-" ? "" : (median <= target && r[NR] <= target ? "met" : (median <= target ? "median met, worst not" : "NOT met"))
      printf "%-22s %8.3f %8.3f  %-26s %7s  %s\n", label, median, r[NR], name[NR], target, verdict
    }'
}

echo
echo "Real logos (bench/real-logos/files.txt): ${#RASTER_NAMES[@]} raster and ${#SVG_NAMES[@]} SVG sources,"
echo "$REAL_RUNS round(s), tessel, sharp and magick in turn per file; ratios tessel / sharp per file"
failed=$(awk '$2 == "failed" { print $1 }' "$REAL_RESULTS" | sort -u | tr '\n' ' ')
[ -z "$failed" ] || echo "FAILED runs (left out of the ratios): $failed"
printf '%-22s %8s %8s  %-26s %7s  %s\n' "kind/measure" median worst "worst file" target verdict
byte_ratios "" "${RASTER_NAMES[@]}" | summary "raster catalogue bytes" 0.78
file_ratios 2 "${RASTER_NAMES[@]}" | summary "raster wall" 0.7
file_ratios 4 "${RASTER_NAMES[@]}" | summary "raster peak" 0.35
byte_ratios "" "${SVG_NAMES[@]}" | summary "svg catalogue bytes" -
byte_ratios "zevodon.ico zevodon.png" "${SVG_NAMES[@]}" >"$WORK/svg-bundle.txt"
summary "svg bundle bytes" - <"$WORK/svg-bundle.txt"
file_ratios 2 "${SVG_NAMES[@]}" | summary "svg wall" 1.0
file_ratios 4 "${SVG_NAMES[@]}" | summary "svg peak" 0.5
awk '{ t += $3; s += $4 } END { printf "svg bundle (catalogue PNGs + zevodon.ico + zevodon.png), all files summed: tessel %d B, sharp %d B, ratio %.3f\n", t, s, s ? t / s : 0 }' \
  "$WORK/svg-bundle.txt"
echo "(bytes: the catalogue PNGs that both wrote; tessel does not enlarge a source, sharp does)"

# Bytes on the same pixels: sharp's own catalogue icons of each SVG source, encoded again by
# tessel's PNG encoder, so that only the encoders differ.
SAME=$WORK/same-pixels
rm -rf "$SAME"
mkdir -p "$SAME"
for name in "${SVG_NAMES[@]}"; do
  sharp_total=0
  tessel_total=0
  for icon in "${CATALOGUE[@]}"; do
    [ -f "$WORK/out/sharp-$name/$icon" ] || continue
    sharp_total=$((sharp_total + $(wc -c <"$WORK/out/sharp-$name/$icon")))
    tessel_total=$((tessel_total + $("$FIDELITY" reencode "$WORK/out/sharp-$name/$icon" "$SAME/$icon")))
  done
  echo "$name $(ratio "$tessel_total" "$sharp_total") $tessel_total $sharp_total"
done >"$WORK/same-pixels.txt"
echo
echo "SVG, bytes on the same pixels: sharp's catalogue icons encoded again by tessel's PNG encoder, over sharp's bytes"
printf '%-22s %8s %8s  %-26s %7s  %s\n' "" median worst "worst file" target verdict
summary "svg same-pixel bytes" 0.90 <"$WORK/same-pixels.txt"
awk '{ t += $3; s += $4 } END { printf "all files summed: tessel %d B, sharp %d B, ratio %.3f\n", t, s, s ? t / s : 0 }' "$WORK/same-pixels.txt"

# The lossless limit: tessel's own catalogue icons of some sources compressed again by zopflipng -m,
# which keeps every RGBA sample, transparent ones included. Every result is decoded and compared
# with tessel's icon, so a lossy result would show. "name tessel-bytes zopfli-bytes wall-s" per
# source into LOSSLESS_RESULTS; the per-logo table below prints them.
LOSSLESS_RESULTS=$WORK/lossless.txt
: >"$LOSSLESS_RESULTS"
[ "$LOSSLESS_SOURCES" = all ] && LOSSLESS_SOURCES="${REAL_NAMES[*]}"
for name in $LOSSLESS_SOURCES; do
  icons=$WORK/out/tessel-$name
  limit=$WORK/lossless/$name
  rm -rf "$limit"
  mkdir -p "$limit"
  present=()
  for icon in "${CATALOGUE[@]}"; do [ -f "$icons/$icon" ] && present+=("$icon"); done
  started=$(date +%s.%N)
  (cd "$icons" && printf '%s\n' "${present[@]}" | xargs -P 2 -I{} zopflipng -y -m "{}" "$limit/{}" >/dev/null)
  wall=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
  tessel_total=0
  zopfli_total=0
  for icon in "${present[@]}"; do
    if ! "$FIDELITY" same "$icons/$icon" "$limit/$icon"; then
      echo "NOT LOSSLESS: $limit/$icon differs from $icons/$icon" >&2
    fi
    tessel_total=$((tessel_total + $(wc -c <"$icons/$icon")))
    zopfli_total=$((zopfli_total + $(wc -c <"$limit/$icon")))
  done
  echo "$name $tessel_total $zopfli_total $wall" >>"$LOSSLESS_RESULTS"
done

# Per logo: tessel's catalogue bytes over sharp's and over zopflipng -m's (the lossless limit, on
# the sources above), and the median wall of each tool.
echo
echo "Per logo: catalogue bytes of tessel over sharp's (the PNGs both wrote) and over zopflipng -m's (tessel's"
echo "own icons recompressed, every output checked pixel for pixel; '-' where not run, BENCH_LOSSLESS_SOURCES);"
echo "wall seconds of each tool, zopflipng -m over the icons two at a time"
printf '%-26s %8s %10s %8s %8s %8s %10s\n' source "t/sharp" "t/zopfli-m" tessel sharp magick "zopfli-m"
for name in "${REAL_NAMES[@]}"; do
  over_sharp=$(byte_ratios "" "$name" | awk '{ print $2 }')
  read -r over_zopfli zopfli_wall < <(awk -v n="$name" '$1 == n { printf "%.3f %s\n", $2 / $3, $4; found = 1 }
    END { if (!found) print "- -" }' "$LOSSLESS_RESULTS")
  printf '%-26s %8s %10s %8s %8s %8s %10s\n' "$name" "$over_sharp" "$over_zopfli" \
    "$(median_of "$REAL_RESULTS" "tessel-$name" 2)" "$(median_of "$REAL_RESULTS" "sharp-$name" 2)" \
    "$(median_of "$REAL_RESULTS" "magick-$name" 2)" "$zopfli_wall"
done
if [ -s "$LOSSLESS_RESULTS" ]; then
  printf '%-22s %8s %8s  %-26s %7s  %s\n' "" median worst "worst file" target verdict
  awk '{ print $1, $2 / $3 }' "$LOSSLESS_RESULTS" | summary "bytes over zopflipng -m" 1.10
fi

# Fidelity: each icon against the area average of its source (bench/fidelity). Only the square
# entries that tessel draws edge to edge take part: core/config/catalogue.cpp gives its Android
# and Windows entries an 84 % margin, which the baselines do not draw.
REFERENCES=$WORK/svg-references
mkdir -p "$REFERENCES"
mapfile -t EDGE_TO_EDGE < <(comm -12 \
  <(awk '!/^#/ && NF && $4 == "square" { print $1 }' "$BASELINES/sizes.txt" | sort) \
  <(sed -nE 's/^ *\{"([^"]+)", [0-9]+, [0-9]+, "[^"]*", (Browser|Pwa),.*/\1/p' "$ROOT/core/config/catalogue.cpp" | sort))
FIDELITY_RESULTS=$WORK/fidelity.txt
: >"$FIDELITY_RESULTS"
for name in "${REAL_NAMES[@]}"; do
  kind=raster
  source=$REAL/$name
  if [[ $name == *.svg ]]; then
    kind=svg
    source=$REFERENCES/${name%.svg}.png
    [ "$source" -nt "$REAL/$name" ] || rsvg-convert -a -w 2048 -h 2048 -o "$source" "$REAL/$name"
  fi
  for tool in tessel sharp magick; do
    "$FIDELITY" psnr "$source" "$BASELINES/sizes.txt" "$WORK/fidelity-cache" "$WORK/out/$tool-$name" |
      awk -v kind="$kind" -v tool="$tool" -v name="$name" '{ print kind, tool, name, $1, $2, $3 }' >>"$FIDELITY_RESULTS"
  done
done

echo
echo "Fidelity: PSNR in dB of each icon against the source's area average (exact box filter, premultiplied),"
echo "both composited over black and over white, over the colour samples of both composites together;"
echo "medians over the sources that are at least that large (n); SVG sources are measured against their"
echo "rendering by rsvg-convert at 2,048 px on the longer side. Square entries drawn edge to edge only:"
echo "${EDGE_TO_EDGE[*]}"
printf '%-6s %4s %8s %8s %8s   %4s %8s %8s %8s\n' side n raster-t raster-s raster-m n svg-t svg-s svg-m
# tessel's recorded medians (fidelity-floor.txt): a row below its floor is named after the table.
declare -A FLOOR=()
while read -r kind side psnr; do FLOOR["$kind $side"]=$psnr; done < <(grep -v '^#' "$ROOT/bench/real-logos/fidelity-floor.txt")
BELOW_FLOOR=()
for side in $(printf '%s\n' "${EDGE_TO_EDGE[@]}" | sed -nE 's/.*-([0-9]+)x[0-9]+\.png$/\1/p' | sort -n -u); do
  names=" $(printf '%s ' "${EDGE_TO_EDGE[@]}" | tr ' ' '\n' | grep -E -- "-${side}x${side}\.png$" | tr '\n' ' ')"
  line=$(printf '%-6s' "$side")
  for kind in raster svg; do
    count=$(awk -v k="$kind" -v names="$names" '$1 == k && $2 == "tessel" && index(names, " " $4 " ") && $6 ~ /^[0-9.]+$/ { print $3 }' \
      "$FIDELITY_RESULTS" | sort -u | wc -l)
    line="$line $(printf '%4s' "$count")"
    for tool in tessel sharp magick; do
      median=$(awk -v k="$kind" -v t="$tool" -v names="$names" '$1 == k && $2 == t && index(names, " " $4 " ") && $6 ~ /^[0-9.]+$/ { print $6 }' \
        "$FIDELITY_RESULTS" | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
      line="$line $(printf '%8s' "$median")"
      floor=${FLOOR["$kind $side"]:-}
      if [ "$tool" = tessel ] && [ -n "$floor" ] && awk -v m="$median" -v f="$floor" 'BEGIN { exit !(m == "-" || m + 0 < f - 0.005) }'; then
        BELOW_FLOOR+=("$kind $side: $median dB, floor $floor")
      fi
    done
    [ "$kind" = raster ] && line="$line  "
  done
  echo "$line"
done
echo "(t = tessel, s = sharp, m = magick; per-icon values in $FIDELITY_RESULTS)"
if [ ${#BELOW_FLOOR[@]} -eq 0 ]; then
  echo "tessel is at or above its recorded fidelity (bench/real-logos/fidelity-floor.txt) in every row"
else
  echo "WORSE: tessel fell below its recorded fidelity (bench/real-logos/fidelity-floor.txt) in:"
  printf '  %s\n' "${BELOW_FLOOR[@]}"
fi
echo "Real-logo tables took $((SECONDS - REAL_STARTED)) s"
