#!/bin/sh
# Sets the machine up, builds the libraries, the example and the benchmarks
# in release mode, then runs the example: one measurement with a demo
# oscilloscope.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZORVAN_BUILD_TESTS=OFF
cmake --build build/release
build/release/examples/demo_measurement
