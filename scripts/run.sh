#!/bin/sh
# Builds and starts Orvalle (build/orvalle). With --demo, also starts the
# instrument simulator and gives its port to the program, with settings of
# the demo's own (scripts/demo.sh): "Ouvrir Port COM" works at once.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)"
if [ "${1:-}" = "--demo" ]; then
  shift
  exec sh scripts/demo.sh build "$@"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running under Xvfb (the window is not visible)." >&2
  xvfb-run -a -s '-screen 0 1024x768x24' build/orvalle "$@"
else
  build/orvalle "$@"
fi
