#!/bin/sh
# Builds Orvalle and runs the tests headless.
#   sh scripts/test.sh               build-test: the build as shipped (Release,
#                                    as scripts/package.sh makes it), warnings
#                                    counting as errors; every test.
#   sh scripts/test.sh --sanitizers  the two sanitizer passes, each in a
#                                    build folder of its own:
#     build-sanitize: AddressSanitizer, UndefinedBehaviorSanitizer and
#     LeakSanitizer; every test again;
#     build-tsan: ThreadSanitizer; the tests in which the program runs a
#     thread of its own (ctest label "threads", see tests/CMakeLists.txt).
# The first is the one to run before a commit (minutes); CI runs both.
# Each pass builds only what its tests run, before they run: a build behind
# the running tests, even at the lowest priority, made the timing tests (the
# event loop never held up for a second) fail on a loaded machine.
# Other arguments go to each pass's ctest.
set -eu
sanitizers=""
if [ "${1:-}" = "--sanitizers" ]; then
  sanitizers=1
  shift
fi
cd "$(dirname "$0")/.."
scripts/deps.sh test
root=$(pwd)
jobs=$(nproc)
# Most tests spend their time waiting on the program's timers and the
# instrument simulator, asleep: several run beside each other per core.
testjobs=$((jobs * 4))

# Ninja: it starts a library's compilations before the libraries below it
# are linked, which keeps both cores busy. A build folder an earlier version
# of this script made with another generator is made anew.
configure() {
  dir=$1
  shift
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  cmake -S . -B "$dir" -G Ninja -DORVALLE_TESTS=ON "$@" >/dev/null
}
# Builds a target of a configured folder, its output kept in the folder's
# build.log and shown only if the build fails.
build_pass() {
  if ! cmake --build "$1" -j"$jobs" --target "$2" >"$1/build.log" 2>&1; then
    cat "$1/build.log" >&2
    echo "test.sh: the build in $1 failed" >&2
    exit 1
  fi
}
# A pass's tests failed: the script ends with their status.
tests_failed() {
  exit "$1"
}

if [ -z "$sanitizers" ]; then
  configure build-test -DCMAKE_BUILD_TYPE=Release -DORVALLE_WERROR=ON
  cmake --build build-test -j"$jobs"
  (cd build-test && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$testjobs" "$@") || tests_failed $?
  exit 0
fi

# Debug information is left out where nothing reads it: the tests report
# their failures by file and line themselves, and the sanitizers' stacks
# need only the lines (-g1).
configure build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DORVALLE_SANITIZE=address
# What the tests run, and nothing more: the tools and benchmarks are built
# (warnings as errors) by the pass as shipped.
build_pass build-sanitize orvalle_check
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DORVALLE_SANITIZE=thread
build_pass build-tsan orvalle_check_threads
# Leaks are looked for too; tests/lsan.supp lists what the libraries under
# the program keep for the whole process's life. Half as many at a time as
# the first pass: under AddressSanitizer the program is several times
# slower, and eight beside each other held the event loop up past the
# second test_faults allows.
(cd build-sanitize && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$root/tests/lsan.supp \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$((jobs * 2))" "$@") || tests_failed $?

# Each process's reports go to a file of its own, not to its standard error,
# which tests read; tests/tsan.supp says what Qt and GLib do that
# ThreadSanitizer cannot follow.
reports=$root/build-tsan/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
status=0
# Half as many at a time: under ThreadSanitizer the tests' own work is
# several times slower, and some of them time what the program does.
(cd build-tsan && TSAN_OPTIONS="suppressions=$root/tests/tsan.supp log_path=$reports/report second_deadlock_stack=1" \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$((testjobs / 2))" -L threads "$@") || status=$?
if [ -n "$(ls "$reports")" ]; then
  cat "$reports"/*
  echo "test.sh: ThreadSanitizer reported the races above" >&2
  exit 1
fi
exit "$status"
