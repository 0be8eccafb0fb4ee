#!/bin/sh
# Builds the fuzz targets with clang's libFuzzer and runs them one after the
# other, each for a bounded time or number of inputs:
#   scripts/fuzz.sh [SECONDS] [TARGET...]     each for SECONDS (default 60)
#   scripts/fuzz.sh --runs N [TARGET...]      each on N inputs
# TARGET: numbers (the number texts), recording (the recording reader),
# settings (the settings file); all three when none is named.
# Each starts from its seeds in fuzz/corpus/TARGET and keeps what it finds in
# build-fuzz/corpus/TARGET; a failing input is left in
# build-fuzz/artifacts/TARGET/ and the script ends with status 1.
set -eu
cd "$(dirname "$0")/.."

limit="-max_total_time=60"
case "${1:-}" in
  --runs) [ $# -ge 2 ] || { echo "usage: scripts/fuzz.sh [SECONDS | --runs N] [TARGET...]"; exit 2; }
          limit="-runs=$2"; shift 2 ;;
  ''|*[!0-9]*) ;;
  *) limit="-max_total_time=$1"; shift ;;
esac
targets="${*:-numbers recording settings}"
for t in $targets; do
  [ -f "fuzz/fuzz_$t.cpp" ] || { echo "no fuzz target '$t' (numbers, recording, settings)"; exit 2; }
done

scripts/deps.sh run
command -v clang++ >/dev/null || { echo "clang++ is needed (Debian: clang libclang-rt-14-dev)"; exit 1; }
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DORVALLE_FUZZ=ON -DORVALLE_TESTS=OFF >/dev/null
for t in $targets; do
  cmake --build build-fuzz --target "fuzz_$t" -j"$(nproc)"
done

failed=""
for t in $targets; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts/$t"
  set -- "$limit" -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t/"
  [ -f "fuzz/$t.dict" ] && set -- "$@" -dict="fuzz/$t.dict"
  # Past the reader's longest line (4 KiB), which libFuzzer's default length would never reach.
  [ "$t" = recording ] && set -- "$@" -max_len=9000
  # The settings' load says on standard error what it cannot use: every input.
  [ "$t" = settings ] && set -- "$@" -close_fd_mask=2
  echo "== fuzz_$t $limit"
  "build-fuzz/fuzz/fuzz_$t" "$@" "build-fuzz/corpus/$t" "fuzz/corpus/$t" || failed="$failed $t"
done
if [ -n "$failed" ]; then
  echo "findings in:$failed (inputs in build-fuzz/artifacts/)"
  exit 1
fi
