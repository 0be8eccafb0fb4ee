#!/bin/sh
# User-space instructions per request/reply cycle over one whole sweep:
# the real window under Xvfb and openbox, run by callgrind, against the
# simulator answering "21,5" CR LF. The port is given on the command line
# and opened with "Ouvrir Port COM", the scale accepted with "Valider"
# (60 s: a column every 0,125 s, two half-wipes); instructions are counted
# from then on for --seconds (61: the whole sweep and its first wipe again),
# every thread of the process included, and divided by the requests the
# simulator logged over the same time.
#   bench/callgrind_cycle.sh [--build DIR] [--orvalle PATH] [--seconds N] [--keep DIR]
# --keep DIR leaves callgrind's output file there (callgrind_annotate reads it).
# Needs valgrind, xvfb, openbox, xdotool, x11-utils (scripts/deps.sh bench).
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inside-xvfb" ]; then
  shift
  orvalle=$1 sim=$2 seconds=$3 work=$4
  openbox --sm-disable >/dev/null 2>&1 &
  wm=$!
  app="" simpid=""
  cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    [ -n "$simpid" ] && { echo quit >&3 2>/dev/null || true; }
    kill "$wm" 2>/dev/null
    wait 2>/dev/null || true
  }
  trap cleanup EXIT
  wait_for() { # $1: tries of 0.1 s, then a command
    n=$1; shift; i=0
    until "$@" >/dev/null 2>&1; do sleep 0.1; i=$((i + 1)); [ $i -lt "$n" ] || return 1; done
  }
  wait_for 100 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" ||
    { echo "openbox did not start" >&2; exit 1; }

  mkfifo "$work/sim.in"
  "$sim" --reply '21,5\r\n' --log "$work/sim.log" <"$work/sim.in" >"$work/sim.out" &
  simpid=$!
  exec 3>"$work/sim.in"
  wait_for 50 test -s "$work/sim.out"
  pty=$(head -n1 "$work/sim.out")
  case "$pty" in /dev/pts/*) ;; *) echo "the simulator gave no pseudo-terminal" >&2; exit 1 ;; esac

  # Nothing remembered from an earlier run; counting starts off.
  XDG_CONFIG_HOME="$work/config" valgrind --tool=callgrind --instr-atstart=no \
    --callgrind-out-file="$work/callgrind.out" "$orvalle" --port "$pty" 2>"$work/valgrind.log" &
  app=$!
  wid=$(xdotool search --sync --onlyvisible --name '^Orvalle 1\.2$' | head -n1)
  sleep 3 # slow under callgrind: the window placed and drawn
  info=$(xwininfo -id "$wid")
  wx=$(echo "$info" | awk '/Absolute upper-left X/ {print $4}')
  wy=$(echo "$info" | awk '/Absolute upper-left Y/ {print $4}')
  click() { xdotool mousemove "$((wx + $1))" "$((wy + $2))" click 1; }
  click 356 36                                         # "Ouvrir Port COM"
  wait_for 100 test -s "$work/sim.log" || { echo "orvalle: the port did not open on $pty" >&2; exit 1; }
  sleep 2
  click 604 336                                        # "Valider"
  xdotool mousemove 1000 760
  sleep 0.5
  callgrind_control -i on "$app" >/dev/null
  first=$(wc -l <"$work/sim.log")
  sleep "$seconds"
  callgrind_control -i off "$app" >/dev/null
  last=$(wc -l <"$work/sim.log")
  kill -TERM "$app"
  wait "$app" 2>/dev/null || true
  app=""
  echo "$((last - first))" >"$work/requests"
  exit 0
fi

build=build-bench orvalle="" seconds=61 keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --orvalle) orvalle=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -n "$orvalle" ] || orvalle="$build/orvalle"
sim="$build/tools/simulator"
for f in "$orvalle" "$sim"; do
  [ -x "$f" ] || { echo "missing $f: build it first (cmake --build $build --target orvalle simulator)" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "valgrind missing: sh scripts/deps.sh bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xvfb-run -a -s '-screen 0 1024x768x24' sh "$0" --inside-xvfb "$orvalle" "$sim" "$seconds" "$work"
# What was counted while instrumentation was on ("summary" holds only
# what preceded it, here nothing).
instructions=$(cat "$work"/callgrind.out* | awk '/^totals:/ {s += $2} END {printf "%.0f\n", s}')
requests=$(cat "$work/requests")
[ "$requests" -gt 0 ] || { echo "no request logged" >&2; exit 1; }
if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/callgrind.out* "$keep"/; fi
awk -v i="$instructions" -v r="$requests" -v s="$seconds" 'BEGIN {
  printf "%d requests in %d s, %.0f instructions, %.0f instructions per cycle\n", r, s, i, i / r }'
