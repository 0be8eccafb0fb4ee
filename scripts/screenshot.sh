#!/bin/sh
# Takes the README's screenshot: starts the program under Xvfb and openbox
# with the instrument simulator's port given on its command line, opens the
# port from the keyboard, accepts the scale with "Valider", lets the sweep
# pass the middle of the chart and saves the framed window as a PNG.
#   scripts/screenshot.sh [OUT.png]        (default docs/screenshot.png)
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inside-xvfb" ]; then
  build=$2 out=$3
  # The window's outer frame, title bar included.
  fx=218 fy=110 fw=662 fh=494
  wait_until() { i=0; while ! eval "$1" && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done; eval "$1"; }

  tmp=$(mktemp -d)
  mkfifo "$tmp/in"
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  wm=$!
  # The simulator serves until its input closes: hold it open on fd 3.
  "$build/tools/simulator" --temp 24 --wave 8,20 --log "$tmp/sim.log" <"$tmp/in" >"$tmp/sim.out" &
  exec 3>"$tmp/in"
  app=""
  trap 'echo quit >&3 2>/dev/null || true; [ -n "$app" ] && kill "$app" 2>/dev/null; kill "$wm" 2>/dev/null; wait; rm -rf "$tmp"' EXIT
  wait_until 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' ||
    { echo "openbox did not start" >&2; exit 1; }
  wait_until '[ -s "$tmp/sim.out" ]' || true
  pty=$(head -n1 "$tmp/sim.out")
  case "$pty" in /dev/pts/*) ;; *) echo "the simulator gave no pseudo-terminal" >&2; exit 1 ;; esac

  # Nothing remembered from an earlier run: the window as it starts fresh.
  export XDG_CONFIG_HOME="$tmp/config"
  # French regional settings when the machine has them.
  if locale -a 2>/dev/null | grep -qi '^fr_FR\.utf-\?8$'; then
    LC_ALL=fr_FR.UTF-8 "$build/orvalle" --port "$pty" &
  else
    "$build/orvalle" --port "$pty" &
  fi
  app=$!
  wid=$(xdotool search --sync --onlyvisible --name '^Orvalle 1\.2$' | head -n1)
  # Placed once openbox has framed it.
  frame() { xprop -id "$wid" _NET_FRAME_EXTENTS | sed -n 's/.*= \([0-9]*\), \([0-9]*\), \([0-9]*\), \([0-9]*\)$/\1 \2 \3 \4/p'; }
  client() { xwininfo -id "$wid" | sed -n 's/.*Absolute upper-left [XY]: *//p; s/.*Width: *//p; s/.*Height: *//p' | tr '\n' ' '; }
  placed() {
    set -- $(frame) $(client)
    [ $# -eq 8 ] && [ $(($5 - $1)) -eq $fx ] && [ $(($6 - $3)) -eq $fy ] &&
      [ $(($7 + $1 + $2)) -eq $fw ] && [ $(($8 + $3 + $4)) -eq $fh ]
  }
  wait_until placed || { echo "the window is not at its place: frame $(frame), client $(client)" >&2; exit 1; }
  set -- $(client)
  cx=$1 cy=$2

  # "Configurer" has the focus: Tab to "Ouvrir Port COM" and press it.
  xdotool key Tab space
  wait_until '[ -s "$tmp/sim.log" ]' || { echo "the port did not open on $pty" >&2; exit 1; }
  sleep 2                                        # 30 readings: the mean has settled
  xdotool mousemove "$((cx + 604))" "$((cy + 336))" click 1   # "Valider": a sweep of 60 s
  xdotool mousemove 1000 760                                   # the pointer out of the picture
  # At 0,125 s a column, the sweep passes the middle (column 240) after 30 s.
  sleep 36
  import -window root -crop "${fw}x${fh}+${fx}+${fy}" +repage "$out"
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
