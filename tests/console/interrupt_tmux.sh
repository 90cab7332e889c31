#!/bin/sh
# Ctrl+C and Ctrl+D in a real terminal (a detached tmux pane): Ctrl+C stops a running
# evaluation, or the console's own work (prompt and result prefix code), and the session goes
# on; with lines gathered, Ctrl+C and Ctrl+D abandon them; a second Ctrl+C within a second ends
# a console whose evaluation does not stop; the history is saved on every way out (Ctrl+C at
# the prompt, the double Ctrl+C, a hang-up, SIGTERM), also from a settings file whose history is
# not a block; Ctrl+C in the library's reactivity and auto-sync bodies puts their state back.
# Usage: interrupt_tmux.sh PATH-TO-kov. Exit 77 (skipped) when tmux is missing.
set -eu

kov=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
session=kov-interrupt
. "$(dirname "$0")/tmux_session.sh"
tmp=$(mktemp -d)
trap 'tm kill-server >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT INT TERM
cfg="$tmp/.kov/Kov-Console/console-cfg.kov"

cue_ready() { wait_for "last_line '\[ *'" || fail "no continuation prompt:
$(screen)"; }
# Starts the console in the pane, its process id in $tmp/pid, its status shown as "ended=N".
start() {
    tm send-keys -l "clear; cd '$tmp' && stty -g > before && HOME='$tmp' sh -c 'echo \$\$ > pid; exec \"\$0\"' '$kov'; st=\$?; stty -g > after; echo ended=\$st"
    tm send-keys Enter
    wait_for "[ -s '$tmp/pid' ]" || fail "the console did not start"
    prompt_ready
}
ended() {
    wait_for "shows 'ended=$1'" || fail "expected the console to end with status $1:
$(screen)"
    rm -f "$tmp/pid"
}
settings_kept() {
    cmp -s "$tmp/before" "$tmp/after" || fail "terminal settings changed: $(cat "$tmp/before") / $(cat "$tmp/after")"
}
saved() { wait_for "grep -qF -- '$1' '$cfg' 2>/dev/null" || fail "'$1' not in the saved history: $(cat "$cfg" 2>/dev/null)"; }

tm new-session -d -x 100 -y 40 "sh"

# --- Ctrl+C during an evaluation: the session and its values stay.
start
type_line "x: 5"
expect '== 5'
type_line 'print "running" forever []'
wait_for "screen | grep -qx running" || fail "the loop did not start"
tm send-keys C-c
expect '(halted)'
prompt_ready
type_line "print x * 11"
expect '55'

# Code that catches every error and exit around its work stops at one Ctrl+C all the same.
type_line 'print "catching" forever [try/all [catch [attempt [try [forever []]]]]]'
wait_for "screen | grep -qx catching" || fail "the loop did not start"
tm send-keys C-c
prompt_ready
type_line "print x * 12"
expect '60'

# Ctrl+C in a long parse stops it at once, not when it is done.
type_line 'length? s: append/dup copy "" "ab" 100000000'
expect '== 200000000'
prompt_ready
type_line 'print parse s [any [skip]] print "parsed"'
sleep 0.5
tm send-keys C-c
prompt_ready
screen | grep -qE '^(\^C)?true$|^parsed$' && fail "the parse went on after Ctrl+C:
$(screen)"
type_line 's: none'

# Ctrl+C stops one native call over a huge value, which never returns to the evaluator before
# it is done. Each case builds its value, clears the screen and runs the call so that a result
# (a datatype name alone on a line) is printed only if the call ran to its end; `print` of a
# huge text must not run to its end either (its interrupt was lost: no "(halted)").
# Two DAGs built alike: comparing, molding, copying, binding or composing them, making a
# function, an object, a bitset or bytes of them, or handing them to a deep reactor walks 2^30
# paths.
# The collector-stress build (KOV_TEST_NO_HUGE) leaves the table out: it collects at every
# allocation, so building the values would take hours, and the natives' own loops are the
# same in it.
[ -n "${KOV_TEST_NO_HUGE:-}" ] || {
type_line 'a: [] loop 30 [a: reduce [a a]] c: [] loop 30 [c: reduce [c c]] ()'
prompt_ready
while IFS='|' read -r setup call; do
    type_line "$setup prin {^[[2J^[[H}"
    prompt_ready
    type_line "$call"
    sleep 0.5
    tm send-keys C-c
    expect '(halted)'
    prompt_ready
    screen | grep -qE '^(\^C)?[a-z]+!$|Error' && fail "'$call' was not stopped:
$(screen)"
done <<'CASES'
r: copy [] repeat i 100000 [append r form i] r: random append/dup copy [] r 100|print type? sort r
r: append/dup copy "" "the quick brown fox jumps over a lazy dog 0123456789" 2000000|print type? sort r
r: append/dup copy "" "a" 20000 x: append copy r "b" append r "c" r: append/dup copy [] r 1000000|print type? find r x
r: none|print type? mold a
r: none|print type? form a
r: append/dup copy "" "1 " 50000000|print type? to-block r
r: append/dup copy "" "1 " 50000000|print type? load r
r: append/dup copy "" "1 " 50000000|print type? to hash! r
r: append/dup copy "" "a " 50000000|print type? to path! r
r: copy [1] append/only r r s: copy [1] append/only s s loop 30 [r: reduce [r r] s: reduce [s s]]|print type? equal? r s
r: none|print type? bind a 'r
r: none|print type? bind/copy a 'r
r: none|print type? copy/deep a
r: reduce [a]|print type? take/deep r
r: copy [1] append/only r r s: copy [1] append/only s s loop 30 [r: reduce [r r] s: reduce [s s]]|print type? unique reduce [r s]
r: none|print type? charset a
r: none|print type? to binary! a
r: copy #{}|print type? append r a
r: copy #{01}|print type? change r a
r: none|print type? compose/deep a
r: reduce [to set-word! 'x a]|print type? make object! r
r: make object! [x: a]|print type? make r []
r: none|print type? func [] a
r: none|print type? function [] a
r: deep-reactor [x: none]|r/x: a print type? r
r: append/dup copy "" "ab" 100000000|print r
b: [1000] loop 30 [b: reduce [b b]] s1: make bitset! 8|print type? append s1 b
s2: make bitset! 8|print type? insert s2 reduce [#"x" b]
s3: complement charset "a"|print type? remove/part s3 b
s4: make bitset! 8|print type? poke s4 b true
s5: charset [1000]|print type? poke s5 b false
r: charset [1000]|print type? pick r b
CASES
# The stopped walks left none of the blocks on the cycle stack (it would mold them as [...]).
type_line 'print mold/part a 12'
expect '[[[[[[[[[[[['
# A stopped change of a bitset leaves it as it was: no bit of the spec set or cleared (1000
# first of all), none of the bytes added that would hold them.
type_line 'print ["kept:" length? s1 length? s2 find s2 #"x" length? s3 find s3 1000 length? s4 find s5 1000]'
expect 'kept: 8 8 none 104 true 8 true'
type_line 'b: s1: s2: s3: s4: s5: none'
type_line 'r: x: a: c: none'
type_line "print 6 * 7 - 1"
expect '41'
}

# Ctrl+C while a program waits for input stops the program too.
type_line 'ask "name? " print "not stopped"'
wait_for "screen | grep -q '^name? *\$'" || fail "no question asked:
$(screen)"
tm send-keys C-c
wait_for "[ \$(screen | grep -c '(halted)') -ge 2 ]" || fail "Ctrl+C in ask did not halt:
$(screen)"
screen | grep -qx 'not stopped' && fail "the program went on after Ctrl+C in ask"

# Ctrl+C while opening or reading a FIFO nobody writes to: one interrupt stops the read.
# The keys are sent once the console's process is seen waiting where the case needs it (a
# fixed pause was not always enough on a loaded machine).
blocked_in() { wait_for "grep -qs '$1' /proc/\$(cat '$tmp/pid')/task/*/wchan" || fail "the read never waited in $1:
$(screen)"; }
mkfifo "$tmp/silent"
type_line "read %silent print \"read ended\""
blocked_in wait_for_partner
tm send-keys C-c
wait_for "[ \$(screen | grep -c '(halted)') -ge 3 ]" || fail "Ctrl+C did not stop a FIFO read:
$(screen)"
type_line "print 6 * 7 + 1"
expect '43'
screen | grep -qx 'read ended' && fail "the program went on after Ctrl+C in a FIFO read"
# And a FIFO that has a writer but gives no bytes: the read itself is given up.
type_line "read %silent print \"read ended\""
blocked_in wait_for_partner
exec 9<>"$tmp/silent"  # read-write: never blocks
blocked_in pipe_read
tm send-keys C-c
wait_for "[ \$(screen | grep -c '(halted)') -ge 4 ]" || fail "Ctrl+C did not stop a FIFO read with a writer:
$(screen)"
exec 9>&-
type_line "print 6 * 7 + 2"
expect '44'
screen | grep -qx 'read ended' && fail "the program went on after Ctrl+C in a FIFO read"

# An image codec and a checksum reading such a FIFO stop as the read does: the halt goes on,
# with nothing decoded and no error of their own.
mkfifo "$tmp/silent.png"
type_line "x: load %silent.png print \"decoded\""
blocked_in wait_for_partner
tm send-keys C-c
prompt_ready
type_line "print 6 * 7 + 3"
expect '45'
type_line "checksum %silent 'md5 print \"summed\""
blocked_in wait_for_partner
tm send-keys C-c
prompt_ready
type_line "print 6 * 7 + 4"
expect '46'
screen | grep -qE '^(decoded|summed)$|access violation|Script Error' && fail "an interrupted codec or checksum read went on or failed:
$(screen)"

# --- With lines gathered, Ctrl+C and Ctrl+D abandon them; they do not add a quit to them.
type_line "f: func [] ["
cue_ready
tm send-keys C-c
expect '(escape)'
type_line "value? 'f"
expect '== false'
type_line "g: ["
cue_ready
tm send-keys C-d
wait_for "[ \$(screen | grep -c '(escape)') -ge 2 ]" || fail "Ctrl+D did not abandon the input:
$(screen)"
type_line "value? 'g"
wait_for "[ \$(screen | grep -c '== false') -ge 2 ]" || fail "g was set after Ctrl+D"
type_line "print 7 * 6"
expect '42'
prompt_ready

# --- Ctrl+C stops the console's own work as it stops a command: prompt code that never ends
# gives way to the default prompt for the line, and the session goes on.
type_line 'system/console/prompt: [forever []]'
expect '== [forever []]'
sleep 0.3
tm send-keys C-c
prompt_ready
type_line 'system/console/prompt: ">> "'
type_line "print 7 * 7"
expect '49'
prompt_ready
# So is result prefix code, after the command ran: the next line does not run it again.
type_line 'n: 0'
type_line 'n: n + 1 system/console/result: does [print "prefix" forever []]'
wait_for "screen | grep -qx prefix" || fail "the prefix code did not start"
sleep 0.3
tm send-keys C-c
prompt_ready
type_line 'system/console/result: "=="'
type_line 'print ["runs:" n]'
expect 'runs: 1'
prompt_ready

# --- Ctrl+C at a fresh prompt ends the console as quit does: status 0, history saved.
tm send-keys C-c
ended 0
settings_kept
saved 'x: 5'
saved 'print 7 * 6'

# --- Ctrl+D on an empty first line ends it too.
start
type_line "ctrl-d-line: 1"
expect '== 1'
prompt_ready
tm send-keys C-d
ended 0
saved 'ctrl-d-line: 1'

# --- Ctrl+C in the library's own bodies still puts their state back on the way to the console:
# the reaction queue emptied (or no reaction would fire again), no-react's relations in force
# again, do-no-sync's auto-sync flag back. Each row: the setup, the
# command interrupted during its wait, the check and what it prints.
start
n=0
while IFS='|' read -r setup call check want; do
    n=$((n + 1))
    type_line "$setup"
    prompt_ready
    type_line "$call"
    blocked_in hrtimer_nanosleep
    tm send-keys C-c
    wait_for "[ \$(screen | grep -c '(halted)') -ge $n ]" || fail "'$call' was not halted:
$(screen)"
    prompt_ready
    type_line "$check"
    expect "$want"
done <<'CASES'
r: make reactor! [a: 1 b: 0] react [r/b: r/a * 10] react [if r/a = 5 [wait 5]]|r/a: 5|r/a: 6 print ["check:" mold reduce [r/b length? system/reactivity/queue]]|check: [60 0]
clear-reactions n: 0 r: make reactor! [a: 1] react/later [n: n + r/a]|no-react [wait 5]|r/a: 7 print ["no-react:" n]|no-react: 7
system/view/auto-sync?: true|do-no-sync [wait 5]|print ["do-no-sync:" system/view/auto-sync?]|do-no-sync: true
CASES
tm send-keys C-c
ended 0

# --- A settings file whose history is not a block: the lines typed are saved all the same, the
# bad value replaced where it stands, and the other settings stay.
for bad in '"abc"' 'none' '[1 #x]'; do
    mkdir -p "$(dirname "$cfg")"
    printf 'Kov []\nhistory: %s colour: green\n' "$bad" > "$cfg"
    start
    type_line "1 + 1"
    expect "== 2"
    type_line "quit"
    ended 0
    saved 'history: ["quit" "1 + 1"'
    saved 'colour: green'
done

# --- An evaluation that does not stop (its own catch, named console as the console's own is,
# takes every halt): a second Ctrl+C within a second ends the console quietly, with its history.
start
type_line "print \"stuck\" forever [catch/name [forever []] 'console]"
wait_for "screen | grep -qx stuck" || fail "the loop did not start"
tm send-keys C-c
sleep 0.3  # two signals sent at once would arrive as one
tm send-keys C-c
ended 0
settings_kept
saved "forever [catch/name [forever []]"

# --- A closed terminal (SIGHUP) and SIGTERM: the history written before the process ends.
for sig in HUP TERM; do
    start
    type_line "line-before-$sig: 1"
    expect "== 1"
    kill -$sig "$(cat "$tmp/pid")"
    wait_for "shows ended=" || fail "SIG$sig did not end the console"
    rm -f "$tmp/pid"
    settings_kept
    saved "line-before-$sig: 1"
done

[ $failures -eq 0 ] || exit 1
echo "interrupts in a terminal: ok"
