#!/bin/sh
# Starts the instrument simulator and the built program on its port:
# "Ouvrir Port COM" works at once. The demo keeps its settings apart from the
# user's (in ~/.local/state/orvalle/demo): the simulator's pseudo-terminal
# number goes to the next terminal opened once the demo ends, and a later
# real run must never find it remembered as the instrument's port.
#   sh scripts/demo.sh BUILD_DIR [program options]   (scripts/run.sh --demo builds first)
set -eu
build=$1
shift
tmp=$(mktemp -d)
mkfifo "$tmp/in"
# The simulator serves until its input closes (a background job's input
# would be /dev/null): hold it open on fd 3; closing it ends the simulator.
"$build/tools/simulator" --temp 24 --wave 8,60 <"$tmp/in" >"$tmp/out" &
exec 3>"$tmp/in"
trap 'exec 3>&-; wait; rm -rf "$tmp"' EXIT
trap 'exit 130' INT TERM
i=0; while [ ! -s "$tmp/out" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i+1)); done
pty=$(head -n1 "$tmp/out")
case "$pty" in /dev/pts/*) ;; *) echo "The instrument simulator did not start." >&2; exit 1 ;; esac
echo "Instrument simulator on $pty (24 °C ± 8 °C over a minute): click \"Ouvrir Port COM\"."
XDG_CONFIG_HOME=${XDG_STATE_HOME:-$HOME/.local/state}/orvalle/demo
mkdir -p "$XDG_CONFIG_HOME"
export XDG_CONFIG_HOME
echo "The demo's settings: $XDG_CONFIG_HOME/orvalle/orvalle.ini (yours are left as they are)."
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display: running under Xvfb (the window is not visible)." >&2
  xvfb-run -a -s '-screen 0 1024x768x24' "$build/orvalle" --port "$pty" "$@"
else
  "$build/orvalle" --port "$pty" "$@"
fi
