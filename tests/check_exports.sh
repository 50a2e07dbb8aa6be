#!/bin/sh
# Usage: check_exports.sh <shared library> <prefix>
# Fails when the library defines a dynamic symbol outside its C prefix.
set -eu
library=$1
prefix=$2
symbols=$(nm -D --defined-only "$library" | awk '{print $NF}')
[ -n "$symbols" ] || { echo "$library exports nothing"; exit 1; }
stray=$(printf '%s\n' "$symbols" | grep -v "^$prefix" || true)
if [ -n "$stray" ]; then
  echo "$library exports symbols outside $prefix:"
  printf '%s\n' "$stray"
  exit 1
fi
echo "$(printf '%s\n' "$symbols" | wc -l) symbols, all $prefix*"
