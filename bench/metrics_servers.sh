#!/bin/sh
# Why the metrics endpoint is a small server of the program's own: three
# minimal endpoints answering the same text on 127.0.0.1, one after the
# other:
#   ours      MetricsServer (live/metricsserver), QTcpServer in a thread of
#             its own (bench/metrics_ours.cpp);
#   promcpp   prometheus-cpp 1.0.1's Exposer, civetweb with its defaults
#             (bench/metrics_promcpp.cpp);
#   qthttp    Qt HttpServer 6.4.2 in the Qt thread (bench/metrics_qthttp.cpp).
# For each, once settled (2 s): its threads, VmRSS, and its wake-ups a second
# while nobody asks (voluntary context switches of all its threads over
# --seconds). Then, started again with a 30 ms timer in its Qt thread
# standing for the polling, the hostile clients (bench/metrics_hostile.cpp:
# 50 silent clients held open, a 200 kB request head, 200 scrapes at once,
# a scrape after them), the longest gap of that timer, and VmHWM.
#
# Usage: bench/metrics_servers.sh [--build DIR] [--seconds N] [--servers "ours promcpp qthttp"]
#   (scripts/deps.sh bench installs prometheus-cpp and Qt HttpServer)
set -eu
cd "$(dirname "$0")/.."
build=build-bench
seconds=10
servers="ours promcpp qthttp"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --servers) servers=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "metrics_servers.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_BENCH=ON -DORVALLE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target metrics_ours metrics_hostile >/dev/null
for t in metrics_promcpp metrics_qthttp; do
  cmake --build "$build" -j2 --target "$t" >/dev/null 2>&1 || echo "metrics_servers.sh: $t not built (scripts/deps.sh bench)" >&2
done

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Starts an endpoint; sets pid and port.
start() {
  : >"$work/out"
  "$@" >"$work/out" 2>"$work/err" &
  pid=$!
  i=0
  while ! grep -q '^port ' "$work/out"; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "metrics_servers.sh: $1 gave no port" >&2; cat "$work/err" >&2; exit 1; }
    sleep 0.1
  done
  port=$(awk '/^port /{print $2}' "$work/out")
}
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}
status_kb() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$pid/status"; }
wakeups() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk '$1 == "voluntary_ctxt_switches:" {s += $2} END {print s}'; }

echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
for name in $servers; do
  exe="$build/bench/metrics_$name"
  [ -x "$exe" ] || { echo "== $name: not built"; continue; }
  echo "== $name"
  start "$exe"
  sleep 2
  threads=$(ls "/proc/$pid/task" | wc -l)
  rss=$(status_kb VmRSS)
  w0=$(wakeups)
  sleep "$seconds"
  w1=$(wakeups)
  echo "threads $threads, VmRSS $rss kB, idle wake-ups $(awk -v a="$w0" -v b="$w1" -v s="$seconds" 'BEGIN {printf "%.1f", (b - a) / s}')/s over ${seconds} s"
  "$build/bench/metrics_hostile" "$port" --scrape && echo "answers a scrape" || echo "answers NO scrape"
  stop

  start "$exe" --poll
  sleep 2
  if "$build/bench/metrics_hostile" "$port"; then verdict="still answers"; else verdict="NO LONGER ANSWERS"; fi
  echo "after the hostile clients: $verdict; threads $(ls "/proc/$pid/task" | wc -l), VmHWM $(status_kb VmHWM) kB;" \
    "longest gap of the 30 ms timer in its Qt thread: $(awk '$1 == "gap" {g = $2} END {print g + 0}' "$work/err") ms"
  stop
done
