#!/bin/sh
# Tries Quenipor.exe under Wine on a virtual display (Xvfb) with a run that takes its time, as
# on a slow PC: an installation whose attachments folder holds a large file (the backup has to
# compress it), the program held to one processor. While the run is under way the script clicks
# "Chiudi", the close box and presses Alt+F4, and takes a screenshot; the window must still be
# there, painted, with the phase's status in red and the progress bar in view. After the run
# the status must be green and the window still open (nothing clicked during the run acted
# afterwards); Enter on "Chiudi" then ends the program with exit code 0.
#
# Screenshots: WORK_FOLDER/corsa-lunga-1-durante.png and corsa-lunga-2-dopo.png.
#
# Usage: scripts/try-long-run-under-wine.sh [WORK_FOLDER] [MEGABYTES]
#        (default build-windows/dialog-e2e and 400 MB of attachment)
# Needs the Windows build in build-windows/ and wine, xvfb-run (xvfb), xdotool, import and
# convert (imagemagick), taskset (util-linux). Only WORK_FOLDER/corsa-lunga/ and the two
# screenshots are made anew; the rest of the folder is left as it is.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=wine-common.sh
. "$root/scripts/wine-common.sh"

# --- On the virtual display ---------------------------------------------------------------
if [ "${1:-}" = "--on-display" ]; then
  work=$2
  installation=$work/corsa-lunga/Tarvelonica
  backup=$work/corsa-lunga/backup
  desktop_prefix

  # One processor, as a modest PC has for the program: the first of those this script may use,
  # so that `taskset -c 4-7 scripts/try-long-run-under-wine.sh` keeps the run off 0-3 as well.
  cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[-,].*//')
  taskset -c "$cpu" wine "$installation/Quenipor.exe" & pid=$!
  wait_window "Convertitore Tarvelonica"
  window=$(xdotool search --name '^Convertitore Tarvelonica$' | head -n 1)
  # On a busy processor Wine names the window a moment before it shows it and gives it the
  # keyboard focus; keys sent meanwhile are lost.
  i=0
  until [ "$(xdotool getwindowfocus 2>/dev/null)" = "$window" ]; do
    i=$((i + 1))
    [ $i -le 600 ] || fail "the window got no keyboard focus in 60 s"
    sleep 0.1
  done
  eval "$(xdotool getwindowgeometry --shell "$window")"
  frame=$(((WIDTH - 332) / 2))
  caption=$((HEIGHT - 274 - frame))
  # Converti, Chiudi, then the field: type the backup folder, Tab back to Converti, Enter.
  xdotool key Tab Tab
  xdotool type --delay 10 "$(windows_path "$backup")"
  xdotool key Tab Return

  # The run is under way once the status line turns red.
  shot=$work/corsa-lunga-1-durante.png
  i=0
  while :; do
    import -window root "$shot"
    [ "$(count_colour "$shot" '#FF0000')" -gt 20 ] && break
    i=$((i + 1))
    [ $i -le 100 ] || fail "the status line did not turn red"
    sleep 0.2
  done
  # What a user might do meanwhile: "Chiudi" (client 147..237 x 239..270), the close box at
  # the caption's right end, Alt+F4.
  xdotool mousemove --window "$window" $((frame + 192)) $((caption + 255)) click 1
  xdotool mousemove --window "$window" $((WIDTH - frame - 10)) $((caption / 2)) click 1
  xdotool key alt+F4
  sleep 2
  import -window root "$shot"
  [ -f "$installation/Versione1.1.0.ver" ] &&
    fail "the run ended before the screenshot: give a larger attachment (second argument)"
  has_window "Convertitore Tarvelonica" || fail "the window went during the run"
  red=$(count_colour "$shot" '#FF0000')
  [ "$red" -gt 20 ] || fail "no red status line during the run ($red pixels)"
  echo "ok: during the run the window is there, status in red ($red pixels): $shot"

  i=0
  until [ -f "$installation/Versione1.1.0.ver" ]; do
    i=$((i + 1))
    [ $i -le 3000 ] || fail "the run did not end within 300 s"
    sleep 0.1
  done
  sleep 2  # the run's end reaches the window; anything kept from the run would act now
  shot=$work/corsa-lunga-2-dopo.png
  import -window root "$shot"
  has_window "Convertitore Tarvelonica" || fail "a click made during the run closed the window afterwards"
  green=$(count_colour "$shot" '#008000')
  [ "$green" -gt 20 ] || fail "no green status line after the run ($green pixels)"
  echo "ok: after the run the window is still open, status in green ($green pixels): $shot"

  # The focus went on to "Chiudi": Enter ends the program.
  xdotool key Return
  status=0
  wait "$pid" || status=$?
  [ "$status" -eq 0 ] || fail "exit code $status, not 0"
  echo "ok: Chiudi ended the program with exit code 0"
  wineserver -w
  exit 0
fi

# --- Preparation and the display run -------------------------------------------------------
work=${1:-$root/build-windows/dialog-e2e}
megabytes=${2:-400}
exe=$root/build-windows/src/shell/Quenipor.exe
need_files "build the Windows target first (README.md)" "$exe"
need_tools "wine64 xvfb xdotool imagemagick" \
  wine wineserver xvfb-run xdotool import convert taskset base64

mkdir -p "$work"
work=$(cd "$work" && pwd)
rm -rf "$work/corsa-lunga" "$work"/corsa-lunga-*.png
installation=$work/corsa-lunga/Tarvelonica
mkdir -p "$installation/Tabelle" "$installation/AllegatiObbligatori" "$installation/Presets" \
  "$work/corsa-lunga/backup"
: >"$installation/Tarvelonica.exe"
cp "$exe" "$installation/"
# Text that compresses, but slowly: the backup's deflate does real work on it.
head -c "$((megabytes * 3 / 4))M" /dev/urandom | base64 >"$installation/AllegatiObbligatori/Scansioni.txt"

on_display "$work/corsa-lunga/wine-prefix" "$work"
echo "Screenshots: $work/corsa-lunga-*.png"
