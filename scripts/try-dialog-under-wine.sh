#!/bin/sh
# Tries Quenipor.exe the way a user meets it, under Wine on a virtual display (Xvfb), and
# checks that it migrates an archive exactly as the Linux build does; so does quenipor-cli.exe
# of each Windows build. The dialog tried is the 32-bit one users get (build-windows-x86/)
# when it is built, else the 64-bit one (build-windows/).
#
#   1. Makes an installation as an older release left it (the demo archive of
#      build/tools/quenipor-demo, put back from its backup by quenipor-cli restore) and two
#      copies of it: one migrated on Linux (quenipor-cli migrate, the dialog's own pipeline),
#      one for Windows with Quenipor.exe copied alone into it.
#   2. On the virtual display, drives Quenipor.exe with the keyboard (xdotool): started outside
#      an installation it shows "Percorso errato"; in the installation it shows the dialog;
#      "Converti" with an empty field shows "Directory inesistente"; the browse button opens the
#      folder picker; typing the backup folder and pressing "Converti" runs the migration to
#      "Conversione terminata." (green); "Chiudi" ends it; a second start shows "Conversione
#      già effettuata". Every start must end with exit code 0. A screenshot of each step is left
#      in the work folder (NN-*.png).
#   3. Compares the two migrated installations file by file, byte for byte, and the two backup
#      archives entry by entry (name, size, CRC) and by comment. A table file whose bytes differ
#      only in the order of its records (the two collations order some names apart) is reported
#      as such, with the records compared as sets; any other difference fails.
#   4. Migrates more copies of the installation with quenipor-cli.exe migrate under Wine, one
#      for each Windows build there is (32-bit, 64-bit), and compares each with Linux's the same
#      way.
#
# Usage: scripts/try-dialog-under-wine.sh [WORK_FOLDER]     (default build-windows/dialog-e2e)
# Needs the Linux build in build/ and a Windows build in build-windows-x86/ or build-windows/
# (see README.md), and wine, xvfb-run (xvfb), xdotool, import (imagemagick) and unzip. Exit code
# 0 when every check passed. The work folder is wiped and made again.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=wine-common.sh
. "$root/scripts/wine-common.sh"

