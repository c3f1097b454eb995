#!/usr/bin/env bash
# Tries a run while another program holds files for moments, as a virus scanner, a backup agent
# or an indexer does, under Wine, with a stand-in for that program
# (build-windows/tests/support/file_holder.exe: opens a random file without sharing it, holds it,
# lets go, picks another).
#
#   1. RUNS times (default 20): a fresh copy of an installation as an older release left it;
#      file_holder.exe holds random files of its data folders (Tabelle, AllegatiObbligatori,
#      Presets) and of the backup folder, the backup's temporary file included, for 50-300 ms
#      each, while `quenipor-cli.exe migrate` runs. Every run must end with exit code 0 and
#      "Conversione terminata.", and leave the installation byte for byte as a run with nothing
#      held leaves it (the log folder Debug aside).
#   2. Once with Tabelle/Clienti.dat held for 20 s from before the run on, once with the backup's
#      temporary file held for 5 s from the moment its writer closes it: the run must end with
#      exit code 1 and a message naming the file, and leave the installation byte for byte as it
#      was (Debug aside).
#   Each run is traced by Wine (relay of CreateFileW, MoveFileExW, DeleteFileW, Sleep and
#   GetLastError): every open, rename or removal of the run that met a hold (a sharing or lock
#   violation) is listed, and one that was not tried again is an unexpected outcome.
#
# Usage: scripts/try-held-files-under-wine.sh [WORK_FOLDER] [RUNS]
#        (defaults build-windows/held-files, 20)
# Builds nothing: needs the Linux build in build/ (quenipor-demo, quenipor-cli) and the Windows
# build in build-windows/ (quenipor-cli.exe, file_holder.exe), and wine. Prints one line per run
# and a summary; exit code 0 only when every run went as expected. The work folder is wiped and
# made again.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source-path=SCRIPTDIR source=wine-common.sh
. "$root/scripts/wine-common.sh"
work=${1:-$root/build-windows/held-files}
runs=${2:-20}
demo=$root/build/tools/quenipor-demo
cli=$root/build/src/cli/quenipor-cli
cli_exe=$root/build-windows/src/cli/quenipor-cli.exe
holder_exe=$root/build-windows/tests/support/file_holder.exe

need_files "build both trees first (README.md)" "$demo" "$cli" "$cli_exe" "$holder_exe"
need_tools wine64 wine wineserver cmp sha256sum

