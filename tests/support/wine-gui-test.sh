#!/bin/sh
# Runs a cross-built program that opens windows (a GUI test, or wineboot making the prefix)
# under Wine on a private virtual display (Xvfb), then waits for every Wine process of the
# prefix (WINEPREFIX) to end before the display goes, so that the next GUI run starts a Wine
# session of its own instead of finding one tied to a display that is gone.
#
# Usage: wine-gui-test.sh WINE PROGRAM [ARGUMENTS...]
set -eu
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "wine-gui-test.sh: xvfb-run not found (Debian package xvfb)" >&2
  exit 1
fi
: "${WINEPREFIX:?set WINEPREFIX to the Wine prefix of the GUI tests}"
exec xvfb-run -a -s "-screen 0 1024x768x24" \
  sh -c '"$@"; status=$?; wineserver -w; exit $status' wine-gui-test "$@"
