#!/bin/sh
# Sets the machine up and runs the whole test suite:
#   1. every test program, built with AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   2. the programs marked TSAN, built with ThreadSanitizer;
#   3. the libFuzzer targets, built with clang, each for a bounded time.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_SANITIZE=address,undefined -DZORVAN_BUILD_BENCH=OFF
cmake --build build/asan
ctest --test-dir build/asan --output-on-failure --timeout 600 -j "$jobs"

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_SANITIZE=thread -DZORVAN_BUILD_BENCH=OFF
cmake --build build/tsan --target tsan-tests
ctest --test-dir build/tsan --output-on-failure --timeout 600 -j "$jobs" -L tsan \
  --no-tests=ignore

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_SANITIZE=address,undefined -DZORVAN_FUZZ=ON -DZORVAN_BUILD_BENCH=OFF
cmake --build build/fuzz --target fuzzers
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore
