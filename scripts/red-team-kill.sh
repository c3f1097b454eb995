#!/usr/bin/env bash
# A run killed dead at points spread over every kind of write, rename, removal, folder and sync
# it makes, each followed by `quenipor-cli recover` alone: every installation must then be byte
# for byte as it was before the run, or completely converted with its marker. Never a mix.
#
#   scripts/red-team-kill.sh [BUILD_DIR] [POINTS]     (defaults: build, 60)
#
# The kill is strace's fault injection: SIGKILL delivered on the Nth call of one system call,
# so the process dies exactly there, with no clean-up of any kind. Needs the Linux build
# (quenipor-cli, quenipor-demo) and strace. Prints one line per point and a summary; exits 1
# when any installation is left mixed.
set -euo pipefail

build=${1:-build}
punti=${2:-60}
cli=$(realpath "$build/src/cli/quenipor-cli")
demo=$(realpath "$build/tools/quenipor-demo")
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 2; }

lavoro=$(mktemp -d)
trap 'rm -rf "$lavoro"' EXIT

# An installation of an older release: the demo makes one and migrates it; its backup puts it
# back as it was.
"$demo" "$lavoro/demo" >/dev/null 2>&1
"$cli" restore "$lavoro/demo/Tarvelonica" \
  --backup "$lavoro/demo/Backup/TarvelonicaBackup1.1.0.qbz" --yes >/dev/null 2>&1
rm -rf "$lavoro/demo/Tarvelonica/Debug"
cp -a "$lavoro/demo/Tarvelonica" "$lavoro/prima"

# Every file and folder of an installation but its log folder, with a checksum of each file.
istantanea() {
  (cd "$1" && find . -path ./Debug -prune -o -print | LC_ALL=C sort | while read -r voce; do
    if [ -d "$voce" ]; then echo "D $voce"; else echo "F $voce $(sha256sum <"$voce" | cut -c1-64)"; fi
  done)
}

prepara() {
  rm -rf "$lavoro/inst" "$lavoro/backup"
  cp -a "$lavoro/prima" "$lavoro/inst"
  mkdir -p "$lavoro/backup"
}

# The run without a kill: what it leaves, and how often it makes each call.
prepara
strace -f -qq -c -o "$lavoro/conteggi" \
  -e trace=write,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat \
  "$cli" migrate "$lavoro/inst" --backup "$lavoro/backup" >/dev/null 2>&1
istantanea "$lavoro/prima" >"$lavoro/albero-prima"
istantanea "$lavoro/inst" >"$lavoro/albero-dopo"
grep -q "Versione1.1.0.ver" "$lavoro/albero-dopo" || { echo "the reference run did not complete" >&2; exit 1; }

# The calls with their counts; points shared among them by their counts, at least three each.
mapfile -t righe < <(awk '$NF ~ /^(write|fsync|fdatasync|rename|renameat|renameat2|unlink|unlinkat|mkdir|mkdirat)$/ && $4 ~ /^[0-9]+$/ {print $NF, $4}' "$lavoro/conteggi")
totale=0
for r in "${righe[@]}"; do totale=$((totale + ${r#* })); done

intatte=0; convertite=0; miste=0
for r in "${righe[@]}"; do
  chiamata=${r% *}; volte=${r#* }
  quante=$(( punti * volte / totale )); [ "$quante" -lt 3 ] && quante=3
  [ "$quante" -gt "$volte" ] && quante=$volte
  for ((k = 1; k <= quante; k++)); do
    n=$(( (volte * k + quante) / (quante + 1) )); [ "$n" -lt 1 ] && n=1
    prepara
    set +e
    # Waited for in the background, where the shell does not announce the kill.
    strace -f -qq -o /dev/null -e trace="$chiamata" -e inject="$chiamata":signal=SIGKILL:when="$n" \
      "$cli" migrate "$lavoro/inst" --backup "$lavoro/backup" >/dev/null 2>&1 &
    { wait "$!"; } 2>/dev/null
    esito_run=$?
    "$cli" recover "$lavoro/inst" >"$lavoro/recover.txt" 2>&1
    esito_recover=$?
    set -e
    istantanea "$lavoro/inst" >"$lavoro/albero-ora"
    if cmp -s "$lavoro/albero-ora" "$lavoro/albero-prima"; then
      stato="as before"; intatte=$((intatte + 1))
    elif cmp -s "$lavoro/albero-ora" "$lavoro/albero-dopo"; then
      stato="converted"; convertite=$((convertite + 1))
    else
      stato="MIXED"; miste=$((miste + 1))
      diff "$lavoro/albero-prima" "$lavoro/albero-ora" | head -5 >&2 || true
    fi
    printf '%-10s #%-5s run %-3s recover %-2s %s: %s\n' "$chiamata" "$n" "$esito_run" \
      "$esito_recover" "$stato" "$(tr '\n' ' ' <"$lavoro/recover.txt" | cut -c1-110)"
  done
done
echo "as before: $intatte, converted: $convertite, mixed: $miste"
[ "$miste" -eq 0 ]
