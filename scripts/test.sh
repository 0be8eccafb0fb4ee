#!/bin/sh
# Builds Orvalle and runs every test headless: first the build as shipped,
# warnings counting as errors, then the same suite built with
# AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer. Arguments
# go to ctest.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
# Most tests spend their time waiting on the program's timers and the
# instrument simulator, asleep: several run beside each other per core.
testjobs=$((jobs * 4))

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVALLE_TESTS=ON -DORVALLE_WERROR=ON >/dev/null
cmake --build build-test -j"$jobs"
(cd build-test && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$testjobs" "$@")

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DORVALLE_TESTS=ON -DORVALLE_SANITIZE=ON >/dev/null
# What the tests run, and nothing more: the tools and benchmarks were built
# (warnings as errors) in the first pass.
cmake --build build-sanitize -j"$jobs" --target orvalle_check
# Leaks are looked for too; tests/lsan.supp lists what the libraries under
# the program keep for the whole process's life.
supp=$(pwd)/tests/lsan.supp
cd build-sanitize
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$testjobs" "$@"
