#!/bin/sh
# Builds and starts Orvalle. With --demo, also starts the instrument
# simulator and gives its port to the program: "Ouvrir Port COM" works at once.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [ "${1:-}" = "--demo" ]; then
  shift
  tmp=$(mktemp -d)
  mkfifo "$tmp/in"
  # The simulator serves until its input closes (a background job's input
  # would be /dev/null): hold it open on fd 3; closing it ends the simulator.
  build/tools/simulator --temp 24 --wave 8,60 <"$tmp/in" >"$tmp/out" &
  exec 3>"$tmp/in"
  trap 'exec 3>&-; wait; rm -rf "$tmp"' EXIT
  trap 'exit 130' INT TERM
  i=0; while [ ! -s "$tmp/out" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
  pty=$(head -n1 "$tmp/out")
  case "$pty" in /dev/pts/*) ;; *) echo "The instrument simulator did not start." >&2; exit 1 ;; esac
  echo "Instrument simulator on $pty (24 °C ± 8 °C over a minute): click \"Ouvrir Port COM\"."
  set -- --port "$pty" "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running under Xvfb (the window is not visible)." >&2
  xvfb-run -a -s '-screen 0 1024x768x24' build/orvalle "$@"
else
  build/orvalle "$@"
fi
