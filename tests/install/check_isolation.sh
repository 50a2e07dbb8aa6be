#!/bin/sh
# Root on a machine without user namespaces still isolates the programs of
# the install check: run as root of a user namespace whose own user
# namespaces are switched off, run_isolated.sh runs its command in a network
# namespace of its own, with the loopback interface up. Exits 77 (skipped)
# when no user namespace can be made to run the check in.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if ! unshare -r true 2>/dev/null; then
  echo "no user namespace to run the check in"
  exit 77
fi
status=0
unshare -r sh -ec '
  here=$1
  echo 0 >/proc/sys/user/max_user_namespaces
  if unshare -rn true 2>/dev/null; then
    echo "user namespaces are still allowed"
    exit 1
  fi
  outside=$(readlink /proc/self/ns/net)
  "$here/run_isolated.sh" sh -ec "
    [ \"\$(readlink /proc/self/ns/net)\" != \"$outside\" ]
    ip link show lo | grep -q \"[<,]UP[,>]\""' sh "$here" || status=$?
if [ "$status" != 0 ]; then
  echo "the command did not run isolated (status $status)"
  exit 1
fi
echo "isolated as root without user namespaces"
