#!/bin/sh
# Usage: check_install.sh <build dir> <source dir> <C compiler> <C++ compiler> [<sanitizers>]
# Installs the build into a temporary prefix and uses the libraries from there
# alone, as a program outside this tree would: the example built with
# pkg-config and a plain compiler call and with find_package, every public
# header in one C11 and one C++ translation unit, the README's walk-through,
# the export check on the installed files. Exits 77 (skipped) when no network namespace can be made
# to run the programs in (see run_isolated.sh).
set -eu
build=$1
source=$2
cc=$3
cxx=$4
sanitize=${5:-}
# The installed libraries carry the sanitizer runtime of this build, so the
# programs using them are built with it as well.
flags=
[ -z "$sanitize" ] || flags="-fsanitize=$sanitize"
# clang links the C++ part of the sanitizer runtime, which the C++ libraries
# need, only into C++ programs unless asked (and that part needs libstdc++).
if [ -n "$sanitize" ] && "$cc" --version | grep -q clang; then
  flags="$flags -fsanitize-link-c++-runtime -lstdc++"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the shared libraries, their headers and the package files.
stray=$(cd "$prefix" && { find . -type f -o -type l | grep -Ev \
  '^\./(include/zorvan/[a-z]+\.h|lib[^/]*/(libzorvan-[a-z]+\.so(\.[0-9]+)*|pkgconfig/zorvan-[a-z]+\.pc|cmake/zorvan/zorvan-[a-z-]+\.cmake))$' || true; })
if [ -n "$stray" ]; then
  echo "installed beyond the libraries, headers and package files:"
  echo "$stray"
  exit 1
fi

pc=$(find "$prefix" -name zorvan-hw.pc)
libdir=$(dirname "$(dirname "$pc")")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# Nothing tells the linker where the prefix is but the package files: the
# libraries find the libraries they need beside themselves.
unset LD_LIBRARY_PATH
libraries="zorvan-core zorvan-m zorvan-nw zorvan-usb zorvan-hw"
cp "$source/examples/zorvan_info.c" "$work/"

# Each library exports its own prefix and nothing else.
for library in "$libdir"/libzorvan-*.so.*; do
  case $library in *.so.*.*) continue ;; esac
  name=$(basename "$library" | sed 's/^libzorvan-\([a-z]*\)\.so.*/\1/')
  "$source/tests/check_exports.sh" "$library" "zorvan_${name}_" >/dev/null
done

# pkg-config and a plain compiler call.
# shellcheck disable=SC2046,SC2086
"$cc" $flags -o "$work/info_pc" "$work/zorvan_info.c" $(pkg-config --cflags --libs $libraries)

# Each library alone, as a program that uses only that one links it: what it
# needs of the others comes along without naming them.
linked_only=""
for name in core m nw usb hw tp; do
  if [ "$name" = tp ]; then call="zorvan_tp_init(); zorvan_tp_fini(); return 0;"
  else call="return zorvan_${name}_get_version() == 0;"; fi
  printf '#include <zorvan/%s.h>\nint main(void) { %s }\n' "$name" "$call" >"$work/only_$name.c"
  # shellcheck disable=SC2046,SC2086
  "$cc" $flags -o "$work/only_${name}_pc" "$work/only_$name.c" $(pkg-config --cflags --libs zorvan-$name)
  linked_only="$linked_only only_${name}_pc consumer/build/only_${name}_cmake"
done

# A tiny CMake project finding the package.
mkdir "$work/consumer"
{
  cat <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(zorvan 1 CONFIG REQUIRED)
add_executable(info_cmake ../zorvan_info.c)
target_link_libraries(info_cmake PRIVATE zorvan::core zorvan::m zorvan::nw zorvan::usb zorvan::hw)
CMAKE
  for name in core m nw usb hw tp; do
    echo "add_executable(only_${name}_cmake ../only_$name.c)"
    echo "target_link_libraries(only_${name}_cmake PRIVATE zorvan::$name)"
  done
} >"$work/consumer/CMakeLists.txt"
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/consumer/build" >/dev/null

# Every public header together, strictly, in C11 and as C++; the program
# links libzorvan-hw alone.
{
  for header in "$prefix"/include/zorvan/*.h; do
    echo "#include <zorvan/$(basename "$header")>"
  done
  cat <<'C'
#include <stdio.h>
int main(void) {
  const zorvan_version* v = zorvan_hw_get_version();
  printf("libzorvan-hw %u.%u.%u\n", ZORVAN_VERSION_MAJOR(v->version),
         ZORVAN_VERSION_MINOR(v->version), ZORVAN_VERSION_RELEASE(v->version));
  return v->version == 0;
}
C
} >"$work/all_headers.c"
strict="-Wall -Wextra -Werror -pedantic"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 $strict $flags -o "$work/headers_c" "$work/all_headers.c" $(pkg-config --cflags --libs zorvan-hw)
# shellcheck disable=SC2046,SC2086
"$cxx" -x c++ $strict $flags -o "$work/headers_cxx" "$work/all_headers.c" -x none $(pkg-config --cflags --libs zorvan-hw)

# The README's walk-through as a reader copies it: strict C11, and it runs
# as written on a machine without instruments.
awk '/^```c$/ { body = 1; next } /^```$/ { if (body) exit } body' "$source/README.md" >"$work/walk_through.c"
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 $strict $flags -o "$work/walk_through" "$work/walk_through.c" $(pkg-config --cflags --libs zorvan-hw)

# The programs themselves name no folder to load from; they run as a user
# of a private prefix runs them.
export LD_LIBRARY_PATH="$libdir"
programs="info_pc consumer/build/info_cmake headers_c headers_cxx walk_through"

# Every zorvan library a program loads comes from the prefix.
for program in $programs $linked_only; do
  outside=$(ldd "$work/$program" | grep libzorvan | grep -v "=> $libdir/" || true)
  if [ -n "$outside" ]; then
    echo "$program loads zorvan libraries from outside $libdir:"
    echo "$outside"
    exit 1
  fi
done

# The example looks for instruments, which may broadcast: it runs in a
# network namespace of its own (or the check is skipped).
# shellcheck disable=SC2016,SC2086
"$source/tests/install/run_isolated.sh" sh -ec '
  work=$1
  shift
  for program in "$@"; do "$work/$program" >/dev/null; done' sh "$work" $programs
echo "installed libraries build and run outside the tree"
