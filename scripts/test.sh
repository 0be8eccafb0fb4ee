#!/bin/sh
# Builds Orvalle and runs every test headless: first the build as shipped,
# warnings counting as errors, then the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer. Arguments go to ctest.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_TESTS=ON -DORVALLE_WERROR=ON >/dev/null
cmake --build build-test -j"$jobs"
(cd build-test && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" "$@")

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DORVALLE_TESTS=ON -DORVALLE_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
# Leaks are not looked for: Qt and fontconfig keep allocations for the
# whole process's life and free them to no one at exit.
cd build-sanitize
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" "$@"
