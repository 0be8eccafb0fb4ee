#!/bin/sh
# What other instruments cost: the headless recording (`orvalle --headless
# --port DEV --instrument NAME --record FILE`) with the bench's own
# instrument ("t" every 30 ms, tools/simulator), an SCPI meter asked once a
# second (profile scpi, tools/instruments.py scpi) and a logger that prints
# five lines a second unasked (profile lines, tools/instruments.py lines),
# one after the other in each round, on the same CPU, over the same number
# of seconds. For each: the CPU it takes (user and system time, all its
# threads) and how often it wakes (context switches of all its threads),
# per second, and both as a ratio to the bench's instrument of the same
# round: the machine's state changes from minute to minute, the ratio of
# two runs a few seconds apart much less.
#
# Usage: sh bench/instruments.sh [--build DIR] [--rounds N] [--seconds N]
#   --build DIR    a build with orvalle and tools/ (build-test)
#   --rounds N     rounds, each runs the three (3)
#   --seconds N    the measured window of each run, after 3 s of start (20)
set -eu
cd "$(dirname "$0")/.."
build=build-test rounds=3 seconds=20
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    *) echo "instruments.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
orvalle=$build/orvalle
[ -x "$orvalle" ] && [ -x "$build/tools/simulator" ] || { echo "instruments.sh: build $build first (orvalle, simulator)" >&2; exit 1; }
work=$(mktemp -d)
sim="" app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
hz=$(getconf CLK_TCK)
pin=""
command -v taskset >/dev/null && pin="taskset -c 0"

# CPU ticks (user + system, all threads) of a process.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Context switches, voluntary and not, summed over its threads: its wake-ups.
wakeups() {
  cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n }'
}

# Starts the simulator for a configuration behind $work/dev; the program
# gets the link, never the /dev/pts path.
start_sim() {
  rm -f "$work/dev"
  mkfifo "$work/in.$1" 2>/dev/null || true
  case "$1" in
    orvalle) "$build/tools/simulator" <"$work/in.$1" >"$work/sim.out" 2>/dev/null &
             sim=$!
             exec 3>"$work/in.$1"
             i=0; until [ -s "$work/sim.out" ]; do sleep 0.05; i=$((i + 1)); [ $i -lt 100 ] || return 1; done
             ln -sf "$(head -1 "$work/sim.out")" "$work/dev" ;;
    scpi|lines) /usr/bin/python3 tools/instruments.py "$1" --link "$work/dev" <"$work/in.$1" >"$work/sim.out" 2>/dev/null &
             sim=$!
             exec 3>"$work/in.$1"
             i=0; until [ -L "$work/dev" ]; do sleep 0.05; i=$((i + 1)); [ $i -lt 100 ] || return 1; done ;;
  esac
}
stop_sim() {
  exec 3>&-
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  sim=""
}

results=$work/results
: >"$results"
r=1
while [ "$r" -le "$rounds" ]; do
  for config in orvalle scpi lines; do
    start_sim "$config"
    rm -f "$work/rec.txt"
    XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen $pin "$orvalle" --headless --port "$work/dev" \
      --instrument "$config" --record "$work/rec.txt" 2>"$work/app.err" &
    app=$!
    sleep 3
    t0=$(ticks "$app") w0=$(wakeups "$app") s0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(ticks "$app") w1=$(wakeups "$app") s1=$(date +%s.%N)
    kill -TERM "$app"
    wait "$app" 2>/dev/null || true
    app=""
    records=$(grep -c "$(printf '\t')" "$work/rec.txt" || true)
    stop_sim
    awk -v r="$r" -v c="$config" -v t0="$t0" -v t1="$t1" -v w0="$w0" -v w1="$w1" -v s0="$s0" -v s1="$s1" \
      -v hz="$hz" -v n="$records" 'BEGIN {
        el = s1 - s0
        printf "%s %s %.4f %.2f %d\n", r, c, 100 * (t1 - t0) / hz / el, (w1 - w0) / el, n }' >>"$results"
  done
  r=$((r + 1))
done

echo "Each round: CPU (% of one core) and wake-ups a second over ${seconds} s, and as ratios to the bench's instrument (orvalle) of the same round."
printf '%-6s %-8s %9s %11s %10s %13s %8s\n' round profile "cpu %" "cpu ratio" "wakeups/s" "wakeup ratio" records
awk '{ cpu[$1, $2] = $3; wk[$1, $2] = $4; rec[$1, $2] = $5; rounds[$1] = 1 }
  END {
    for (r in rounds) order[++n] = r
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (order[j] + 0 < order[i] + 0) { t = order[i]; order[i] = order[j]; order[j] = t }
    split("orvalle scpi lines", configs, " ")
    for (i = 1; i <= n; i++) {
      r = order[i]
      for (k = 1; k <= 3; k++) {
        c = configs[k]
        printf "%-6s %-8s %9.3f %11.2f %10.1f %13.2f %8d\n", r, c, cpu[r, c], cpu[r, c] / cpu[r, "orvalle"], wk[r, c], wk[r, c] / wk[r, "orvalle"], rec[r, c]
      }
    }
  }' "$results"
