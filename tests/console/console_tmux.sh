#!/bin/sh
# The console itself in a real terminal (a detached tmux pane): the banner and the prompt,
# an evaluation, a block typed over two lines with the continuation prompt, Tab completing
# a word and a path (and going in as typed after a path through no value), a bracketed paste
# with Tabs, Escape abandoning open input, halt, and Ctrl+C ending the console with the
# terminal's settings as they were; then scripts asking with standard output in a file, a
# script's error report quoting a hostile file, and the console with standard output in a pipe.
# Usage: console_tmux.sh PATH-TO-kov. Exit 77 (skipped) when tmux is missing.
set -eu

kov=$1
session=kov-console
. "$(dirname "$0")/tmux_session.sh"
tmp=$(mktemp -d)
trap 'tm kill-server >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT INT TERM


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

# A bracketed paste of code aligned with Tabs runs as it was pasted: the Tab after "w", on
# the paste's second line, is a character and not a completion (which made "print [wh]").
# A Tab typed after the paste completes again (below).
printf 'w: 3 h: 4\nprint [w\th]\n' >"$tmp/paste"
tm load-buffer "$tmp/paste"
tm paste-buffer -p -d
wait_for "screen | grep -qx '3 4'" || fail "the pasted code did not print 3 4:
$(screen)"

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

# Standard output redirected to a file: the question, the answer's echo and the line feed
# after it show on the terminal, the file holds only what the script printed; a hidden answer
# shows as stars.
printf '%s\n' 'Kov []' 'print "Welcome" name: ask "Your name? " print ["Hello" name]' >"$tmp/quiz.kov"
tm send-keys -l "clear; HOME='$tmp' '$kov' '$tmp/quiz.kov' > '$tmp/quiz.txt'; echo quiz-ended"
tm send-keys Enter
wait_for "screen | grep -q '^Your name? \$'" || fail "no question with standard output in a file:
$(screen)"
type_line Bob
expect quiz-ended
screen | grep -qx 'Your name? Bob' || fail "the answer is not on the question's row:
$(screen)"
[ "$(cat "$tmp/quiz.txt")" = "$(printf 'Welcome\nHello Bob')" ] || fail "the file holds: $(od -c "$tmp/quiz.txt" | head -n 4)"

printf '%s\n' 'Kov []' 'p: ask/hide "Password: " print ["got" p]' >"$tmp/hide.kov"
tm send-keys -l "clear; HOME='$tmp' '$kov' '$tmp/hide.kov' > '$tmp/hide.txt'; echo hide-ended"
tm send-keys Enter
wait_for "screen | grep -q '^Password: \$'" || fail "no hidden question with standard output in a file:
$(screen)"
tm send-keys -l secret
wait_for "screen | grep -qx 'Password: \*\*\*\*\*\*'" || fail "no stars for the hidden answer:
$(screen)"
tm send-keys Enter
expect hide-ended
screen | grep -q secret && fail "the hidden answer shows:
$(screen)"
[ "$(cat "$tmp/hide.txt")" = "got secret" ] || fail "the file holds: $(od -c "$tmp/hide.txt" | head -n 4)"

# A script's error report goes to standard error, on the terminal as printed text goes there:
# the line of a hostile data file that it quotes shows its ESC as U+FFFD, and the sequence
# does not rename the window.
printf 'a: 1 b: 12\033]2;PWNED\007x\n' >"$tmp/hostile.txt"
printf '%s\n' 'Kov []' "load %$tmp/hostile.txt" >"$tmp/hostile.kov"
tm send-keys -l "clear; HOME='$tmp' '$kov' '$tmp/hostile.kov'; echo hostile-ended"
tm send-keys Enter
expect hostile-ended
shows 'b: 12�]2;PWNEDx' || fail "the report does not show the ESC as U+FFFD:
$(screen)"
[ "$(tm display -p '#{pane_title}')" != PWNED ] || fail "the report renamed the window"

# Standard output into a pipe: the prompt shows, Up recalls the line, the log holds the
# results alone.
tm send-keys -l "clear; HOME='$tmp' '$kov' | tee '$tmp/tee.log'; echo tee-ended"
tm send-keys Enter
wait_for "screen | grep -q '^>> \$'" || fail "no prompt with standard output in a pipe:
$(screen)"
type_line "x: 10"
expect '== 10'
type_line "x + 1"
expect '== 11'
tm send-keys Up
tm send-keys Enter
wait_for "[ \$(screen | grep -c '^== 11\$') -eq 2 ]" || fail "Up and Enter did not give == 11 again:
$(screen)"
type_line q
expect tee-ended
[ "$(grep -c '^== 11$' "$tmp/tee.log")" = 2 ] || fail "the log holds: $(cat "$tmp/tee.log")"
grep -q '>>' "$tmp/tee.log" && fail "the prompt went into the log: $(cat "$tmp/tee.log")"

[ $failures -eq 0 ] || exit 1
echo "console in a terminal: ok"
