#!/bin/sh
# Looking back at a week of records (604 800, one a second), side by side
# with gnuplot: `orvalle --plot` and gnuplot each draw the same file to PNG,
# one after the other in each round, timed and their peak memory read; the
# ratio of their times is taken round by round. Then the review window on the
# same file (review_view: opening, zoom and pan frames, memory), and Qt
# Charts drawing it for comparison (review_qtcharts, when it was built).
#
# Usage: bench/review_bench.sh [options]
#   --build DIR     build directory with orvalle and bench/ (build-bench)
#   --rounds N      rounds of the plot against gnuplot (5)
#   --days N        length of the recording (7)
#   --plot "CMD"    the plot command, given FILE and OUT after it
#                   (default: "DIR/orvalle --plot", then FILE --output OUT)
#   --keep DIR      keep the recording, the pictures and the logs there
# Needs gnuplot-nox, time, and the fr_FR.UTF-8 locale (gnuplot reads the
# decimal comma through `set decimalsign locale`): uncomment it in
# /etc/locale.gen and run locale-gen.
set -eu
cd "$(dirname "$0")/.."

build=build-bench rounds=5 days=7 plot="" keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --days) days=$2; shift 2 ;;
    --plot) plot=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "review_bench.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
done
for tool in gnuplot /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "review_bench.sh: $tool is missing (packages gnuplot-nox, time)" >&2; exit 2; }
done
locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\{0,1\}8$' || {
  echo "review_bench.sh: the fr_FR.UTF-8 locale is missing: uncomment it in /etc/locale.gen and run locale-gen" >&2
  exit 2
}
[ -x "$build/bench/review_weekfile" ] || { echo "review_bench.sh: $build/bench/review_weekfile is missing (build with -DORVALLE_BENCH=ON)" >&2; exit 2; }

if [ -n "$keep" ]; then work=$keep; mkdir -p "$work"; else work=$(mktemp -d); trap 'rm -rf "$work"' EXIT; fi
# The users' region for both programs: French numbers, dates and times
# (the script's own tools read and print in C).
export LC_ALL=C
french="env -u LC_ALL -u LC_NUMERIC -u LC_TIME LANG=fr_FR.UTF-8"

week=$work/semaine.txt
"$build/bench/review_weekfile" "$week" --days "$days" --region fr >/dev/null
cat >"$work/semaine.gp" <<GP
set terminal pngcairo size 1280,720
set output '$work/gnuplot.png'
set decimalsign locale 'fr_FR.UTF-8'
set datafile separator "\t"
set xdata time
set timefmt "%d/%m/%Y\t%H:%M:%S"
set format x "%d/%m %H:%M"
set ylabel "°C"
plot '$week' every ::5 using 1:3 with lines linecolor rgb "#c80000" notitle
GP

# One run: wall seconds, CPU seconds (user + system), peak memory in MB.
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >"$work/run.log" 2>&1 || {
    echo "review_bench.sh: failed: $*" >&2; cat "$work/run.log" >&2; exit 1; }
  awk '{printf "%.3f %.3f %.1f\n", $1, $2 + $3, $4 / 1024}' "$work/time"
}
median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
range() { sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {printf "%s-%s", lo, hi}'; }

echo "Recording: $(wc -c <"$week") bytes, $(($(wc -l <"$week") - 5)) records; load average $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$work/rounds"
r=1
while [ "$r" -le "$rounds" ]; do
  # The program that goes first alternates from round to round.
  if [ $((r % 2)) -eq 1 ]; then order="orvalle gnuplot"; else order="gnuplot orvalle"; fi
  for who in $order; do
    if [ "$who" = orvalle ]; then
      if [ -n "$plot" ]; then set -- $plot "$week" "$work/orvalle.png"
      else set -- "$build/orvalle" --plot "$week" --output "$work/orvalle.png"; fi
      o=$(measure $french QT_QPA_PLATFORM=offscreen "$@")
    else
      g=$(measure $french gnuplot "$work/semaine.gp")
    fi
  done
  echo "$r $o $g" | awk '{printf "round %d: orvalle %.3f s (CPU %.3f s, %.1f MB), gnuplot %.3f s (CPU %.3f s, %.1f MB), gnuplot / orvalle %.2f\n", $1, $2, $3, $4, $5, $6, $7, $5 / $2}'
  echo "$r $o $g" >>"$work/rounds"
  r=$((r + 1))
done
col() { awk -v c="$1" '{print $c}' "$work/rounds"; }
ratio() { awk -v a="$1" -v b="$2" '{printf "%.3f\n", $a / $b}' "$work/rounds"; }
echo
echo "| program | wall s | CPU s | peak MB |"
echo "|---|---|---|---|"
echo "| orvalle --plot | $(col 2 | median) ($(col 2 | range)) | $(col 3 | median) ($(col 3 | range)) | $(col 4 | median) |"
echo "| gnuplot (pngcairo) | $(col 5 | median) ($(col 5 | range)) | $(col 6 | median) ($(col 6 | range)) | $(col 7 | median) |"
echo
echo "gnuplot / orvalle, same round: wall $(ratio 5 2 | median) ($(ratio 5 2 | range)), CPU $(ratio 6 3 | median) ($(ratio 6 3 | range))"
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "Review window (review_view, offscreen, 3 runs at 100 %, one at 200 %):"
for k in 1 2 3; do
  echo "run $k:"
  $french "$build/bench/review_view" "$week" --frames 400 2>/dev/null | sed 's/^/  /'
done
echo "on a 200 % screen (QT_SCALE_FACTOR=2):"
$french QT_SCALE_FACTOR=2 "$build/bench/review_view" "$week" --frames 400 2>/dev/null | sed 's/^/  /'
if [ -x "$build/bench/review_qtcharts" ]; then
  echo
  echo "Qt Charts on the same file (review_qtcharts, offscreen):"
  $french "$build/bench/review_qtcharts" "$week" --frames 6 2>/dev/null | sed 's/^/  /'
fi
