#!/bin/sh
# Installs the Debian packages the build needs, only those that are missing.
# Usage: scripts/deps.sh run|test|bench|shot
set -eu
pkgs="build-essential cmake pkg-config qt6-base-dev qt6-serialport-dev libgl-dev fonts-wine fonts-dejavu-core"
# Qt's own texts (the save dialog) in French.
pkgs="$pkgs qt6-translations-l10n"
case "${1:-run}" in
  test) pkgs="$pkgs libgtest-dev xvfb xauth openbox x11-utils xdotool" ;;
  bench) pkgs="$pkgs libgtest-dev libbenchmark-dev xvfb xauth libxcb1-dev libxcb-damage0-dev"
         pkgs="$pkgs openbox xdotool x11-utils linux-perf" ;;
  run) pkgs="$pkgs xvfb xauth" ;;
  shot) pkgs="$pkgs xvfb xauth openbox x11-utils xdotool imagemagick" ;;
esac
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
echo "Installing:$missing"
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
