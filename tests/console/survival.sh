#!/bin/sh
# The console survives any definition of the user's: for every global word that the console's
# own code uses, a piped session gives the word a string (and, when its value was a function,
# a function that prints; when it was a typeset, which the type tests read by name, no value
# and a function), then evaluates `1 + 2` and `quit`: the result "== 3" comes and the
# process ends with status 0. The words come from the console itself (the private words its
# code is bound to), so a word the code starts to use is tested without a change here.
# Also: a fresh console gives no value to the short names a user picks first.
# Usage: survival.sh PATH-TO-kov [WORD...]   (words given: only those)
# KOV_SESSION_SECONDS: how long one session may take (20 s by default).
set -u
kov=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The console's words: those of the context its loop's code is bound to, which is neither the
# global one nor an object or function of its own. Each line: the word, then "function" when
# its start-up value is a function of any kind, "typeset" when it is a typeset.
cat > "$tmp/words.kov" <<'EOF'
Kov []
private: none
find-private: func [code /local found] [
	foreach v code [
		case [
			all [any-word? :v v = 'forever] [return context? v]
			any [block? :v paren? :v] [if found: find-private v [return found]]
		]
	]
	none
]
private: find-private body-of :system/console/run
foreach w words-of private [
	v: get/any in private w
	print case [
		any-function? :v [rejoin [mold w " function"]]
		typeset? :v [rejoin [mold w " typeset"]]
		true [mold w]
	]
]
EOF
if [ $# -gt 0 ]; then
    for w in "$@"; do echo "$w function"; done > "$tmp/words"
else
    HOME=$tmp "$kov" "$tmp/words.kov" > "$tmp/words" 2>&1 || { cat "$tmp/words"; exit 1; }
fi
count=$(wc -l < "$tmp/words")
[ "$count" -gt 50 ] || [ $# -gt 0 ] || fail "the console's words: only $count found"

# Runs kov on $tmp/in, its output in $tmp/out, capped at some 2 MB: a console that prints
# without end must not fill the disk until the timeout.
run_kov() {
    (ulimit -f 4096; HOME=$tmp exec timeout "${KOV_SESSION_SECONDS:-20}" "$kov" < "$tmp/in" > "$tmp/out" 2>&1)
}

# One session: its input, then the check of its output and status.
session() {  # word definition
    line_session "$1" "$1: $2"
}
line_session() {  # word line
    word=$1
    # The check line must not itself use the word it checks.
    check='1 + 2'
    [ "$word" = "+" ] && check='3'
    printf '%s\n%s\nquit\n' "$2" "$check" > "$tmp/in"
    run_kov
    status=$?
    grep -q '^== 3$' "$tmp/out" || { fail "$2: no '== 3':"; head -c 2000 "$tmp/out"; }
    [ $status -eq 0 ] || fail "$2: exit status $status"
}
user_function='func [] [prin "(the user'"'"'s)"]'
while read -r word kind; do
    session "$word" '"Ada"'
    case $kind in
        function) session "$word" "$user_function" ;;
        typeset) line_session "$word" "unset '$word"; session "$word" "$user_function" ;;
    esac
done < "$tmp/words"
# The type tests the console uses read typeset words: those are the console's own too.
[ $# -gt 0 ] || grep -q ' typeset$' "$tmp/words" || fail "no typeset among the console's words"

# A typeset word the loop's own checks use, unset: each line after it runs once, and nothing
# is printed without end.
printf '%s\n' "unset 'any-function!" 'print 1 + 2' '1 + 2' > "$tmp/in"
run_kov
status=$?
tail -n +4 "$tmp/out" > "$tmp/tail"
printf '3\n== 3\n' | cmp -s - "$tmp/tail" || { fail "unset 'any-function!:"; head -c 2000 "$tmp/out"; }
[ $status -eq 0 ] || fail "unset 'any-function!: exit status $status"

# The console's own fields are the user's to set too. Each field in turn is set to none, to a
# string and, when it does not hold a function, to a function; then a printed line and a result
# line still come, and the end of the input ends the console with status 0. (A field of the
# engine's functions set to a function of the user's is the user's engine: not tested here.)
cat > "$tmp/fields.kov" <<'EOF'
Kov []
foreach w words-of system/console [
	print either any-function? get/any in system/console w [rejoin [mold w " function"]] [mold w]
]
EOF
if [ $# -eq 0 ]; then
    HOME=$tmp "$kov" "$tmp/fields.kov" > "$tmp/fields" 2>&1 || { cat "$tmp/fields"; exit 1; }
    fields=$(wc -l < "$tmp/fields")
    [ "$fields" -eq 25 ] || fail "the console's fields: $fields found"
else
    : > "$tmp/fields"
fi
field_session() {  # field value
    printf 'system/console/%s: %s\nprint 1 + 2\n1 + 2\n' "$1" "$2" > "$tmp/in"
    HOME=$tmp timeout "${KOV_SESSION_SECONDS:-20}" "$kov" < "$tmp/in" > "$tmp/out" 2>&1
    status=$?
    # The result prefix is the field result's own business.
    if grep -q '^3$' "$tmp/out" && { [ "$1" = result ] || grep -q '^== 3$' "$tmp/out"; }; then :; else
        fail "system/console/$1: $2: the lines after it did not run:"; head -c 2000 "$tmp/out"
    fi
    [ $status -eq 0 ] || fail "system/console/$1: $2: exit status $status"
}
while read -r field kind; do
    field_session "$field" none
    field_session "$field" '"Ada"'
    [ "$kind" = function ] || field_session "$field" 'func [] [1]'
done < "$tmp/fields"

# Every field at once: the lines after it run and print (with no result prefix, the result
# shows after the word none). A size that is not a pair counts as 80 columns, which cuts a
# long result to 73 characters and "...".
printf '%s\n' 'foreach w words-of system/console [set in system/console w none]' 'print 1 + 2' '1 + 2' \
    'print "still here"' > "$tmp/in"
HOME=$tmp timeout "${KOV_SESSION_SECONDS:-20}" "$kov" < "$tmp/in" > "$tmp/out" 2>&1
status=$?
tail -n 3 "$tmp/out" > "$tmp/tail"
printf '3\nnone 3\nstill here\n' | cmp -s - "$tmp/tail" || { fail "every field set to none:"; cat "$tmp/out"; }
[ $status -eq 0 ] || fail "every field set to none: exit status $status"
printf '%s\n' 'system/console/size: none' 'append/dup copy "" "x" 100' '1 + 2' > "$tmp/in"
HOME=$tmp timeout "${KOV_SESSION_SECONDS:-20}" "$kov" < "$tmp/in" > "$tmp/out" 2>&1
status=$?
tail -n 2 "$tmp/out" > "$tmp/tail"
printf '== {%s...\n== 3\n' "$(printf '%072d' 0 | tr 0 x)" | cmp -s - "$tmp/tail" || { fail "size: none:"; cat "$tmp/out"; }
[ $status -eq 0 ] || fail "size: none: exit status $status"
# A script run with --catch takes the loop's own field away, or the typeset that launch's check
# of that field reads, before the loop starts.
for definition in 'system/console/run: none' "unset 'any-function!"; do
    printf '%s\n' 'Kov []' "$definition" 'print "script done"' > "$tmp/no-loop.kov"
    printf '%s\n' '1 + 2' > "$tmp/in"
    (cd "$tmp" && HOME=$tmp timeout "${KOV_SESSION_SECONDS:-20}" "$kov" --catch no-loop.kov < in > out 2>&1)
    status=$?
    printf 'script done\n== 3\n' | cmp -s - "$tmp/out" || { fail "--catch after $definition:"; cat "$tmp/out"; }
    [ $status -eq 0 ] || fail "--catch after $definition: exit status $status"
done

# A fresh console: the names a user is likely to choose have no value yet.
printf '%s\n' 'print mold collect [foreach zz-w [a b c d e f g h i j k n p s t v w x y z count value word name names list line lines data item items key type size map face screen title content row rows result results out file files path text str char num total][if value? zz-w [keep zz-w]]]' > "$tmp/in"
HOME=$tmp "$kov" < "$tmp/in" > "$tmp/out" 2>&1
grep -q '^\[\]$' "$tmp/out" || { fail "words with a value at start:"; cat "$tmp/out"; }

[ $failures -eq 0 ] || exit 1
echo "the console survived the user's definitions of $count words"
