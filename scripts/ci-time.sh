#!/bin/sh
# Measures the test command as a new submitting machine would run it: a fresh
# clone of the committed HEAD, the compiler cache off, pinned to two cores.
# Prints each stage's wall and CPU time (see scripts/stage.sh).
#   scripts/ci-time.sh [cores [ninja-log-dir]]
# cores is a taskset list (default 0,1); each build's .ninja_log, which holds
# the time of every compilation and link, is copied to ninja-log-dir if given.
# The Debian packages are assumed installed; the set-up stage only checks them.
set -eu
cd "$(dirname "$0")/.."
cores=${1:-0,1}
logs=${2:-}
clone=$(mktemp -d "${TMPDIR:-/tmp}/zorvan-ci-time.XXXXXX")
trap 'rm -rf "$clone"' EXIT
trap 'exit 130' INT TERM
git clone --quiet --no-hardlinks . "$clone"
echo "measuring $(git -C "$clone" log -1 --format='%h %s') on cores $cores"
status=0
(cd "$clone" && CCACHE_DISABLE=1 taskset -c "$cores" scripts/test.sh) || status=$?
if [ -n "$logs" ]; then
  mkdir -p "$logs"
  for build in "$clone"/build/*/; do
    [ -f "$build/.ninja_log" ] && cp "$build/.ninja_log" "$logs/$(basename "$build").ninja_log"
  done
fi
exit "$status"
