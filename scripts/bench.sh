#!/bin/sh
# Builds Orvalle with its benchmarks (build-bench/) and runs them all. They
# print figures and assert nothing; bench/README.md says what each one means.
#
# Usage: scripts/bench.sh [--seconds N] [--floor-seconds N] [--runs N] [--rounds N] [--pairs N]
#   --seconds N        length of the acquisition run against the simulator (60)
#   --floor-seconds N  length of the reference run before it: Qt's serial port
#                      alone doing the same exchanges (10; 0 skips it)
#   --runs N           start-up runs of the executable and of the library (5)
#   --rounds N         rounds of the side-by-side run (5; 0 skips it)
#   --pairs N          start-up against a bare Qt window, interleaved pairs (10)
# Run it on an otherwise idle machine: the system figures are CPU times.
set -eu
cd "$(dirname "$0")/.."

seconds=60
floor=10
runs=5
rounds=5
pairs=10
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --floor-seconds) floor=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --pairs) pairs=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done

scripts/deps.sh bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_BENCH=ON -DORVALLE_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)"

# Qt warns on every start without one.
made=""
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
  made=$XDG_RUNTIME_DIR
fi
# The benchmarks' windows open the simulator's pseudo-terminals: their
# settings go to a folder of the run's own, never the user's.
XDG_CONFIG_HOME=$(mktemp -d)
export XDG_CONFIG_HOME
trap 'rm -rf "$XDG_CONFIG_HOME" ${made:+"$made"}' EXIT

echo "== Machine"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"

# The timing-sensitive runs first, while nothing else of ours runs.
if [ "$rounds" -gt 0 ]; then
  echo
  echo "== System, side by side: the real executable and its floors"
  sh bench/side_by_side.sh --build build-bench --rounds "$rounds"
fi

echo
echo "== System: acquisition against the instrument simulator"
build-bench/bench/sys_acquire --seconds "$seconds" --floor-seconds "$floor"

echo
echo "== System: reply reassembly, each way a reply can reach the program"
build-bench/bench/sys_reassembly

echo
echo "== Start-up"
xvfb-run -a -s '-screen 0 1024x768x24' build-bench/bench/sys_startup --runs "$runs"
xvfb-run -a -s '-screen 0 1024x768x24' build-bench/bench/sys_startup --pairs "$pairs"

echo
echo "== Micro-benchmarks"
for b in build-bench/bench/micro_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  QT_QPA_PLATFORM=offscreen "$b"
done