# --- On the virtual display ---------------------------------------------------------------
if [ "${1:-}" = "--on-display" ]; then
  work=$2
  exe_name=Quenipor.exe

  desktop_prefix

  # Outside an installation: the refusal box, then the end.
  wine "$work/elsewhere/$exe_name" & pid=$!
  wait_window "Percorso errato"
  no_window "Convertitore Tarvelonica"
  shot percorso-errato
  xdotool key Return
  wait_exit "$pid" "start outside an installation"
  [ "$(ls "$work/elsewhere")" = "$exe_name" ] || fail "the refused start left files behind"

  # In the installation: the dialog.
  wine "$work/windows/$exe_name" & pid=$!
  wait_window "Convertitore Tarvelonica"
  shot dialogo
  # Focus on "Converti", the field empty: Enter presses it.
  xdotool key Return
  wait_window "Directory inesistente"
  shot directory-inesistente
  xdotool key Return
  sleep 1
  no_window "Directory inesistente"

  # The browse button, at the right end inside the field (client 112+210, 163+10..31, inside
  # the field's 2-pixel edge), opens the folder picker; Esc closes it unchanged.
  window=$(xdotool search --name '^Convertitore Tarvelonica$' | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$window")"
  frame=$(((WIDTH - 332) / 2))
  caption=$((HEIGHT - 274 - frame))
  xdotool mousemove --window "$window" $((frame + 112 + 210 - 12)) $((caption + 163 + 20)) click 1
  wait_window "Percorso backup"
  shot selettore-cartella
  xdotool key Escape
  sleep 1
  no_window "Percorso backup"

  # The focus came back to the field: type the backup folder, then Tab to "Converti", Enter.
  xdotool type --delay 20 "$(windows_path "$work/windows-backup")"
  shot cartella-digitata
  xdotool key Tab Return
  i=0
  until [ -f "$work/windows/Versione1.1.0.ver" ]; do
    i=$((i + 1))
    [ $i -le 1200 ] || fail "the run did not end within 120 s"
    sleep 0.1
  done
  shot conversione-terminata
  for box in "Errore conversione" "Quenipor" "Directory inesistente"; do no_window "$box"; done
  green=$(count_colour "$work/$(printf %02d "$shots")-conversione-terminata.png" '#008000')
  [ "$green" -gt 20 ] || fail "no green status line on the screen ($green pixels)"
  echo "ok: the run ended with a green status line ($green pixels)"
  # "Converti" is disabled and the focus went on to "Chiudi": Enter ends the program.
  xdotool key Return
  wait_exit "$pid" "migration through the dialog"

  # A second start in the migrated installation: refused.
  wine "$work/windows/$exe_name" & pid=$!
  wait_window "Conversione già effettuata"
  no_window "Convertitore Tarvelonica"
  shot conversione-gia-effettuata
  xdotool key Return
  wait_exit "$pid" "second start"

  wineserver -w
  exit 0
fi

# --- Preparation, the display run, the comparison ------------------------------------------
work=${1:-$root/build-windows/dialog-e2e}
demo=$root/build/tools/quenipor-demo
cli=$root/build/src/cli/quenipor-cli
# The dialog users get: the 32-bit one when it is built, else the 64-bit one.
exe=$root/build-windows-x86/src/shell/Quenipor.exe
exe_label="32-bit Quenipor.exe"
if [ ! -f "$exe" ]; then
  exe=$root/build-windows/src/shell/Quenipor.exe
  exe_label="64-bit Quenipor.exe"
fi
need_files "build both targets first (README.md)" "$demo" "$cli" "$exe"
need_tools "wine64 xvfb xdotool imagemagick unzip" \
  wine wineserver xvfb-run xdotool import convert unzip cmp

fresh_work
old_installation
cp -a "$work/demo/Tarvelonica" "$work/linux"
cp -a "$work/demo/Tarvelonica" "$work/windows"
mkdir "$work/linux-backup" "$work/windows-backup" "$work/elsewhere"
cp "$exe" "$work/windows/"
cp "$exe" "$work/elsewhere/"

"$cli" migrate "$work/linux" --backup "$work/linux-backup" >"$work/linux.log" 2>&1 ||
  fail "the Linux migration failed (see $work/linux.log)"
echo "ok: migrated on Linux"

on_display "$work/wine-prefix" "$work"

# The installation migrated in DIR (backup in DIR-backup) against the Linux one: file by file,
# then the two backups entry by entry and by comment. LABEL names it in the messages.
# "name size crc" of every entry, from the listing of unzip -v.
entries() {
  unzip -v "$1" | awk 'NF >= 8 && $7 ~ /^[0-9a-f]+$/ && length($7) == 8 {
    name = $8; for (i = 9; i <= NF; i++) name = name " " $i; print name, $1, $7 }' | LC_ALL=C sort
}
compare_with_linux() {
  dir=$1
  label=$2
  name=$(basename "$dir")
  (cd "$work/linux" && find . -type f | LC_ALL=C sort) >"$work/linux.files"
  (cd "$dir" && find . -type f | LC_ALL=C sort) >"$work/$name.files"
  diff -u "$work/linux.files" "$work/$name.files" >"$work/$name-files.diff" ||
    fail "$label: the migration left other files than on Linux (see $work/$name-files.diff)"
  same=0
  reordered=""
  while read -r file; do
    if cmp -s "$work/linux/$file" "$dir/$file"; then
      same=$((same + 1))
      continue
    fi
    case "$file" in
      *.dat | *.tpa | *.tpm) ;;
      # The run's summary names its own date, time and folders; it must only tell of success.
      ./Debug/RiepilogoConversione.log)
        grep -q "Conversione terminata." "$dir/$file" ||
          fail "$label: $file does not report a completed run"
        continue ;;
      *) fail "$label: $file differs" ;;
    esac
    "$cli" export "$work/linux/$file" -o "$work/a.csv" && "$cli" export "$dir/$file" -o "$work/b.csv" ||
      fail "$label: $file differs and cannot be read back"
    if [ "$(LC_ALL=C sort "$work/a.csv" | md5sum)" != "$(LC_ALL=C sort "$work/b.csv" | md5sum)" ]; then
      fail "$label: $file holds different records"
    fi
    reordered="$reordered $file"
  done <"$work/linux.files"
  echo "ok: $label: $same files identical byte for byte to Linux's"
  [ -z "$reordered" ] || echo "note: $label: same records in another order (collation):$reordered"

  entries "$work/linux-backup/TarvelonicaBackup1.1.0.qbz" >"$work/linux.zip.txt"
  entries "$dir-backup/TarvelonicaBackup1.1.0.qbz" >"$work/$name.zip.txt"
  [ -s "$work/linux.zip.txt" ] || fail "no entries read from the Linux backup"
  diff -u "$work/linux.zip.txt" "$work/$name.zip.txt" >"$work/$name-zip.diff" ||
    fail "$label: the backup holds other entries than Linux's (see $work/$name-zip.diff)"
  comment_linux=$(unzip -z "$work/linux-backup/TarvelonicaBackup1.1.0.qbz" | tail -n 1)
  comment_other=$(unzip -z "$dir-backup/TarvelonicaBackup1.1.0.qbz" | tail -n 1)
  [ "$comment_linux" = "Quenipor_1.0.1" ] && [ "$comment_other" = "$comment_linux" ] ||
    fail "$label: backup comments: '$comment_linux' and '$comment_other'"
  echo "ok: $label: the backup holds the same $(wc -l <"$work/linux.zip.txt") entries, comment $comment_other"
}

rm "$work/windows/Quenipor.exe"
compare_with_linux "$work/windows" "the dialog ($exe_label)"

# quenipor-cli.exe of each Windows build there is migrates a copy of the same installation.
for build in build-windows-x86 build-windows; do
  exe_cli=$root/$build/src/cli/quenipor-cli.exe
  [ -f "$exe_cli" ] || continue
  dir=$work/cli-$build
  cp -a "$work/demo/Tarvelonica" "$dir"
  mkdir "$dir-backup"
  WINEPREFIX=$work/wine-prefix WINEDEBUG=-all \
    wine "$exe_cli" migrate "$(windows_path "$dir")" --backup "$(windows_path "$dir-backup")" \
    >"$dir.log" 2>&1 || fail "quenipor-cli.exe of $build: the migration failed (see $dir.log)"
  compare_with_linux "$dir" "quenipor-cli.exe of $build"
done
echo "Screenshots: $work/*.png"
