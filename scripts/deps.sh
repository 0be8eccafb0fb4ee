#!/bin/sh
# Installs the Debian packages the build needs, only those that are missing.
# Usage: scripts/deps.sh run|test|bench|shot|package|debootstrap|wayland
# When another install holds the package manager's lock (a second set-up,
# the system's own updates), it waits for it, up to ORVALLE_APT_WAIT seconds
# (300 by default), then installs.
set -eu
pkgs="build-essential cmake pkg-config qt6-base-dev qt6-serialport-dev qt6-svg-dev libgl-dev fonts-wine fonts-dejavu-core"
# Qt's own texts (the save dialog) in French.
pkgs="$pkgs qt6-translations-l10n"
# MQTT publishing (the broker's certificates checked against the system's).
pkgs="$pkgs libmosquitto-dev ca-certificates"
case "${1:-run}" in
  # ninja-build: scripts/test.sh's builds.
  test) pkgs="$pkgs libgtest-dev ninja-build xvfb xauth openbox x11-utils xdotool dbus-daemon"
        # The real broker and Prometheus server the live readings' tests start.
        pkgs="$pkgs mosquitto mosquitto-clients prometheus" ;;
  bench) pkgs="$pkgs libgtest-dev libbenchmark-dev xvfb xauth libxcb1-dev libxcb-damage0-dev mosquitto mosquitto-clients"
         pkgs="$pkgs openbox xdotool x11-utils linux-perf"
         # bench/live_publishing.sh: its /metrics scraper and its clock pairs.
         pkgs="$pkgs curl python3"
         # Instructions per cycle (bench/callgrind_cycle.sh).
         pkgs="$pkgs valgrind"
         # The review's benchmark: gnuplot beside it, its timer, and Qt Charts
         # for the comparison that chose the renderer.
         pkgs="$pkgs gnuplot-nox time locales qt6-charts-dev libqt6opengl6-dev"
         # The metrics endpoint's comparison (bench/metrics_servers.sh): the
         # two ready-made servers it was measured against. Qt HttpServer's
         # CMake package needs Qt WebSockets', which its Debian package does
         # not pull in.
         pkgs="$pkgs prometheus-cpp-dev qt6-httpserver-dev qt6-websockets-dev" ;;
  run) pkgs="$pkgs xvfb xauth" ;;
  shot) pkgs="$pkgs xvfb xauth openbox x11-utils xdotool imagemagick" ;;
  package) pkgs="$pkgs lintian" ;;
  debootstrap) pkgs="$pkgs debootstrap" ;;
  # A Wayland compositor without a screen; the window pressed through the
  # accessibility interface.
  wayland) pkgs="$pkgs qt6-wayland weston dbus at-spi2-core python3-pyatspi" ;;
esac
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi

wait_max=${ORVALLE_APT_WAIT:-300}
deadline=$(($(date +%s) + wait_max))
# Who holds one of the locks apt and dpkg take (fcntl locks, listed in
# /proc/locks by inode): "PID, NAME", or nothing.
lock_holder() {
  for f in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
    id=$(stat -c '%d %i' "$f" 2>/dev/null) || continue
    set -- $id
    # As the kernel lists it: the file system's major:minor in hex, the inode.
    id=$(printf '%02x:%02x:%s' $((($1 >> 8) & 0xfff)) $((($1 & 0xff) | (($1 >> 12) & 0xfff00))) "$2")
    # Holders only: a process waiting for the lock is listed with "->".
    pid=$(awk -v id="$id" '($2 == "POSIX" || $2 == "OFDLCK") && $6 == id { print $5; exit }' /proc/locks)
    if [ -n "$pid" ]; then
      echo "$pid, $(cat "/proc/$pid/comm" 2>/dev/null || echo "?")"
      return
    fi
  done
}
told=""
# Runs apt-get once no other install holds its locks. apt-get itself waits
# for the dpkg lock (DPkg::Lock::Timeout) but not for the package lists' lock,
# and it prints a line a second while it waits: the waiting is done here.
apt_get() {
  while :; do
    holder=$(lock_holder)
    now=$(date +%s)
    if [ -n "$holder" ]; then
      if [ "$now" -ge "$deadline" ]; then
        echo "deps.sh: another install (process $holder) still holds the package manager's lock after ${wait_max} s; try again once it has finished." >&2
        return 1
      fi
      if [ -z "$told" ]; then
        echo "Waiting for another install (process $holder) to finish, up to ${wait_max} s..."
        told=1
      fi
      sleep 1
      continue
    fi
    left=$((deadline - now))
    [ "$left" -gt 0 ] || left=0
    status=0
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=$left "$@" || status=$?
    [ "$status" -eq 0 ] && return 0
    # Another install took the lock between the look and apt-get: wait again.
    [ -n "$(lock_holder)" ] && [ "$(date +%s)" -lt "$deadline" ] || return "$status"
  done
}

echo "Installing:$missing"
apt_get update -q
apt_get install -y -q --no-install-recommends $missing
