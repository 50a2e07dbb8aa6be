#!/bin/sh
# Installs the Debian packages that are missing: those the libraries and the
# examples need (scripts/debian-packages.txt), and with the argument "test"
# also those of the tests and benchmarks (scripts/debian-packages-test.txt).
set -eu
cd "$(dirname "$0")/.."
lists=scripts/debian-packages.txt
[ "${1:-}" = test ] && lists="$lists scripts/debian-packages-test.txt"
packages=$(cat $lists | grep -v '^#')
# One query for all packages: a package dpkg does not know is missing too.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }')
missing=$(printf '%s\n' $packages | grep -vxF -e "$installed" | paste -sd ' ' || true)
if [ -n "$missing" ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "$0: these Debian packages are missing: $missing" >&2
      echo "$0: installing them needs root: run this as root, install sudo, or have" >&2
      echo "$0: root run 'apt-get install $missing' first" >&2
      exit 1
    fi
    sudo=sudo
  fi
  echo "installing: $missing"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi
