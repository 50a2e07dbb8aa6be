#!/bin/sh
# Measures what the test command runs of the libraries: clang source-based
# coverage (-fprofile-instr-generate -fcoverage-mapping), every CTest entry but
# the fuzzers, then
#   - the line and function coverage of each shared library, and
#   - every exported C function whose body never ran on a live object.
# Most exports are one line that hands a lambda to the shared call pattern;
# that line counts as covered as soon as the export is entered, even with a
# bad handle that never reaches the lambda. The list below therefore names an
# export when it was never entered, or when a lambda written inside it never
# ran.
#   scripts/coverage.sh [build-dir [jobs]]
# Not part of the test command: a full build and the whole test run.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build/coverage}
jobs=${2:-4}
flags="-fprofile-instr-generate -fcoverage-mapping"

cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVAN_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$jobs"

profiles=$(realpath "$build")/profiles
rm -rf "$profiles"
mkdir -p "$profiles"
# %8m: each binary merges into a pool of eight files as its processes end, so
# thousands of short processes leave a few files, not thousands.
status=0
LLVM_PROFILE_FILE="$profiles/%8m.profraw" \
  ctest --test-dir "$build" --timeout 600 -j "$((jobs + 1))" -LE fuzz \
  >"$build/coverage-ctest.log" 2>&1 || status=$?
tail -n 3 "$build/coverage-ctest.log"
grep -A200 'The following tests FAILED' "$build/coverage-ctest.log" || :

llvm-profdata merge -sparse -o "$build/coverage.profdata" "$profiles"/*.profraw
libraries=$(find "$build" -maxdepth 2 -name 'libzorvan-*.so*' -type f | sort)
first=$(echo "$libraries" | head -n 1)
objects=$(echo "$libraries" | tail -n +2 | sed 's/^/-object=/')
# shellcheck disable=SC2086 # one word per library
llvm-cov report -instr-profile="$build/coverage.profdata" "$first" $objects \
  -ignore-filename-regex='(/usr/|/tests/|/build)' | tail -n 1
# shellcheck disable=SC2086
llvm-cov export -format=text -skip-expansions -instr-profile="$build/coverage.profdata" \
  "$first" $objects >"$build/coverage.json"
/usr/bin/python3 scripts/coverage_exports.py "$build/coverage.json" $libraries
exit "$status"
