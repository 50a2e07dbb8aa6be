#!/bin/sh
# Sets the machine up, builds the libraries and the examples in release mode,
# then runs the example: one measurement with a demo oscilloscope. Only what
# the libraries need is installed and built; the test command adds the rest.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
# A build tree that exists reconfigures itself when a build file changes.
[ -f build/release/build.ninja ] ||
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DZORVAN_BUILD_TESTS=OFF -DZORVAN_BUILD_BENCH=OFF
cmake --build build/release --target demo_measurement zorvan_info
build/release/examples/demo_measurement
