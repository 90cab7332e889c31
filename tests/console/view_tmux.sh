#!/bin/sh
# GUI windows drawn inside the console (a detached tmux pane): a window laid out from a block
# renders inline and closes when its button is pressed with Space; the colour requester
# changes its colour with the arrow keys and returns it with Enter.
# Usage: view_tmux.sh PATH-TO-kov. Exit 77 (skipped) when tmux or the terminal back end is
# missing.
set -eu

kov=$1
session=kov-view
. "$(dirname "$0")/tmux_session.sh"
tmp=$(mktemp -d)
trap 'tm kill-server >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT INT TERM

backend=$(printf '%s\n' 'print either all [object? system/view/platform in system/view/platform (quote do-event-loop)] ["backend-yes"] ["backend-no"]' | HOME="$tmp" "$kov" 2>&1 || true)
case $backend in
    *backend-yes*) ;;
    *) echo "no terminal back end"; exit 77 ;;
esac


tm new-session -d -x 80 -y 24 "sh"
tm send-keys -l "cd '$tmp' && HOME='$tmp' '$kov'; echo ended"
tm send-keys Enter
wait_for "screen | grep -q '^>> \$'" || fail "no prompt"

# Each wait looks for what only the program writes, never for text of the echoed command line:
# a slow build still echoes the line long before the window is up.
type_line 'view [text "hi" button "OK" [unview]] print "view-closed"'
wait_for "screen | grep -q ' hi  *OK'" || fail "no window:
$(screen)"
tm send-keys Space
wait_for "screen | grep -q '^view-closed'" || fail "the window did not close:
$(screen)"
wait_for "screen | grep -q '^>> \$'" || fail "no prompt after the window:
$(screen)"

# Help on an image shows it in a window (its red pixels drawn as half blocks); Escape closes it.
type_line 'img: make image! [6x3 255.0.0] ? img print "help-closed"'
wait_for "screen | grep -q '^ ▄▄▄▄▄▄ *\$'" || fail "no window with the image:
$(screen)"
tm send-keys Escape
wait_for "screen | grep -q '^help-closed'" || fail "the image's window did not close:
$(screen)"
wait_for "screen | grep -q '^>> \$'" || fail "no prompt after the image's window:
$(screen)"

# A line asked for by a window's action leaves the window's keys as they were: Escape still
# reaches the window and closes it.
type_line 'view [button "Ask" [ask "q? "]] print "ask-closed"'
wait_for "screen | grep -q ' Ask'" || fail "no window with Ask:
$(screen)"
tm send-keys Space
wait_for "screen | grep -q 'q? '" || fail "no question asked:
$(screen)"
tm send-keys -l answer
tm send-keys Enter
sleep 0.3
tm send-keys Escape
wait_for "screen | grep -q '^ask-closed'" || fail "Escape did not reach the window after the answer:
$(screen)"
wait_for "screen | grep -q '^>> \$'" || fail "no prompt after the window:
$(screen)"

# A child left on the terminal by an action, and a question the action asks after it, are
# shown above the window as at the console: the child's output stays, it reads its line
# cooked (echoed, ended by Enter, without a CR), the answer is read by the line editor, and
# the window is drawn again once, below them. The terminal's settings after the window are
# those before it.
type_line 'call/console {sh -c "stty -g > stty-before"} view [button "run" [r: call/console {sh -c "echo CHILD-OUT; read x; echo got:$x > f.log"} v: ask "name? " print ["after" r v]] button "x" [unview]] call/console {sh -c "stty -g > stty-after"} print "child-closed"'
wait_for "screen | grep -q '^  run  *x'" || fail "no window with run:
$(screen)"
tm send-keys Enter
wait_for "screen | grep -q '^CHILD-OUT'" || fail "the child's output is not shown:
$(screen)"
tm send-keys -l abc
tm send-keys Enter
wait_for "screen | grep -q '^name? '" || fail "no question after the child:
$(screen)"
tm send-keys -l bob
tm send-keys Enter
wait_for "screen | grep -q '^after 0 bob'" || fail "the action did not go on after its question:
$(screen)"
wait_for "screen | grep -A3 '^after 0 bob' | grep -q '^  run  *x'" || fail "the window is not drawn again below:
$(screen)"
order=$(screen | sed 's/ *$//' | grep -n -e '^CHILD-OUT$' -e '^abc$' -e '^name? bob$' -e '^after 0 bob$' -e '^  run  *x' | tail -5 | cut -d: -f2 | tr -s ' ' | tr '\n' '/')
[ "$order" = "CHILD-OUT/abc/name? bob/after 0 bob/ run x/" ] || fail "the screen's lines are not in order ($order):
$(screen)"
[ "$(screen | grep -c '^  run  *x')" = 1 ] || fail "the window shows more than once:
$(screen)"
tm send-keys Tab
tm send-keys Enter
wait_for "screen | grep -q '^child-closed'" || fail "the window with run did not close:
$(screen)"
[ "$(cat "$tmp/f.log" 2>/dev/null)" = "got:abc" ] && [ "$(wc -c < "$tmp/f.log")" = 8 ] ||
  fail "the child read its line wrong: $(od -c "$tmp/f.log" 2>&1)"
