#!/bin/sh
# Sets the machine up and runs the whole test suite:
#   1. every test program, built with AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   2. the programs marked TSAN, built with ThreadSanitizer;
#   3. the libFuzzer targets, built with clang, each for a bounded time.
# Each stage prints one line with its wall time and the CPU time (user+sys)
# of everything it ran, so every log shows where the time went.
set -eu
cd "$(dirname "$0")/.."
. scripts/stage.sh
jobs=$(nproc)

stage set-up scripts/setup.sh

stage configure-asan cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_SANITIZE=address,undefined -DZORVAN_BUILD_BENCH=OFF
stage build-asan cmake --build build/asan
stage test-asan ctest --test-dir build/asan --output-on-failure --timeout 600 -j "$jobs"

stage configure-tsan cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_SANITIZE=thread -DZORVAN_BUILD_BENCH=OFF
stage build-tsan cmake --build build/tsan --target tsan-tests
stage test-tsan ctest --test-dir build/tsan --output-on-failure --timeout 600 -j "$jobs" -L tsan \
  --no-tests=ignore

stage configure-fuzz env CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVAN_SANITIZE=address,undefined -DZORVAN_FUZZ=ON \
  -DZORVAN_BUILD_BENCH=OFF
stage build-fuzz cmake --build build/fuzz --target fuzzers
stage test-fuzz ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore

stage_summary
