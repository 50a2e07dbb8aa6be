#!/bin/sh
# Installs the Debian packages of scripts/debian-packages.txt that are missing.
set -eu
cd "$(dirname "$0")/.."
packages=$(grep -v '^#' scripts/debian-packages.txt)
# One query for all packages: a package dpkg does not know is missing too.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null |
  awk '$2 == "install" && $3 == "ok" && $4 == "installed" { print $1 }')
missing=""
for package in $packages; do
  printf '%s\n' "$installed" | grep -qxF "$package" || missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi
