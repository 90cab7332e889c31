#!/bin/sh
# kov starts under any address-space limit it can run in at all: its start-up reservations
# (stacks, the node table, the no-memory reserve, the C heap) are sized within the limit.
# Where start-up still runs out of memory, it ends with runtime error 94, never another
# report or status. Common per-user limits must run a script; every limit from 30 MB to
# 400 MB, in steps of 5 MB, either runs it or ends with that error.
# Usage: startup_limits.sh PATH-TO-kov
kov=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'Kov []\nprint "ok"\n' > "$dir/ok.kov"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

run() { (ulimit -v "$1" && HOME="$dir" "$kov" "$dir/ok.kov" < /dev/null 2>&1); echo "status $?"; }

for limit in 150000 200000 300000 340000 350000 400000 1000000; do
    out=$(run $limit)
    [ "$out" = "ok
status 0" ] || fail "under $limit KiB: [$out]"
done

limit=30000
while [ $limit -le 400000 ]; do
    out=$(run $limit)
    case $out in
    "ok
status 0") ;;
    *"status 94")
        # The report comes first, on a line of its own.
        [ "$(printf '%s\n' "$out" | sed '/^$/d' | head -n 1)" = "*** Runtime Error 94: out of memory" ] ||
            fail "under $limit KiB: [$out]" ;;
    *) fail "under $limit KiB: [$out]" ;;
    esac
    limit=$((limit + 5000))
done

[ $failures -eq 0 ] || exit 1
echo "start-up fits the address-space limits: ok"
