#!/bin/sh
# Runs clang-tidy-14 with the checks of .clang-tidy over every source of src/ that the build in
# BUILD_DIR compiles, as its compile_commands.json lists them (the plain build exports it; on
# Linux the *Win32.cpp and HintBoxGdi.cpp sources are not among them). Two files at a time, as
# on CI's two cores. Every finding is an error: the exit status is non-zero when there is any.
#
#   scripts/run-clang-tidy.sh [BUILD_DIR]     BUILD_DIR defaults to build
#
# Needs the package clang-tidy-14 (scripts/packages.txt).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd)" || {
  echo "run-clang-tidy.sh: no build folder '${1:-$root/build}'" >&2
  exit 2
}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "run-clang-tidy.sh: $build/compile_commands.json is missing: configure the build first" >&2
  exit 2
fi
for program in clang-tidy-14 run-clang-tidy-14; do
  command -v "$program" >/dev/null || {
    echo "run-clang-tidy.sh: $program is missing: install clang-tidy-14" >&2
    exit 2
  }
done

# The files are chosen by a regular expression over their absolute paths: the sources of src/
# only, not those of tests or of a build folder inside the tree.
pattern="^$(printf '%s' "$root" | sed 's/[][\\.*^$+?(){}|]/\\&/g')/src/"
exec run-clang-tidy-14 -clang-tidy-binary clang-tidy-14 -p "$build" -j 2 -quiet "$pattern"
