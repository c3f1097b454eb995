#!/bin/sh
# Installs every package the project needs on a Debian 12 machine: those of
# scripts/packages.txt, one a line. One of them is of the i386 architecture (wine32:i386, Wine's
# 32-bit half, which runs the tests of the 32-bit Windows build), so that architecture is added
# to dpkg first when it is not there yet. Runs apt as it is when root (CI, a container), through
# sudo otherwise (a desktop).
#
# Usage: scripts/install-packages.sh [--quiet]    (--quiet: apt's progress is not shown)
set -eu

packages=$(dirname "$0")/packages.txt
quiet=""
if [ "${1:-}" = "--quiet" ]; then
  quiet="-qq"
fi
if [ "$(id -u)" -eq 0 ]; then
  as_root=""
else
  as_root="sudo"
fi

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $as_root dpkg --add-architecture i386
fi
$as_root apt-get update $quiet
# shellcheck disable=SC2046  # one word per package
if [ -n "$quiet" ]; then
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(cat "$packages") >/dev/null
else
  $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y $(cat "$packages")
fi
