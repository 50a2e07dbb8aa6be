#!/bin/sh
# Sets the machine up and runs the whole test suite:
#   1. every test program, built with clang, AddressSanitizer and
#      UndefinedBehaviorSanitizer;
#   2. the programs marked TSAN, built with clang and ThreadSanitizer at the
#      lowest priority beside the first build and its tests;
#   3. the libFuzzer targets, each for a bounded time; the first build has
#      them too, so the libraries are compiled only twice;
#   4. every source and header compiled on its own, syntax only, at the
#      lowest priority beside the tests (scripts/check_sources.py); the
#      sources the first build already compiled alone are not compiled again;
#   5. every translation unit read by GCC's front end as well, syntax only,
#      beside them.
# Each stage prints one line with its wall time and the CPU time (user+sys)
# of everything it ran, so every log shows where the time went.
set -eu
cd "$(dirname "$0")/.."
. scripts/stage.sh
jobs=$(nproc)
# Every configuration fails on a warning in the project's own code.
clang="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZORVAN_WERROR=ON"
# Unity batches: here, where everything is compiled once, all of a target's
# sources in one translation unit, which compiles the shared headers and
# templates once per target (15 % less CPU than batches of 32); 8 by default,
# where a developer's touched file recompiles its whole batch. The longest
# unit then runs alone at the end of a build, but the other build, at the
# lowest priority, takes the idle core.
batch=-DZORVAN_UNITY_BATCH_SIZE=0

stage set-up scripts/setup.sh test

stage configure-asan cmake -S . -B build/asan -G Ninja $clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_SANITIZE=address,undefined -DZORVAN_FUZZ=ON -DZORVAN_BUILD_BENCH=OFF $batch
# clang, too, for ThreadSanitizer: it compiled that build with a quarter less
# CPU than GCC, and its programs ran the tests with a third less.
stage configure-tsan cmake -S . -B build/tsan -G Ninja $clang -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_SANITIZE=thread -DZORVAN_BUILD_BENCH=OFF $batch

# The ThreadSanitizer build runs at a low priority from here on: it takes
# the CPU that the first build leaves idle at its end and that the ASan tests
# leave idle while they wait on timers, peers and child processes, so neither
# of them runs slower for it. Not at the lowest, which the checks below
# have: its tests wait for it, and nothing waits for the checks until the
# end, so it takes the idle CPU before them.
stage_in_background build-tsan build/tsan-build.log \
  nice -n 10 cmake --build build/tsan --target tsan-tests -j "$jobs"
stage build-asan cmake --build build/asan
# A source that uses a name it neither includes nor spells with its
# namespace compiles in the batches above only while another file comes
# before it; a developer's default batches of 8, or none, then fail. Each
# file compiled alone finds it whatever the batches. Syntax only and with
# the test programs' precompiled header (the tests and the instrument and
# network libraries: a standard or Boost header a file forgets is not seen
# here, a project header or namespace is), at the lowest priority: it takes
# the CPU that the tests leave idle while they wait. What the build above
# compiled outside its unity batches (fuzz targets, sources with flags of
# their own, programs of one file) it compiled alone already, with clang and
# every warning, and is not compiled again.
stage configure-sources cmake -S . -B build/sources -G Ninja $clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVAN_UNITY_BUILD=OFF -DZORVAN_FUZZ=ON -DZORVAN_BUILD_BENCH=ON \
  -DZORVAN_CHECK_PCH=ON
stage_in_background check-sources build/check-sources.log \
  nice -n 19 scripts/check_sources.py build/sources --built-alone build/asan --jobs "$jobs"
# GCC warns where clang is silent (an else that a macro's trailing `<<`
# leaves dangling, for one), and a developer's or user's build may well be
# GCC's. Its front end reads every translation unit of a build with one
# unity batch per target, syntax only: whatever it flags within a function
# shows, at a small part of the cost of each file alone (the check above
# has already compiled each file alone). Warnings that only optimisation
# finds are not seen here. At the lowest priority, like the check above.
stage configure-gcc cmake -S . -B build/sources-gcc -G Ninja -DCMAKE_C_COMPILER=gcc \
  -DCMAKE_CXX_COMPILER=g++ -DZORVAN_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZORVAN_BUILD_BENCH=ON $batch
stage_in_background check-gcc build/check-gcc.log \
  nice -n 19 scripts/check_sources.py build/sources-gcc --as-built --jobs "$jobs"
# One test more than cores, here and under ThreadSanitizer: the tests wait
# much of their time.
stage test-asan ctest --test-dir build/asan --output-on-failure --timeout 600 -j "$((jobs + 1))" \
  -LE fuzz
stage_wait build-tsan
stage test-tsan ctest --test-dir build/tsan --output-on-failure --timeout 600 -j "$((jobs + 1))" \
  -L tsan --no-tests=ignore

stage test-fuzz ctest --test-dir build/asan --output-on-failure -j "$jobs" -L fuzz --no-tests=ignore
stage_wait check-sources
stage_wait check-gcc

stage_summary
