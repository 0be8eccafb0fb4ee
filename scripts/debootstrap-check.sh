#!/bin/sh
# Installs the Debian package into a clean Debian 12 root made with
# debootstrap, from the mirror apt uses on this machine, and lets apt bring
# its dependencies. Then, from the installed files only: "orvalle --version",
# "man orvalle", and the window started under Xvfb (a screenshot of it is
# kept). Ends with PASS or FAIL. Needs root; slow, as it downloads a minimal
# Debian 12 and the program's dependencies.
#   scripts/debootstrap-check.sh [PACKAGE.deb]   (default: made by scripts/package.sh)
# ORVALLE_KEEP_ROOT=1 keeps the root (its path is printed) for a look inside.
set -eu
cd "$(dirname "$0")/.."
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "debootstrap and chroot need root"
scripts/deps.sh debootstrap

if [ $# -gt 0 ]; then
  deb=$1
else
  log=$(mktemp)
  sh scripts/package.sh >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; fail "scripts/package.sh failed"; }
  deb=$(tail -n1 "$log")
  rm -f "$log"
fi
[ -f "$deb" ] || fail "no package $deb"

# The mirror of the Debian 12 ("bookworm") entry in apt's sources, one-line
# (sources.list) or deb822 (*.sources) format.
mirror=$(
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb[[:space:]]\{1,\}\(\[[^]]*\][[:space:]]\{1,\}\)\{0,1\}\([^[:space:]]*\)[[:space:]]\{1,\}bookworm[[:space:]].*/\2/p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && awk '
      function flush() { if (deb && suite && uri != "" && enabled) print uri; deb = suite = 0; uri = ""; enabled = 1 }
      BEGIN { enabled = 1 }
      /^[[:space:]]*$/ { flush(); next }
      /^Types:/ { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      /^URIs:/ { uri = $2 }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
      /^Enabled:/ { if ($2 == "no") enabled = 0 }
      END { flush() }' "$f"
  done | head -n1)
[ -n "$mirror" ] || fail "no Debian 12 (bookworm) mirror in /etc/apt/sources.list*"

root=$(mktemp -d /var/tmp/orvalle-root.XXXXXX)
# The root's "/" as on a real system: apt downloads as the user _apt.
chmod 755 "$root"
cleanup() {
  for m in dev/shm dev/pts proc; do
    mountpoint -q "$root/$m" 2>/dev/null && umount "$root/$m"
  done
  if [ "${ORVALLE_KEEP_ROOT:-0}" = 1 ]; then
    echo "root kept: $root"
  elif grep -q " $root/" /proc/mounts; then
    echo "$root: something is still mounted there; not removed" >&2
  else
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== debootstrap bookworm (minbase) from $mirror into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -n 20 "$root.log" >&2; rm -f "$root.log"; fail "debootstrap failed"; }
rm -f "$root.log"
mount -t proc proc "$root/proc"
mkdir -p "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

echo "== apt-get install ./$(basename "$deb") (its dependencies and recommendations from the mirror)"
cp "$deb" "$root/tmp/"
in_root apt-get update -q >/dev/null
in_root apt-get install -y -q "/tmp/$(basename "$deb")" >"$root/tmp/install.log" 2>&1 ||
  { tail -n 30 "$root/tmp/install.log" >&2; fail "apt-get could not install the package"; }
grep -E '^(Need to get|After this operation)' "$root/tmp/install.log" || true

echo "== The installed program"
missing=$(in_root ldd /usr/bin/orvalle | grep 'not found' || true)
[ -z "$missing" ] || fail "libraries not found: $missing"
version=$(in_root orvalle --version)
echo "orvalle --version: $version"
[ "$version" = "orvalle $(dpkg-deb -f "$deb" Version)" ] || fail "unexpected version \"$version\""

# Tools to look at the installed files; installed after the check above so
# that their dependencies cannot make up for one the package lacks.
in_root apt-get install -y -q --no-install-recommends man-db xvfb xauth x11-utils x11-apps >"$root/tmp/tools.log" 2>&1 ||
  { tail -n 30 "$root/tmp/tools.log" >&2; fail "could not install man-db and Xvfb in the root"; }

echo "== man orvalle"
in_root env MANWIDTH=80 man -P cat orvalle >"$root/tmp/man.txt" 2>&1 || { cat "$root/tmp/man.txt" >&2; fail "man orvalle failed"; }
sed -n '1,8p' "$root/tmp/man.txt"
grep -q 'orvalle - acquisition de température sur liaison série (RS232)' "$root/tmp/man.txt" ||
  fail "man orvalle does not show the page's NAME line"

echo "== The window under Xvfb"
cat >"$root/tmp/window.sh" <<'EOF'
orvalle >/tmp/orvalle.log 2>&1 &
app=$!
i=0
while ! xwininfo -root -tree | grep -q '"Orvalle 1.2"' && [ $i -lt 150 ]; do sleep 0.2; i=$((i + 1)); done
sleep 2   # painted
xwininfo -root -tree | grep '"Orvalle 1.2"'
xwd -root -silent -out /tmp/window.xwd
alive=0
kill -0 $app 2>/dev/null && alive=1
kill $app 2>/dev/null
wait $app 2>/dev/null
[ $alive = 1 ] && [ $i -lt 150 ]
EOF
in_root xvfb-run -a -s '-screen 0 1024x768x24' sh /tmp/window.sh ||
  { cat "$root/tmp/orvalle.log" >&2; fail "the window did not show"; }
if command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick; then
  mkdir -p build-pkg
  convert "xwd:$root/tmp/window.xwd" build-pkg/debootstrap-window.png && echo "screenshot: build-pkg/debootstrap-window.png"
fi
echo "PASS"
