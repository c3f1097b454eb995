#!/bin/sh
# Builds every fuzz target with clang in build-fuzz, every library instrumented for coverage and
# checked by AddressSanitizer and UBSan, and runs one target, or all of them one after the other,
# over its seed corpus for a bounded time:
#
#   fuzz/run.sh [TARGET|all] [SECONDS]     e.g. fuzz/run.sh register 60, fuzz/run.sh all 60
#   fuzz/run.sh SECONDS                    all targets, SECONDS each
#
# With no argument every target runs for 60 seconds. New interesting inputs go to
# build-fuzz/corpus-new/TARGET; crashes, hangs and time-outs to build-fuzz/artifacts/TARGET.
# Copy such an input into fuzz/regressions/TARGET/ once it is fixed: the normal test run replays
# that folder.
#
# A target is a line of `options` below: its libFuzzer options (input size, per-input time
# limit); its program is TARGET_fuzz, its seeds fuzz/corpus/TARGET. Add the program to
# fuzz/CMakeLists.txt (quenipor_add_fuzzer) and the line here.
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

targets="load_table register register_plan backup_archive"

options() {
  case "$1" in
    # Table files up to 16 KB; a load that takes 10 s is a hang.
    load_table) echo "-max_len=16384 -timeout=10" ;;
    # Registers up to 64 KB read in milliseconds; one that takes 5 s walks something it
    # should not (a count of 2147483647 once did).
    register) echo "-max_len=65536 -timeout=5 -dict=$root/fuzz/register.dict" ;;
    # The same registers taken through to the plan, which must cost no more than reading them
    # (the plan once walked a count of 2147483647 again, by itself).
    register_plan) echo "-max_len=65536 -timeout=5 -dict=$root/fuzz/register.dict" ;;
    # Backup archives up to 16 KB, every entry read back.
    backup_archive) echo "-max_len=16384 -timeout=10" ;;
    *) return 1 ;;
  esac
}

case "${1:-}" in
  '' | *[!0-9]*) chosen="${1:-all}"; seconds="${2:-60}" ;;
  *) chosen=all; seconds="$1" ;;
esac
case "$seconds" in
  '' | *[!0-9]*) echo "fuzz/run.sh: seconds must be a number, not '$seconds'" >&2; exit 2 ;;
esac
if [ "$chosen" = all ]; then
  chosen="$targets"
else
  options "$chosen" >/dev/null || { echo "fuzz/run.sh: no target '$chosen' (one of: $targets)" >&2; exit 2; }
fi

# The fuzz preset: clang, coverage instrumentation, AddressSanitizer and UBSan everywhere; its
# build preset builds every fuzz target and the corpus generator.
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j2

# Refresh the table file seed corpus (the files are committed; regenerating them is idempotent).
"$build/fuzz/make_load_table_corpus" "$root/fuzz/corpus/load_table"

# Every chosen target runs even when an earlier one found something; the exit status tells.
failed=""
for t in $chosen; do
  echo "== fuzzing $t for $seconds s"
  mkdir -p "$build/corpus-new/$t" "$build/artifacts/$t" "$root/fuzz/regressions/$t"
  # shellcheck disable=SC2046  # the options are separate words
  "$build/fuzz/${t}_fuzz" $(options "$t") -max_total_time="$seconds" -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$build/corpus-new/$t" "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t" ||
    failed="$failed $t"
done
if [ -n "$failed" ]; then
  echo "fuzz/run.sh: findings in:$failed (inputs in $build/artifacts/)" >&2
  exit 1
fi
