#!/bin/sh
# The children of `call` in a real terminal (a detached tmux pane). Ctrl+C during
# `call/console` reaches the child too (it runs in the terminal's foreground with kov): a
# child that traps it answers it, and kov keeps waiting and answers its exit status; presses
# it answers do not count toward the double press that ends kov; a child that the key ends
# halts the evaluation. A waited child does not outlive kov ended by SIGTERM or by its
# terminal closing.
# Usage: call_tmux.sh PATH-TO-kov. Exit 77 (skipped) when tmux is missing.
set -eu

kov=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
session=kov-call
. "$(dirname "$0")/tmux_session.sh"
tmp=$(mktemp -d)
trap 'tm kill-server >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT INT TERM

start() {
    tm send-keys -l "clear; cd '$tmp' && HOME='$tmp' sh -c 'echo \$\$ > pid; exec \"\$0\"' '$kov'; echo ended=\$?"
    tm send-keys Enter
    wait_for "[ -s '$tmp/pid' ]" || fail "the console did not start"
    prompt_ready
}
ended() {
    wait_for "shows 'ended=$1'" || fail "expected the console to end with status $1:
$(screen)"
    rm -f "$tmp/pid"
}
# No process is left running the sleep of this span (a time no other process uses) within
# a few seconds; one left is ended.
no_sleep_left() {
    if ! wait_for "! pgrep -f '^sleep $1\$' >/dev/null"; then
        fail "$2: the child outlived kov"
        kill -9 $(pgrep -f "^sleep $1\$") 2>/dev/null || true
    fi
}

# A script that cleans up on Ctrl+C and exits 5, and one that notes it and goes on.
cat > "$tmp/trap.sh" <<'EOF'
#!/bin/sh
trap 'echo cleaned > cleaned.txt; exit 5' INT
echo ready
while :; do sleep 0.1; done
EOF
cat > "$tmp/goes-on.sh" <<'EOF'
#!/bin/sh
trap 'echo trapped' INT
echo going
i=0
while [ $i -lt 30 ]; do sleep 0.1; i=$((i + 1)); done
exit 7
EOF
chmod +x "$tmp/trap.sh" "$tmp/goes-on.sh"

tm new-session -d -x 100 -y 40 "sh"
start

# --- The child's trap runs; kov answers its exit status and goes on.
type_line 'r: call/console %trap.sh'
expect 'ready'
sleep 0.3
tm send-keys C-c
prompt_ready
type_line 'print [r exists? %cleaned.txt]'
expect '5 true'

# --- Two presses within a second, both answered by the child: kov waits on and lives.
type_line 'r: call/console %goes-on.sh print ["went on" r]'
expect 'going'
sleep 0.3
tm send-keys C-c
sleep 0.3
tm send-keys C-c
wait_for "shows 'went on 7'" || fail "the child's Ctrl+C ended kov or its wait:
$(screen)"
prompt_ready

# --- A child the key ends: the evaluation halts, as it always did.
type_line 'call/console "sleep 5" print "not halted"'
sleep 0.5
tm send-keys C-c
expect '(halted)'
prompt_ready
screen | grep -qx 'not halted' && fail "the evaluation went on after the child ended by Ctrl+C"

# --- SIGTERM while call waits: the child goes with kov.
span="37.$$1"
type_line "call/wait \"sleep $span\""
sleep 0.5
kill -TERM "$(cat "$tmp/pid")"
ended 143
no_sleep_left "$span" "SIGTERM"

# --- The terminal closes while call waits (kov alone in its window): the hangup reaches
# kov, and kov passes it on to the child's group.
span="37.$$2"
tm new-window -d -n closing "cd '$tmp' && HOME='$tmp' sh -c 'echo \$\$ > closing.pid; exec \"\$0\"' '$kov'"
wait_for "[ -s '$tmp/closing.pid' ]" || fail "the second console did not start"
sleep 1
tm send-keys -t closing -l "call/wait \"sleep $span\""
tm send-keys -t closing Enter
wait_for "pgrep -f '^sleep $span\$' >/dev/null" || fail "the child did not start"
tm kill-window -t closing
pid=$(cat "$tmp/closing.pid")
wait_for "! kill -0 $pid 2>/dev/null" || fail "kov outlived its terminal"
no_sleep_left "$span" "a closed terminal"

[ $failures -eq 0 ] || exit 1
echo "call in a terminal: ok"
