#!/bin/sh
# Tries the refusal while Tarvelonica runs, under Wine, with a stand-in for it: a program that
# only runs (build-windows/tests/support/tarvelonica_stand_in.exe), copied as Tarvelonica.exe
# into an installation as an older release left it and started from there.
#
#   1. quenipor-cli.exe migrate refuses with exit code 1 and the box "Tarvelonica in
#      esecuzione" on standard error; check names it as blocking.
#   2. Quenipor.exe, started on a virtual display (Xvfb) and driven with xdotool, shows the box
#      "Tarvelonica in esecuzione" instead of the dialog and ends with exit code 0.
#   3. The stand-in is ended; Quenipor.exe now opens its dialog; the stand-in is started again
#      and "Converti" (with a backup folder typed in) shows the same box.
#   4. After every step the installation is byte for byte as it was and the backup folder
#      empty. Once the stand-in is ended, check no longer names it.
#
# Usage: scripts/try-running-tarvelonica-under-wine.sh [WORK_FOLDER]
#        (default build-windows/tarvelonica-running)
# Builds nothing: needs the Linux build in build/ (quenipor-demo, quenipor-cli) and the Windows
# build in build-windows/, and wine, xvfb-run (xvfb), xdotool and import (imagemagick).
# Exit code 0 when every check passed. The work folder is wiped and made again.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=wine-common.sh
. "$root/scripts/wine-common.sh"

unchanged() {
  snapshot "$work/inst" >"$work/tree-now"
  cmp -s "$work/tree-before" "$work/tree-now" ||
    fail "$1: the installation changed (diff $work/tree-before $work/tree-now)"
  [ -z "$(ls -A "$work/backup")" ] || fail "$1: something was written in the backup folder"
  echo "ok: $1: the installation is as it was"
}

# --- On the virtual display ---------------------------------------------------------------
if [ "${1:-}" = "--on-display" ]; then
  work=$2
  cli_exe=$3
  check() { wine "$cli_exe" check "$(windows_path "$work/inst")" >"$work/check.out" 2>&1 || true; }
  # Starts the stand-in from the installation and waits until the installation shows it held.
  start_stand_in() {
    wine "$work/inst/Tarvelonica.exe" 600 >/dev/null 2>&1 &
    stand_in_pid=$!
    i=0
    until check && grep -q "ERRORE: Tarvelonica in esecuzione" "$work/check.out"; do
      i=$((i + 1))
      [ $i -le 60 ] || fail "check does not see the stand-in running (see $work/check.out)"
      sleep 1
    done
    echo "ok: check names the running Tarvelonica as blocking"
  }
  stop_stand_in() {
    # Under Wine the Windows process is the one started here.
    kill "$stand_in_pid" 2>/dev/null || true
    wait "$stand_in_pid" 2>/dev/null || true
    i=0
    until check && grep -q "Tarvelonica non in esecuzione" "$work/check.out"; do
      i=$((i + 1))
      [ $i -le 60 ] || fail "the stand-in did not end (see $work/check.out)"
      sleep 1
    done
    echo "ok: the stand-in ended, check no longer names it"
  }

  desktop_prefix

  start_stand_in
  unchanged "check"

  # 1. migrate refuses.
  status=0
  wine "$cli_exe" migrate "$(windows_path "$work/inst")" --backup "$(windows_path "$work/backup")" \
    >"$work/migrate.out" 2>"$work/migrate.err" || status=$?
  [ "$status" -eq 1 ] || fail "migrate: exit code $status, not 1 (see $work/migrate.err)"
  grep -q "Tarvelonica in esecuzione: Tarvelonica .* aperto su questo PC o su un altro PC" \
    "$work/migrate.err" || fail "migrate: no refusal box (see $work/migrate.err)"
  grep -q "migrazione rifiutata" "$work/migrate.err" || fail "migrate: no refusal (see $work/migrate.err)"
  echo "ok: migrate refused with exit code 1: $(head -n 1 "$work/migrate.err" | cut -c1-100)..."
  unchanged "migrate"

  # 2. The dialog refuses at start-up.
  wine "$work/inst/Quenipor.exe" & pid=$!
  wait_window "Tarvelonica in esecuzione"
  no_window "Convertitore Tarvelonica"
  shot avvio-rifiutato
  xdotool key Return
  wait_exit "$pid" "start while Tarvelonica runs"
  unchanged "the refused start"

  # 3. Closed, the dialog opens; started again, "Converti" refuses.
  stop_stand_in
  wine "$work/inst/Quenipor.exe" & pid=$!
  wait_window "Convertitore Tarvelonica"
  shot dialogo
  start_stand_in
  window=$(xdotool search --name '^Convertitore Tarvelonica$' | head -n 1)
  xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
  # Focus on "Converti": Shift+Tab back to the field, type the backup folder, Tab, Enter.
  xdotool key shift+Tab
  xdotool type --delay 20 "$(windows_path "$work/backup")"
  shot cartella-digitata
  xdotool key Tab Return
  wait_window "Tarvelonica in esecuzione"
  shot converti-rifiutato
  xdotool key Return
  sleep 1
  no_window "Tarvelonica in esecuzione"
  [ ! -f "$work/inst/Versione1.1.0.ver" ] || fail "Converti: the run went on"
  unchanged "Converti"
  echo "ok: Converti refused while Tarvelonica runs"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  stop_stand_in
  unchanged "the end"
  wineserver -k || true
  exit 0
fi

# --- Preparation ----------------------------------------------------------------------------
work=${1:-$root/build-windows/tarvelonica-running}
demo=$root/build/tools/quenipor-demo
cli=$root/build/src/cli/quenipor-cli
cli_exe=$root/build-windows/src/cli/quenipor-cli.exe
dialog_exe=$root/build-windows/src/shell/Quenipor.exe
stand_in=$root/build-windows/tests/support/tarvelonica_stand_in.exe
need_files "build both trees first (README.md)" "$demo" "$cli" "$cli_exe" "$dialog_exe" "$stand_in"
need_tools "wine64 xvfb xdotool imagemagick" wine wineserver xvfb-run xdotool import cmp sha256sum

fresh_work

# An installation as an older release left it, with the stand-in as its Tarvelonica.exe and
# the dialog copied beside it.
old_installation
rm -rf "$work/demo/Tarvelonica/Debug"
cp -a "$work/demo/Tarvelonica" "$work/inst"
cp "$stand_in" "$work/inst/Tarvelonica.exe"
cp "$dialog_exe" "$work/inst/Quenipor.exe"
mkdir "$work/backup"
snapshot "$work/inst" >"$work/tree-before"

on_display "$work/wine-prefix" "$work" "$cli_exe"
echo "Screenshots: $work/*.png"
