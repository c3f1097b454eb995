# shellcheck shell=sh
# What the scripts that try the Windows builds under Wine share. Sourced, not run:
#
#   set -eu
#   root=$(cd "$(dirname "$0")/.." && pwd)
#   . "$root/scripts/wine-common.sh"
#
# Before sourcing it a script sets `set -e` (the functions stop at the first failed command
# only under it) and root, the repository. Some functions read more variables of the script,
# named below: work (the work folder), demo and cli (build/tools/quenipor-demo and
# build/src/cli/quenipor-cli).
#
# Everywhere:
#   fail MESSAGE                 prints "FAILED: MESSAGE" on standard error, exits with 1
#   windows_path PATH            the path of this machine as Wine's programs name it (Z:\...)
#   need_files HINT FILE...      fails with "FILE is missing: HINT" for the first FILE missing
#   need_tools PACKAGES TOOL...  fails with "TOOL not found (apt-get install PACKAGES)" for the
#                                first TOOL not on PATH
#   fresh_work                   wipes the folder $work, makes it again, makes $work absolute
#   old_installation             $work/demo/Tarvelonica: an installation as an older release
#                                left it, from $demo and $cli (their output in $work/*.log)
#   snapshot DIR [SUBFOLDER]     every file and folder below DIR, a checksum of each file;
#                                DIR/SUBFOLDER left out
#   on_display PREFIX ARG...     runs the script again, as `sh "$0" --on-display ARG...`, on a
#                                virtual display of its own, with the Wine prefix PREFIX and
#                                Wine's messages off; returns its exit code
# On the virtual display (the script's --on-display part):
#   desktop_prefix               boots the prefix, its windows in a Wine desktop
#   has_window TITLE             true when a window of exactly that title exists
#   wait_window TITLE            waits (at most 60 s) for one; fails after
#   no_window TITLE              fails if there is one
#   shot NAME                    a screenshot of the display, $work/NN-NAME.png, NN counting
#                                from 01 in shots
#   count_colour PNG COLOUR      how many pixels of exactly that colour the image has
#   wait_exit PID LABEL          waits for the program PID to end; fails unless its exit code
#                                is 0, else prints "ok: LABEL ended with exit code 0"

# The size of the virtual display and of the Wine desktop on it.
display_size=1024x768

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

need_files() {
  hint=$1
  shift
  for file in "$@"; do
    [ -f "$file" ] || fail "$file is missing: $hint"
  done
}
need_tools() {
  packages=$1
  shift
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool not found (apt-get install $packages)"
  done
}

fresh_work() {
  rm -rf "$work"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
}
# The demo makes an installation and migrates it; its backup puts it back as it was.
# shellcheck disable=SC2154 # demo and cli are the script's
old_installation() {
  "$demo" "$work/demo" >"$work/demo.log" 2>&1 || fail "quenipor-demo (see $work/demo.log)"
  "$cli" restore "$work/demo/Tarvelonica" --yes \
    --backup "$work/demo/Backup/TarvelonicaBackup1.1.0.qbz" >"$work/restore.log" 2>&1 ||
    fail "quenipor-cli restore (see $work/restore.log)"
}
snapshot() {
  (cd "$1" && find . ${2:+-path "./$2" -prune -o} -print | LC_ALL=C sort | while read -r entry; do
    if [ -d "$entry" ]; then echo "D $entry"; else echo "F $entry $(sha256sum <"$entry" | cut -c1-64)"; fi
  done)
}

on_display() {
  prefix=$1
  shift
  WINEPREFIX=$prefix WINEDEBUG=-all \
    xvfb-run -a -s "-screen 0 ${display_size}x24" sh "$0" --on-display "$@"
}

# A Wine desktop draws the windows' frames and captions on a display without a window manager.
# It is chosen when a session starts: hence the wait for the boot's session to end.
desktop_prefix() {
  wine wineboot --init
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$display_size" /f >/dev/null
  wineserver -w
}

has_window() { xdotool search --name "^$1\$" >/dev/null 2>&1; }
wait_window() {
  i=0
  until has_window "$1"; do
    i=$((i + 1))
    [ $i -le 600 ] || fail "no window \"$1\" after 60 s"
    sleep 0.1
  done
}
no_window() {
  if has_window "$1"; then fail "unexpected window \"$1\""; fi
}
shots=0
shot() {
  shots=$((shots + 1))
  sleep 1 # let Wine put its last drawing on the display
  import -window root "$work/$(printf %02d "$shots")-$1.png"
}
count_colour() {
  convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format '%[fx:round(mean*w*h)]' info:
}
wait_exit() {
  status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "$2: exit code $status, not 0"
  echo "ok: $2 ended with exit code 0"
}
