#!/bin/sh
# Runs Orvalle as a native Wayland client (QT_QPA_PLATFORM=wayland) under
# weston's headless backend, with the instrument simulator's port given with
# --port; presses "Ouvrir Port COM" through the accessibility interface (the
# headless compositor has no keyboard and no pointer) and checks that the
# simulator receives the program's requests. Ends with PASS or FAIL.
#   scripts/wayland.sh
# Installs weston, qt6-wayland and the accessibility packages when missing.
set -eu
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--inside-session" ]; then
  build=$2
  fail() { echo "FAIL: $*" >&2; exit 1; }
  wait_until() { i=0; while ! eval "$1" && [ $i -lt 200 ]; do sleep 0.1; i=$((i + 1)); done; eval "$1"; }

  tmp=$(mktemp -d)
  chmod 700 "$tmp"
  mkfifo "$tmp/in"
  XDG_RUNTIME_DIR=$tmp
  # Settings of the run's own: the simulator's pseudo-terminal must not
  # become the user's remembered port.
  XDG_CONFIG_HOME=$tmp/config
  export XDG_RUNTIME_DIR XDG_CONFIG_HOME
  unset DISPLAY
  weston=""
  app=""
  trap 'echo quit >&3 2>/dev/null || true
        [ -z "$app" ] || kill "$app" 2>/dev/null || true
        [ -z "$weston" ] || kill "$weston" 2>/dev/null || true
        wait; rm -rf "$tmp"' EXIT

  weston --backend=headless-backend.so --use-pixman --socket=orvalle-wayland \
    --width=1024 --height=768 --idle-time=0 >"$tmp/weston.log" 2>&1 &
  weston=$!
  wait_until '[ -S "$tmp/orvalle-wayland" ]' || { cat "$tmp/weston.log" >&2; fail "weston did not start"; }

  # The simulator serves until its input closes: hold it open on fd 3.
  "$build/tools/simulator" --temp 24 --log "$tmp/sim.log" <"$tmp/in" >"$tmp/sim.out" &
  exec 3>"$tmp/in"
  wait_until '[ -s "$tmp/sim.out" ]' || true
  pty=$(head -n1 "$tmp/sim.out")
  case "$pty" in /dev/pts/*) ;; *) fail "the simulator gave no pseudo-terminal" ;; esac

  WAYLAND_DISPLAY=orvalle-wayland QT_QPA_PLATFORM=wayland QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
    "$build/orvalle" --port "$pty" >"$tmp/app.log" 2>&1 &
  app=$!
  echo "weston (headless) on orvalle-wayland, simulator on $pty, orvalle pid $app"

  # Finds the window and its button in the accessibility tree and presses it.
  /usr/bin/python3 - "$app" <<'EOF' || { cat "$tmp/app.log" >&2; fail "could not press \"Ouvrir Port COM\""; }
import sys, time
import pyatspi

pid = int(sys.argv[1])
def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None

deadline = time.monotonic() + 20
button = frame = None
while time.monotonic() < deadline and button is None:
    app = find_app()
    if app is not None:
        frame = pyatspi.findDescendant(app, lambda a: a.getRole() == pyatspi.ROLE_FRAME)
        button = pyatspi.findDescendant(
            app, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "Ouvrir Port COM")
    if button is None:
        time.sleep(0.2)
if button is None:
    sys.exit("no button \"Ouvrir Port COM\" in the accessibility tree of process %d" % pid)
print("window \"%s\" shown; pressing \"%s\"" % (frame.name if frame else "?", button.name))
action = button.queryAction()
names = [action.getName(i) for i in range(action.nActions)]
action.doAction(names.index("Press") if "Press" in names else 0)
EOF

  wait_until '[ -s "$tmp/sim.log" ]' || { cat "$tmp/app.log" >&2; fail "the simulator received nothing on $pty"; }
  # At 30 ms a request, a few seconds give dozens: count them, and only "t".
  before=$(wc -l <"$tmp/sim.log")
  sleep 3
  after=$(wc -l <"$tmp/sim.log")
  others=$(awk '$2 != "74"' "$tmp/sim.log" | wc -l)
  kill -0 "$app" 2>/dev/null || { cat "$tmp/app.log" >&2; fail "the program ended"; }
  echo "requests received in 3 s: $((after - before)); bytes other than \"t\": $others"
  [ $((after - before)) -ge 10 ] || fail "too few requests"
  [ "$others" -eq 0 ] || fail "the simulator received bytes other than \"t\""
  echo "PASS"
  exit 0
fi

build="${ORVALLE_BUILD_DIR:-build}"
scripts/deps.sh wayland
[ -f "$build/CMakeCache.txt" ] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_TESTS=OFF >/dev/null
cmake --build "$build" --target orvalle simulator -j"$(nproc)" >/dev/null
# A session bus of its own: the accessibility bus is started on it.
exec dbus-run-session -- sh "$0" --inside-session "$build"
