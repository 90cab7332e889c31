#!/bin/sh
# The console itself in a real terminal (a detached tmux pane): the banner and the prompt,
# an evaluation, a block typed over two lines with the continuation prompt, Tab completing
# a word and a path (and going in as typed after a path through no value), Escape
# abandoning open input, halt, and Ctrl+C ending the console with the terminal's settings as
# they were.
# Usage: console_tmux.sh PATH-TO-kov. Exit 77 (skipped) when tmux is missing.
set -eu

kov=$1
session=kov-console
. "$(dirname "$0")/tmux_session.sh"
tmp=$(mktemp -d)
trap 'tm kill-server >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT INT TERM

expect() { wait_for "shows '$1'" || fail "expected '$1' on the screen:
$(screen)"; }
type_line() { tm send-keys -l "$1"; tm send-keys Enter; }

tm new-session -d -x 80 -y 24 "sh"
tm send-keys -l "cd '$tmp' && stty -g > before && HOME='$tmp' '$kov'; stty -g > after; echo ended"
tm send-keys Enter

expect '--== Kov'
expect 'Type HELP for starting information.'
wait_for "screen | grep -q '^>> \$'" || fail "no prompt"

type_line "1 + 2"
expect '== 3'

type_line "b: ["
expect '[    '
type_line "1 2]"
type_line "length? b"
expect '== 2'

# A word completed by Tab. "prin" begins two words: both are listed on the input row, and the
# prompt comes again below them with the word, which the same edit goes on with.
tm send-keys -l "prin"
tm send-keys Tab
tm send-keys -l ' "tab-ok" print ""'
tm send-keys Enter
expect 'tab-ok'
screen | grep -q '^>> prin print *$' || fail "the candidates are not listed after the prompt:
$(screen)"
screen | grep -qF '>> prin "tab-ok" print ""' || fail "the line does not go on below the candidates:
$(screen)"

# Inside an open string the line after the candidates is the line typed, not an empty one.
type_line "s: {first line"
tm send-keys -l "pri"
tm send-keys Tab
wait_for "screen | grep -q '^{    prin print *\$'" || fail "no candidates in the open string:
$(screen)"
type_line "t}"
expect '== "first line^/print"'

# A path completed by Tab: a field of an object.
type_line "obj: context [long-field-name: 42]"
tm send-keys -l "obj/long-f"
tm send-keys Tab
tm send-keys Enter
expect '== 42'

# A path through a word without a value offers nothing: the Tab goes into the line.
tm send-keys -l "s: {zzq/ab"
tm send-keys Tab
type_line "}"
expect '== "zzq/ab^-"'

# Escape forgets the open input.
type_line "c: ["
tm send-keys Escape
sleep 0.3
tm send-keys Enter
expect '(escape)'

type_line "loop 2 [print \"halting\" halt]"
expect '(halted)'

tm send-keys C-c
wait_for "shows ended" || fail "Ctrl+C did not end the console:
$(screen)"
if [ -f "$tmp/before" ] && [ -f "$tmp/after" ]; then
    cmp -s "$tmp/before" "$tmp/after" || fail "terminal settings changed: $(cat "$tmp/before") / $(cat "$tmp/after")"
else
    fail "no terminal settings recorded"
fi

# A script's ask: Tab with several candidates answers nothing by itself, and nothing of it is
# carried into the hidden answer asked next.
printf '%s\n' 'Kov []' 'a: ask "Name: " b: ask/hide "Pass: " print ["answers:" mold a mold b]' >"$tmp/ask.kov"
tm send-keys -l "HOME='$tmp' '$kov' '$tmp/ask.kov'"
tm send-keys Enter
wait_for "screen | grep -q '^Name: \$'" || fail "no question:
$(screen)"
tm send-keys -l "pri"
tm send-keys Tab
wait_for "screen | grep -q '^Name: prin print *\$'" || fail "no candidates at ask:
$(screen)"
type_line "t"
wait_for "screen | grep -q '^Pass: \$'" || fail "no second question:
$(screen)"
type_line "xyz"
expect 'answers: "print" "xyz"'

[ $failures -eq 0 ] || exit 1
echo "console in a terminal: ok"
