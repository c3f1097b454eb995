#!/bin/sh
# Builds the fuzz targets with clang in build-fuzz, every library instrumented for coverage and
# checked by AddressSanitizer and UBSan, and runs the table file fuzzer over its seed corpus for
# a bounded time (first argument, seconds, default 60). New interesting inputs go to
# build-fuzz/corpus-new; crashes to build-fuzz/artifacts. Copy a crash into
# fuzz/regressions/load_table/ once it is fixed: the normal test run replays that folder.
set -eu
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DQUENIPOR_BUILD_FUZZ=ON -DQUENIPOR_BUILD_TESTS=OFF -DQUENIPOR_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --target load_table_fuzz make_load_table_corpus -j2

# Refresh the seed corpus (the files are committed; regenerating them is idempotent).
"$build/fuzz/make_load_table_corpus" "$root/fuzz/corpus/load_table"

mkdir -p "$build/corpus-new" "$build/artifacts"
"$build/fuzz/load_table_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/" \
  "$build/corpus-new" "$root/fuzz/corpus/load_table" "$root/fuzz/regressions/load_table"
