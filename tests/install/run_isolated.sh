#!/bin/sh
# Usage: run_isolated.sh <command> [<argument>...]
# Runs the command in a network namespace of its own with the loopback
# interface up, so that nothing it sends leaves this machine. Root makes the
# namespace directly; anyone else makes it inside a user namespace, which
# some machines do not allow. Exits 77 (skipped) when neither works.
set -eu
for unshare in "unshare -n" "unshare -rn"; do
  if $unshare true 2>/dev/null; then
    exec $unshare sh -ec 'ip link set lo up; exec "$@"' sh "$@"
  fi
done
echo "no network namespace for the programs" >&2
exit 77
