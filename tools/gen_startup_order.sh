#!/usr/bin/env bash
# Writes tools/startup.order: the functions of kov that start-up runs, one symbol a line, which
# the release link places side by side (CMakeLists.txt).
#
# Why: start-up runs a little of nearly every source file, and the kernel maps an executable's
# pages in runs of 64 KiB around each page touched, so start-up code scattered over the whole
# text left most of it resident. Placed together it takes a few runs.
#
# The list only orders the layout: a symbol that no longer exists is skipped, and a function
# start-up came to run since lands where the linker puts it, costing resident pages but nothing
# else. Regenerate it when start-up changes much (a new module loaded at boot, renamed
# namespaces), from the repository root, with valgrind installed and a release build made:
#
#   tools/gen_startup_order.sh [BUILD_DIR]     (build/release by default)
#
# It traces two start-ups with callgrind: a script run and a piped console session that quits.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
kov="$build/kov"
[[ -x $kov ]] || { echo "gen_startup_order: no kov in $build (build it first)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "gen_startup_order: valgrind is not installed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home"
printf 'Kov []\nprint 1 + 2\n' > "$work/script.kov"

trace() {  # trace NAME [ARGS...]: a callgrind profile of kov, with mangled names
  local name=$1; shift
  HOME="$work/home" valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/$name.cg" \
    "$kov" "$@" > /dev/null 2>&1 < "$work/stdin"
}
: > "$work/stdin"
trace script "$work/script.kov"
printf 'print 1 + 2\nquit\n' > "$work/stdin"
trace console

# Every function a profile names (as a function run or as a callee), recursion marks dropped,
# kept where it is a text symbol of the executable.
sed -nE "s/^c?fn=\([0-9]+\) (.*)\$/\1/p" "$work"/*.cg | sed -E "s/'[0-9]+\$//" | LC_ALL=C sort -u > "$work/run"
nm "$kov" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | LC_ALL=C sort -u > "$work/text"
LC_ALL=C comm -12 "$work/run" "$work/text" > "$root/tools/startup.order"
echo "gen_startup_order: $(wc -l < "$root/tools/startup.order") functions in tools/startup.order"
