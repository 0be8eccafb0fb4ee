#!/bin/sh
# Takes the README's screenshot: starts the program under Xvfb with the
# instrument simulator, opens the port on it through "Configurer", accepts
# the scale with "Valider", lets the sweep pass the middle of the chart and
# saves the window as a PNG.
#   scripts/screenshot.sh [OUT.png]        (default docs/screenshot.png)
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inside-xvfb" ]; then
  build=$2 out=$3
  # With no window manager the window has no frame and sits where it asks to be.
  wx=218 wy=110 ww=662 wh=494
  click() { xdotool mousemove "$((wx + $1))" "$((wy + $2))" click 1; }

  tmp=$(mktemp -d)
  mkfifo "$tmp/in"
  # The simulator serves until its input closes: hold it open on fd 3.
  "$build/tools/simulator" --temp 24 --wave 8,20 --log "$tmp/sim.log" <"$tmp/in" >"$tmp/sim.out" &
  sim=$!
  exec 3>"$tmp/in"
  app=""
  trap 'echo quit >&3 2>/dev/null || true; [ -n "$app" ] && kill "$app" 2>/dev/null; wait; rm -rf "$tmp"' EXIT
  i=0; while [ ! -s "$tmp/sim.out" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  pty=$(head -n1 "$tmp/sim.out")
  case "$pty" in /dev/pts/*) ;; *) echo "the simulator gave no pseudo-terminal" >&2; exit 1 ;; esac

  # French regional settings when the machine has them.
  if locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
    LC_ALL=fr_FR.UTF-8 "$build/orvalle" &
  else
    "$build/orvalle" &
  fi
  app=$!
  xdotool search --sync --onlyvisible --name '^Orvalle 1\.2$' >/dev/null
  sleep 1

  click 260 52                                   # "Configurer"
  dlg=$(xdotool search --sync --onlyvisible --name '^Setup$' | head -n1)
  eval "$(xdotool getwindowgeometry --shell "$dlg")"
  # The port box has the focus; keys go to the window under the pointer.
  xdotool mousemove "$((X + WIDTH / 2))" "$((Y + 12))"
  xdotool key ctrl+a
  xdotool type --delay 30 "$pty"
  xdotool key Return                             # "OK", the default button
  i=0; while xdotool search --onlyvisible --name '^Setup$' >/dev/null 2>&1 && [ $i -lt 50 ]; do
    sleep 0.1; i=$((i + 1)); done

  click 356 36                                   # "Ouvrir Port COM"
  i=0; while [ ! -s "$tmp/sim.log" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  [ -s "$tmp/sim.log" ] || { echo "the port did not open on $pty" >&2; exit 1; }
  sleep 2                                        # 30 readings: the mean has settled
  click 604 336                                  # "Valider": a sweep of 60 s
  # At 0,125 s a column, the sweep passes the middle (column 240) after 30 s.
  sleep 36
  import -window root -crop "${ww}x${wh}+${wx}+${wy}" +repage "$out"
  echo "Saved $out"
  exit 0
fi

build="${ORVALLE_BUILD_DIR:-build}"
out="${1:-docs/screenshot.png}"
scripts/deps.sh shot
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_TESTS=OFF >/dev/null
cmake --build "$build" --target orvalle simulator -j"$(nproc)" >/dev/null
mkdir -p "$(dirname "$out")"
xvfb-run -a -s '-screen 0 1024x768x24' sh "$0" --inside-xvfb "$build" "$out"
