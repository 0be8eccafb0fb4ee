#!/bin/sh
# The cost of waiting for an instrument that does not come back: Orvalle
# recording with no window (--headless) while its instrument is away, beside
# the C floor (bench/floor_poller) polling a live instrument in the same run.
# Three configurations, each for the same seconds, one after the other, in
# rounds:
#   c        the C floor polling a simulator every 30 ms (the least a poller
#            costs while it works);
#   absent   orvalle --headless started with no device at its path: it says
#            so and waits;
#   unplugged  orvalle --headless recording from a simulator that is then
#            unplugged: it waits for the instrument to come back, its sweep
#            still sampling (the recording goes on, with a gap).
# CPU time and wake-ups (voluntary context switches) are summed over each
# program's threads; the ratios are to the C floor of the same round.
#
# Usage: bench/waiting.sh [--build DIR] [--seconds N] [--rounds N]
set -eu
cd "$(dirname "$0")/.."
build=build-bench
seconds=30
rounds=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "waiting.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
for f in "$build/orvalle" "$build/tools/simulator" "$build/bench/floor_poller"; do
  [ -x "$f" ] || { echo "waiting.sh: $f is missing (build with -DORVALLE_BENCH=ON)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
wakeups() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {print s + 0}'; }

# A simulator fed from a fifo that a sleeping writer holds open, so it
# serves until told; sets pty.
start_sim() {
  fifo="$work/sim$1.in"
  mkfifo "$fifo"
  "$build/tools/simulator" <"$fifo" >"$work/sim$1.out" 2>/dev/null &
  pids="$pids $!"
  sleep 100000 >"$fifo" &
  pids="$pids $!"
  i=0; until [ -s "$work/sim$1.out" ]; do sleep 0.05; i=$((i + 1)); [ $i -lt 100 ] || exit 1; done
  pty=$(head -n 1 "$work/sim$1.out")
}

# Measures PID over the window: "CPU% wakeups/s".
measure() {
  c0=$(cpu_ns "$1"); w0=$(wakeups "$1")
  sleep "$seconds"
  c1=$(cpu_ns "$1"); w1=$(wakeups "$1")
  awk -v c="$((c1 - c0))" -v w="$((w1 - w0))" -v s="$seconds" 'BEGIN {printf "%.3f %.2f\n", c / (s * 1e7), w / s}'
}

results="$work/results"
: >"$results"
n=0
for round in $(seq 1 "$rounds"); do
  # The C floor, working.
  n=$((n + 1)); start_sim $n
  "$build/bench/floor_poller" "$pty" >/dev/null & app=$!; pids="$pids $app"
  sleep 1; echo "c $(measure $app)" >>"$results"; kill $app

  # Orvalle waiting for an instrument absent from the start.
  mkdir -p "$work/dev$round"
  XDG_CONFIG_HOME="$work/config" "$build/orvalle" --headless --port "$work/dev$round/ttyUSB0" \
    --record "$work/absent$round.txt" 2>>"$work/stderr" & app=$!; pids="$pids $app"
  sleep 1; echo "absent $(measure $app)" >>"$results"; kill $app

  # Orvalle recording, then its instrument unplugged.
  n=$((n + 1)); start_sim $n
  ln -sf "$pty" "$work/dev$round/ttyUSB1"
  XDG_CONFIG_HOME="$work/config" "$build/orvalle" --headless --port "$work/dev$round/ttyUSB1" \
    --record "$work/unplugged$round.txt" 2>>"$work/stderr" & app=$!; pids="$pids $app"
  sleep 2
  echo unplug >"$work/sim$n.in" 2>/dev/null || true
  rm -f "$work/dev$round/ttyUSB1"
  sleep 1; echo "unplugged $(measure $app)" >>"$results"; kill $app
done

echo "Waiting for an instrument, $rounds rounds of $seconds s (CPU % of one core, wake-ups/s; median, and ratio to the C floor):"
for config in c absent unplugged; do
  cpu=$(awk -v k=$config '$1 == k {print $2}' "$results" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  wk=$(awk -v k=$config '$1 == k {print $3}' "$results" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  printf '%s %s %s\n' "$config" "$cpu" "$wk"
done | awk 'NR == 1 {fc = $2; fw = $3} {printf "  %-10s CPU %6.3f %% (x%.2f of the floor)   wake-ups %6.2f/s (x%.2f)\n", $1, $2, (fc > 0 ? $2 / fc : 0), $3, (fw > 0 ? $3 / fw : 0)}'
