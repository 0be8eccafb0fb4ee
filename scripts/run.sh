#!/bin/sh
# Builds and starts Orvalle. With --demo, also starts the instrument
# simulator and prints the port to choose in "Configurer".
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
sim_pid=""
if [ "${1:-}" = "--demo" ]; then
  build/tools/simulator --temp 21,5 --ramp 0,5 > build/simulator.out &
  sim_pid=$!
  trap 'kill $sim_pid 2>/dev/null || true' EXIT
  i=0; while [ ! -s build/simulator.out ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
  echo "Instrument simulator on $(head -n1 build/simulator.out): type it as the port in \"Configurer\"."
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running under Xvfb (the window is not visible)." >&2
  xvfb-run -a -s '-screen 0 1024x768x24' build/orvalle
else
  build/orvalle
fi
