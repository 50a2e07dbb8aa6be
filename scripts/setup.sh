#!/bin/sh
# Installs the Debian packages of scripts/debian-packages.txt that are missing.
set -eu
cd "$(dirname "$0")/.."
missing=""
for package in $(grep -v '^#' scripts/debian-packages.txt); do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing="$missing $package"
done
if [ -n "$missing" ]; then
  echo "installing:$missing"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi
