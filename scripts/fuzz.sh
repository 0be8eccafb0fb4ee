#!/bin/sh
# Builds the number-text fuzz target with clang's libFuzzer and runs it for
# a bounded time (default 60 s): scripts/fuzz.sh [seconds]
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh run
command -v clang++ >/dev/null || { echo "clang++ is needed (Debian: clang libclang-rt-14-dev)"; exit 1; }
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DORVALLE_FUZZ=ON -DORVALLE_TESTS=OFF >/dev/null
cmake --build build-fuzz --target fuzz_numbers -j"$(nproc)"
mkdir -p build-fuzz/corpus
printf '23,5' > build-fuzz/corpus/reply
printf ' -5.2e3 ' > build-fuzz/corpus/exponent
build-fuzz/fuzz/fuzz_numbers -max_total_time="${1:-60}" build-fuzz/corpus
