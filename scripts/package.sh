#!/bin/sh
# Builds the Debian package (a Release build in build-pkg/, program stripped)
# and checks it as a Debian packager would: lintian must report no error and
# no warning, and the package, its changelog and "orvalle --version" must
# give one version. Prints the path of the package last.
#   scripts/package.sh
set -eu
cd "$(dirname "$0")/.."
build="${ORVALLE_PACKAGE_BUILD_DIR:-build-pkg}"
scripts/deps.sh package
# Compiled and linked with the hardening flags of a Debian build.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVALLE_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" --target orvalle orvalle_docs -j"$(nproc)" >/dev/null
rm -f "$build"/orvalle_*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }
set -- "$build"/orvalle_*.deb
deb=$1
[ -f "$deb" ] || { echo "package.sh: cpack made no package" >&2; exit 1; }

version=$(dpkg-deb -f "$deb" Version)
changelog=$(dpkg-parsechangelog -l packaging/changelog -S Version)
program=$("$build/orvalle" --version)
if [ "$version" != "$changelog" ] || [ "$program" != "orvalle $version" ]; then
  echo "package.sh: versions differ: package $version, packaging/changelog $changelog, program \"$program\"" >&2
  exit 1
fi

echo "lintian $deb"
report=$(mktemp)
trap 'rm -f "$report"' EXIT
status=0
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$report" 2>&1 || status=$?
# lintian says so when run as root; nothing it checks depends on it.
grep -v '^running with root privileges is not recommended!$' "$report" || true
if [ "$status" -ne 0 ]; then
  echo "package.sh: lintian reports errors or warnings (above)" >&2
  exit 1
fi
echo "$deb"