fresh_copy() {
  rm -rf "$work/inst" "$work/backup" "$work/stop"
  cp -a "$work/pristine" "$work/inst"
  mkdir "$work/backup"
}
# Waits (at most 60 s) until a line matching $2 is in the file $1.
wait_line() {
  local i=0
  until grep -q "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 600 ] || return 1
    sleep 0.1
  done
}
# How many holds of the holder's output $1, of files whose name matches $2, overlapped the run
# (from $began to $ended, milliseconds since 1970).
during() {
  tr -d '\r' <"$1" | awk -v b="$began" -v e="$ended" -v re="$2" \
    '$1 == "held" && $2 < e && $2 + $3 > b && $4 ~ re { n++ } END { print n + 0 }'
}
# The run: its messages in $work/migrate.err, and Wine's trace of its opens, renames, removals,
# waits and error codes (the calls that RelayInclude names), which Wine writes to the same
# standard error, in $work/migrate.relay.
migrate() {
  local status=0
  WINEDEBUG=+relay wine "$cli_exe" migrate "$(windows_path "$work/inst")" \
    --backup "$(windows_path "$work/backup")" >"$work/migrate.out" 2>"$work/migrate.all" ||
    status=$?
  grep -a -E '^[0-9a-f]+:(Call|Ret) ' "$work/migrate.all" >"$work/migrate.relay" || true
  # Wine's own lines (of this process and of the Wine services it starts) begin with a thread
  # number; Wine pads the output of its services with blanks.
  tr -d '\000' <"$work/migrate.all" | sed 's/^ *//' | grep -a -v -E '^[0-9a-f]{4}:|^$' \
    >"$work/migrate.err" || true
  echo "$status"
}
# From the trace of the last run: every open, rename or removal that failed with a sharing or
# lock violation, one line per operation: "retried NAME" when a wait followed (then "gave up
# NAME" too when its last try failed all the same), "NOT RETRIED NAME" when the next open,
# rename or removal came (or the run ended) with no wait in between. NAME: the call and the
# file's name. The error code counts only when asked right after the failed call: Windows keeps
# a thread's last error until the next failure.
violations() {
  tr -d '\r' <"$work/migrate.relay" | awk '
    function name(line,   f, call) {
      f = line; sub(/^.*KERNEL32\./, "", f); call = f; sub(/\(.*/, "", call)
      sub(/^[^"]*"/, "", f); sub(/".*/, "", f); gsub(/.*\\/, "", f)
      return call " " f
    }
    function settle(t) {
      if (!(t in pending)) return
      print (retrying[t] == pending[t] ? "gave up " : "NOT RETRIED ") pending[t]
      delete pending[t]; delete retrying[t]
    }
    match($0, /^[0-9a-f]+:/) { tid = substr($0, 1, RLENGTH - 1) }
    /Call KERNEL32\.(CreateFileW|MoveFileExW|DeleteFileW)\(/ {
      settle(tid); last[tid] = name($0); next
    }
    /Ret  KERNEL32\.CreateFileW\(\) retval=ffffffffffffffff/ ||
    /Ret  KERNEL32\.(MoveFileExW|DeleteFileW)\(\) retval=00000000 / { failed[tid] = 1; next }
    /Ret  KERNEL32\.(CreateFileW|MoveFileExW|DeleteFileW)\(/ { delete retrying[tid]; next }
    /Ret  KERNEL32\.GetLastError\(\)/ {
      if (failed[tid] && $0 ~ /retval=0000002[01] /) pending[tid] = last[tid]
      failed[tid] = 0; next
    }
    /Call KERNEL32\.Sleep\(/ && !/Sleep\(00000000\)/ {
      if (tid in pending) {
        if (retrying[tid] != pending[tid]) print "retried " pending[tid]
        retrying[tid] = pending[tid]; delete pending[tid]
      }
    }
    END { for (t in pending) settle(t) }'
}

fresh_work
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all

# An installation of an older release. Every snapshot leaves out its log folder, Debug.
old_installation
rm -rf "$work/demo/Tarvelonica/Debug"
cp -a "$work/demo/Tarvelonica" "$work/pristine"
snapshot "$work/pristine" Debug >"$work/tree-before"

wine wineboot --init >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /f \
  /d 'KERNEL32.CreateFileW;KERNEL32.MoveFileExW;KERNEL32.DeleteFileW;KERNEL32.Sleep;KERNEL32.GetLastError' \
  >/dev/null 2>&1
wineserver -w

# The reference: the same run with nothing held.
fresh_copy
status=$(migrate)
[ "$status" -eq 0 ] || fail "reference run: exit code $status (see $work/migrate.err)"
grep -a -q "Conversione terminata\." "$work/migrate.err" || fail "reference run did not end (see $work/migrate.err)"
snapshot "$work/inst" Debug >"$work/tree-reference"
echo "reference run: exit code 0, $(grep -c '^F' "$work/tree-reference") files"

unexpected=0
total_holds=0
total_tmp=0
total_retried=0
: >"$work/retried-all"
for run in $(seq 1 "$runs"); do
  fresh_copy
  # One holder on the data folders; one on the backup folder alone that takes each new or changed
  # file the moment its writer closes it (--pounce), as an on-access scanner does, so that the
  # backup's temporary file, which the run keeps open nearly until it renames it, is held too.
  wine "$holder_exe" random 50 300 600 "$run" \
    "$(windows_path "$work/inst/Tabelle")" "$(windows_path "$work/inst/AllegatiObbligatori")" \
    "$(windows_path "$work/inst/Presets")" \
    --stop-file "$(windows_path "$work/stop")" >"$work/holder-$run.out" 2>&1 &
  holder=$!
  wine "$holder_exe" random 50 300 600 "$((run + 1000))" "$(windows_path "$work/backup")" \
    --pounce --stop-file "$(windows_path "$work/stop")" >"$work/holder-backup-$run.out" 2>&1 &
  holder_backup=$!
  wait_line "$work/holder-$run.out" '^started' || fail "run $run: file_holder.exe did not start"
  wait_line "$work/holder-backup-$run.out" '^started' || fail "run $run: file_holder.exe did not start"
  began=$(date +%s%3N)
  status=$(migrate)
  ended=$(date +%s%3N)
  touch "$work/stop"
  wait "$holder" "$holder_backup" || true
  holds=$(during "$work/holder-$run.out" .)
  backup_holds=$(during "$work/holder-backup-$run.out" .)
  tmp_holds=$(during "$work/holder-backup-$run.out" '\.tmp$')
  total_holds=$((total_holds + holds + backup_holds))
  total_tmp=$((total_tmp + tmp_holds))
  violations >"$work/violations-$run"
  retried=$(grep -c '^retried ' "$work/violations-$run" || true)
  total_retried=$((total_retried + retried))
  grep '^retried ' "$work/violations-$run" >>"$work/retried-all" || true
  outcome=ok
  snapshot "$work/inst" Debug >"$work/tree-$run"
  if [ "$status" -ne 0 ] || ! grep -a -q "Conversione terminata\." "$work/migrate.err"; then
    outcome="UNEXPECTED (exit $status): $(grep -a -v '^$' "$work/migrate.err" | tail -n 3 | tr '\n' ' ' | cut -c1-300)"
    cp "$work/migrate.err" "$work/migrate-$run.err"
  elif ! cmp -s "$work/tree-reference" "$work/tree-$run"; then
    outcome="UNEXPECTED: the tables differ from the reference run's (diff $work/tree-reference $work/tree-$run)"
  elif grep -q '^NOT RETRIED' "$work/violations-$run"; then
    outcome="UNEXPECTED: a held file's failure was not tried again: $(grep '^NOT RETRIED' "$work/violations-$run" | tr '\n' ';')"
  fi
  [ "$outcome" = ok ] || unexpected=$((unexpected + 1))
  printf 'run %2d: exit %s, holds during the run: %2d data, %2d backup (%d .tmp); operations that met one: %d (%s): %s\n' \
    "$run" "$status" "$holds" "$backup_holds" "$tmp_holds" "$retried" \
    "$(sed -n 's/^retried //p' "$work/violations-$run" | tr '\n' ',' | sed 's/,$//; s/,/, /g')" "$outcome"
done

# A file held for longer than the retries wait: the run must end with exit code 1, a message
# naming the file ($2, a pattern) and the installation as it was. $1 says what was held; the
# holder ($holder) is then asked to end (it lets go of what it holds first), and killed when
# it has not ended after 10 s.
expect_refusal() {
  status=$(migrate)
  snapshot "$work/inst" Debug >"$work/tree-long"
  outcome=ok
  if [ "$status" -ne 1 ]; then
    outcome="UNEXPECTED: exit code $status, not 1"
  elif ! grep -a -q "$2" "$work/migrate.err"; then
    outcome="UNEXPECTED: no message names $2"
  elif ! cmp -s "$work/tree-before" "$work/tree-long"; then
    outcome="UNEXPECTED: the installation changed (diff $work/tree-before $work/tree-long)"
  fi
  [ "$outcome" = ok ] || unexpected=$((unexpected + 1))
  echo "long hold of $1: exit $status, $outcome"
  echo "  operations that met the hold: $(violations | sort | uniq -c | sed 's/^ *//' | tr '\n' ';')"
  echo "  messages:"
  grep -a -v '^$' "$work/migrate.err" | sed 's/^/    /' || true
  touch "$work/stop"
  local i=0
  while kill -0 "$holder" 2>/dev/null && [ $i -lt 100 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  kill "$holder" 2>/dev/null || true
  wait "$holder" 2>/dev/null || true
  echo "  backup folder afterwards: $(ls -A "$work/backup" | tr '\n' ' ')"
}

# Tabelle/Clienti.dat held for 20 s from before the run on.
fresh_copy
wine "$holder_exe" hold "$(windows_path "$work/inst/Tabelle/Clienti.dat")" 20 >"$work/hold-long.out" 2>&1 &
holder=$!
wait_line "$work/hold-long.out" '^holding' || fail "long hold: file_holder.exe did not hold Clienti.dat"
expect_refusal "Tabelle/Clienti.dat (20 s)" 'Clienti\.dat'

# The backup's temporary file held for 5 s from the moment its writer closes it.
fresh_copy
wine "$holder_exe" random 5000 5000 60 1 "$(windows_path "$work/backup")" --match .tmp --pounce \
  --stop-file "$(windows_path "$work/stop")" >"$work/hold-long-tmp.out" 2>&1 &
holder=$!
wait_line "$work/hold-long-tmp.out" '^started' || fail "long hold: file_holder.exe did not start"
expect_refusal "the backup's temporary file (5 s)" 'TarvelonicaBackup1\.1\.0\.qbz'
grep -q '^held .*\.tmp' "$work/hold-long-tmp.out" ||
  { echo "  UNEXPECTED: the temporary file was never held"; unexpected=$((unexpected + 1)); }
wineserver -k || true

echo "operations that met a hold and were tried again, over the $runs runs:"
sed 's/^retried //; s/ .*~[0-9]*\.tmp$/ (a table save)/' "$work/retried-all" | sort | uniq -c | sed 's/^/  /'
echo "summary: $runs runs with holds of 50-300 ms ($total_holds holds during the runs," \
  "$total_tmp of them of the backup's temporary file; $total_retried operations met one and were" \
  "tried again), two long holds;" \
  "unexpected outcomes: $unexpected"
[ "$unexpected" -eq 0 ]
