#!/bin/sh
# Soak run: the program, headless, polls the instrument simulator (a slow
# wave around 20 °C) and records for a long time, then checks the log line by
# line (exact header, whole lines, one record per clock second, values in the
# simulator's range) and reports memory growth. Ends with PASS or FAIL.
#   scripts/soak.sh [--minutes N] [--log FILE] [--temp T] [--wave A,P]
# 10 minutes by default; an hour: scripts/soak.sh --minutes 60
set -eu
cd "$(dirname "$0")/.."
build="${ORVALLE_BUILD_DIR:-build}"
scripts/deps.sh run
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_TESTS=OFF >/dev/null
cmake --build "$build" --target soak simulator -j"$(nproc)" >/dev/null
QT_QPA_PLATFORM=offscreen exec "$build/tools/soak" "$@"
