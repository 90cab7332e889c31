#!/bin/sh
# The children of `call` and `browse`: those no one waits for are reaped while the script
# only waits and at the console's prompt, so none stays a zombie; a child `call` waits for
# gets the signal (SIGTERM, SIGHUP) that ends kov, and does not outlive it.
# Usage: children.sh PATH-TO-kov
kov=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
export HOME="$dir"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Waits (up to 10 s, or KOV_TEST_WAIT tenths of a second) until the file holds the line.
wait_line() {
    i=0
    until grep -qx "$2" "$1" 2>/dev/null; do
        i=$((i + 1))
        [ $i -gt $((${KOV_TEST_WAIT:-100} * 2)) ] && return 1
        sleep 0.05
    done
}
# The state letters of the process's children, one run of letters.
states() { ps --ppid "$1" -o stat= | tr -d ' \n'; }
# Waits (up to 5 s) until the process has no zombie child; false when one stays.
no_zombies() {
    i=0
    while :; do
        case $(states "$1") in *Z*) ;; *) return 0 ;; esac
        i=$((i + 1))
        [ $i -gt 50 ] && return 1
        sleep 0.1
    done
}
# Waits (up to 5 s) until no process runs the command line; false when one does, which is
# then ended.
gone() {
    i=0
    while left=$(pgrep -f "$1"); do
        i=$((i + 1))
        if [ $i -gt 50 ]; then
            kill -9 $left
            return 1
        fi
        sleep 0.1
    done
}

# A stand-in browser: ends at once, as a browser that hands the page to a running one does.
printf '#!/bin/sh\nexit 0\n' > browser.sh
chmod +x browser.sh

# --- Reaped during `wait`: five helpers and a browser end within a second of a long wait.
printf 'Kov []\nloop 5 [call "sleep 0.2"]\nbrowse %%page.html\nprint "waiting"\nwait 30\n' > idle.kov
BROWSER="$dir/browser.sh" "$kov" idle.kov > idle.out 2>&1 < /dev/null &
pid=$!
if wait_line idle.out waiting; then
    sleep 0.5
    no_zombies $pid || fail "zombies while the script waits: [$(states $pid)]"
else
    fail "the waiting script never started: $(cat idle.out)"
fi
kill $pid 2>/dev/null
wait $pid 2>/dev/null

# --- Reaped before the console's prompt: the helpers end while the console reads its next
# line; once that line has run and the next prompt is up, none is left.
mkfifo in.fifo
"$kov" < in.fifo > console.out 2>&1 &
pid=$!
exec 3> in.fifo
printf 'loop 3 [call "sleep 0.1"] print "started"\n' >&3
if wait_line console.out started; then
    sleep 1
    printf 'print "next"\n' >&3
    wait_line console.out next || fail "the console did not go on: $(cat console.out)"
    no_zombies $pid || fail "zombies at the console's prompt: [$(states $pid)]"
else
    fail "the console never started the helpers: $(cat console.out)"
fi
exec 3>&-
wait $pid 2>/dev/null

# --- A waited child gets the signal that ends kov: with a group of its own (/wait) its whole
# group, as a /console child in kov's group the child alone. Each child sleeps for a time
# no other process of the machine uses, so that it is found by its command line.
n=0
for refinement in wait console; do
    for sig in TERM HUP; do
        n=$((n + 1))
        case $sig in TERM) want=143 ;; HUP) want=129 ;; esac
        span="37.$$$n"
        printf 'Kov []\nprint "calling"\ncall/%s "sleep %s"\nprint "not reached"\n' "$refinement" "$span" > ending.kov
        "$kov" ending.kov > ending.out 2>&1 < /dev/null &
        pid=$!
        if wait_line ending.out calling; then
            sleep 0.5
            kill -$sig $pid
        else
            fail "call/$refinement under SIG$sig: the script never started"
            kill -9 $pid
        fi
        wait $pid 2>/dev/null
        status=$?
        [ "$status" = "$want" ] || fail "call/$refinement under SIG$sig: status $status, expected $want"
        gone "^sleep $span\$" || fail "call/$refinement under SIG$sig: the child outlived kov"
        grep -q "not reached" ending.out && fail "call/$refinement under SIG$sig: the script went on"
    done
done

[ $failures -eq 0 ] || exit 1
echo "children are reaped and do not outlive kov: ok"