cmp -s "$tmp/stty-before" "$tmp/stty-after" || fail "the terminal's settings changed: $(cat "$tmp/stty-before" "$tmp/stty-after")"

# Written to the terminal through a path from an action, text shows above the window too.
type_line 'view [button "w" [write %/dev/stdout "PATH-OUT^/" call/output {sh -c "echo CALL-OUT"} %/dev/stdout]] print "path-closed"'
wait_for "screen | grep -q '^   w *\$'" || fail "no window with w:
$(screen)"
tm send-keys Enter
wait_for "screen | grep -A1 '^PATH-OUT' | grep -q '^CALL-OUT'" || fail "the writes to the terminal are not shown:
$(screen)"
tm send-keys Escape
wait_for "screen | grep -q '^path-closed'" || fail "the window with w did not close:
$(screen)"

# Read from the terminal through a path, the text is typed as at the console: the window is
# put aside, the keys echoed, the line ended by Enter and the input by Ctrl+D.
type_line 'view [button "r" [x: read %/dev/tty print ["read" mold x]]] print "read-closed"'
wait_for "screen | grep -q '^   r *\$'" || fail "no window with r:
$(screen)"
tm send-keys Enter
wait_for "! screen | grep -q '^   r *\$'" || fail "the window was not put aside for the read:
$(screen)"
tm send-keys -l typed
tm send-keys Enter
tm send-keys C-d
wait_for "screen | grep -A1 '^typed\$' | grep -q '^read \"typed^/\"'" || fail "the read from the terminal did not end as typed:
$(screen)"
wait_for "screen | grep -A2 '^read ' | grep -q '^   r *\$'" || fail "the window is not drawn again below the read:
$(screen)"
tm send-keys Escape
wait_for "screen | grep -q '^read-closed'" || fail "the window with r did not close:
$(screen)"

# A child's creation actor closing the newest window closes its own window, which is then
# never shown: the first one stays.
type_line 'w1: view/no-wait [text "first"] w2: view/no-wait [text "second" on-created [unview]]'
wait_for "shows 'w2: needs a value'" || fail "the window closed from on-created was shown:
$(screen)"
type_line 'print ["first-state" block? w1/state] unview/all'
wait_for "screen | grep -q '^first-state true'" || fail "the first window was closed:
$(screen)"

type_line 'print ["picked:" request-color/color red]'
expect 'Original'
tm send-keys Left
sleep 0.3
tm send-keys Enter
expect 'picked: 255.8.8'

# Ctrl+C while an action runs stops the action as an interrupt stops a command: the halt ends
# the window's loop and the console command goes on after it.
type_line 'view [button "Long" [print "busy" forever [1 + 1]]] print "view-returned"'
wait_for "screen | grep -q ' Long'" || fail "no window with Long:
$(screen)"
tm send-keys Space
wait_for "screen | grep -q '^busy'" || fail "the action did not start:
$(screen)"
tm send-keys C-c
wait_for "screen | grep -q '^view-returned'" || fail "Ctrl+C did not stop the action:
$(screen)"
wait_for "screen | grep -q '^>> \$'" || fail "no prompt after the interrupted action:
$(screen)"

tm send-keys C-c
wait_for "shows ended" || fail "Ctrl+C did not end the console:
$(screen)"

# quit in an action: the shell's prompt comes on a fresh line below the window, as after
# closing it, and the terminal's answer to the question a print asks does not reach the
# shell as typed text. Each case starts the console from the shell again, opens its window
# ($1, whose button $2 shows) and presses the button.
quit_from_window() {
  tm send-keys -l "clear; HOME='$tmp' '$kov'; echo quit-ended"
  tm send-keys Enter
  wait_for "screen | grep -q '^>> \$'" || fail "no prompt for quit:
$(screen)"
  type_line "$1"
  wait_for "screen | grep -q '$2'" || fail "no window with $2:
$(screen)"
  tm send-keys Space
}
quit_from_window 'view [text "hi" button "Bye" [quit]]' ' hi  *Bye'
wait_for "shows quit-ended" || fail "quit did not end the console:
$(screen)"
screen | grep -q '^quit-ended' || fail "the shell's output is not on a line of its own after quit:
$(screen)"
screen | grep -q ' hi  *Bye' || fail "the window was not left on the screen after quit:
$(screen)"
quit_from_window 'view [button "Bye" [print "bye" quit]]' ' Bye'
wait_for "screen | grep -q '^quit-ended'" || fail "quit after a print did not end the console:
$(screen)"
type_line 'echo shell-reads'
wait_for "screen | grep -q '^shell-reads'" || fail "the shell's next command was garbled:
$(screen)"

[ $failures -eq 0 ] || exit 1
echo "views in a terminal: ok"
