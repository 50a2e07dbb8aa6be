#!/bin/sh
# Sets the machine up, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs the whole test suite.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_SANITIZE=address,undefined -DZORVAN_BUILD_BENCH=OFF
cmake --build build/asan
ctest --test-dir build/asan --output-on-failure --timeout 600 -j "$jobs"
