#!/bin/sh
# A whole-file write that fails part-way keeps the old contents: past the file-size limit
# (ulimit -f) the write raises access/cannot-open (the process is not ended by SIGXFSZ) and
# the file still holds what it held, with no stray file left beside it; a new file is not
# made at all, and a file with a second name, written in place, stays one file. A rewritten
# file keeps its mode, a new one gets the mode the umask gives, a symbolic link stays a link
# to the rewritten file, a file with a second name is rewritten in place (both names see the
# new contents), and /append and /seek write in place. The file standard output or error has
# open is emptied and written in place, so what is printed afterwards lands in it too: also
# when the shell opened it to be written from its start (>, 2>), where kov's own offset must
# follow what the write, an append, a save or a child's output put there, leaving no hole of
# NUL bytes and writing over nothing. A named pipe whose reader stops fails the write
# (access/cannot-open) and the script goes on, while kov's own output, by whatever name, still
# ends it by SIGPIPE (status 141).
# Usage: file_write.sh PATH-TO-kov
kov=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

printf 'old' > keep.txt
printf 'old' > linked.txt && ln linked.txt linked2.txt
cat > big.kov <<'KOV'
Kov []
big: append/dup copy "" "0123456789abcdef" 10000
e: try [write %keep.txt big]
print ["existing" either error? e [e/id] ["written"]]
e: try [write %new.txt big]
print ["new" either error? e [e/id] ["written"] exists? %new.txt]
e: try [write %linked.txt big]
print ["linked" either error? e [e/id] ["written"]]
write %keep.txt "small"
print ["after" read %keep.txt]
KOV
# Each limit unit is at least 512 bytes: 16 of them hold the small writes, not 160000 bytes.
out=$( (ulimit -f 16 && HOME="$dir" "$kov" big.kov 2>&1); echo "status $?")
# The small write after the failures went through: show what the big one left meanwhile.
expected='existing cannot-open
new cannot-open false
linked cannot-open
after small
status 0'
[ "$out" = "$expected" ] || fail "past the size limit: [$out]"
ls -A | grep -q '^\.kov-' && fail "a replacement file was left behind"
[ linked.txt -ef linked2.txt ] || fail "a file with two names was split by a failed write"

printf 'old' > kept.txt
cat > check.kov <<'KOV'
Kov []
write %kept.txt big: append/dup copy "" "x" 100000
print ["kept" (read %kept.txt) = big]
KOV
(ulimit -f 16 && HOME="$dir" "$kov" check.kov > /dev/null 2>&1)
[ "$(cat kept.txt)" = old ] || fail "a failed write destroyed the old contents"

printf 'old' > mode.txt && chmod 640 mode.txt
printf 'old' > target.txt && ln -s target.txt link.txt
printf 'old' > one.txt && ln one.txt two.txt
printf 'abcdef' > append.txt
cat > kinds.kov <<'KOV'
Kov []
write %mode.txt "new"
write %link.txt "through the link"
write %one.txt "both names"
write/append %append.txt "gh"
write/seek %append.txt "XY" 1
write %/dev/null "nothing"
write %made.txt "new"
KOV
(umask 027 && HOME="$dir" "$kov" kinds.kov) || fail "kinds.kov failed"
[ "$(stat -c %a made.txt)" = 640 ] || fail "a new file's mode is not the umask's: $(stat -c %a made.txt)"
[ "$(cat mode.txt)" = new ] || fail "mode.txt not rewritten"
[ "$(stat -c %a mode.txt)" = 640 ] || fail "the mode was not kept: $(stat -c %a mode.txt)"
[ -L link.txt ] || fail "the link was replaced by a file"
[ "$(cat target.txt)" = "through the link" ] || fail "the link's target was not rewritten"
[ "$(cat two.txt)" = "both names" ] || fail "a file with two names was split in two"
[ "$(cat append.txt)" = aXYdefgh ] || fail "append and seek: $(cat append.txt)"
ls -A | grep -q '^\.kov-' && fail "a replacement file was left behind"

# Each name that reaches the file the process's output goes to: what is printed after the
# write follows what it wrote, in the same file.
printf 'Kov []\nprint "one" write %%/dev/stdout "two^/" print "three"\n' > stdout.kov
printf 'Kov []\nprint "one" write %%out.txt "two^/" print "three"\n' > byname.kov
printf 'Kov []\nwrite/append %%/dev/stderr "one^/" write %%/dev/stderr "two^/" write/append %%/dev/stderr "three^/"\n' > stderr.kov
for script in stdout.kov byname.kov; do
	rm -f out.txt
	HOME="$dir" "$kov" $script >> out.txt || fail "$script failed"
	[ "$(cat out.txt)" = "two
three" ] || fail "$script: output after the write went elsewhere: [$(cat out.txt)]"
done
rm -f out.txt
HOME="$dir" "$kov" stderr.kov 2>> out.txt || fail "stderr.kov failed"
[ "$(cat out.txt)" = "two
three" ] || fail "stderr.kov: output after the write went elsewhere: [$(cat out.txt)]"
ls -A | grep -q '^\.kov-' && fail "a replacement file was left behind"

# The same files opened by the shell to be written from the start: each script prints, writes
# through a name that reaches the file, then prints again.
printf 'Kov []\nprint "first line printed" write %%/dev/stdout "W^/" print "after"\n' > so.kov
printf 'Kov []\nprint "first line printed" write %%out.txt "W^/" print "after"\n' > own.kov
printf 'Kov []\nprint "first line printed" write %%/dev/stderr "W^/" print "after"\n' > se.kov
printf 'Kov []\nprint "first" write/append %%/dev/stdout "A^/" print "after"\n' > append.kov
printf 'Kov []\nprint "first line printed" save %%/dev/stdout [a b] print "after"\n' > save.kov
printf 'Kov []\nprint "first" call/wait/output "echo hi" %%/dev/stdout print "after"\n' > child.kov
printf 'Kov []\nwrite/append %%/dev/stderr "one^/" 1 / 0\n' > report.kov
# "|" stands for a line feed.
while read -r script redirect expected; do
	rm -f out.txt
	case $redirect in
	'>') HOME="$dir" "$kov" $script > out.txt ;;
	'>&') HOME="$dir" "$kov" $script > out.txt 2>&1 ;;
	esac
	printf '%s' "$expected" | tr '|' '\n' > want.txt
	cmp -s out.txt want.txt || fail "$script with $redirect: [$(tr '\000\n' '@|' < out.txt)] (@ a NUL byte), not [$expected]"
done <<'ROWS'
so.kov > W|after|
own.kov > W|after|
se.kov >& W|after|
append.kov > first|A|after|
save.kov > a bafter|
child.kov > first|hi|after|
ROWS
# Standard error alone, from its start: the report follows the append.
rm -f out.txt
HOME="$dir" "$kov" report.kov 2> out.txt
[ "$(head -n 1 out.txt)" = one ] || fail "report.kov with 2>: the report wrote over the append: [$(head -n 1 out.txt)]"

# A named pipe whose reader takes ten bytes and goes.
mkfifo pipe
head -c 10 pipe > /dev/null &
reader=$!
printf 'Kov []\ne: try [write %%pipe append/dup copy "" "0123456789" 100000] print [e/type e/id] print "after"\n' > fifo.kov
out=$(HOME="$dir" "$kov" fifo.kov 2>&1; echo "status $?")
kill $reader 2> /dev/null
[ "$out" = "access cannot-open
after
status 0" ] || fail "a named pipe whose reader stopped: [$out]"
# kov's own output through its name, on a pipe whose reader goes.
printf 'Kov []\nwrite %%/dev/stdout append/dup copy "" "0123456789" 100000 print "on"\n' > gone.kov
status=$( { HOME="$dir" "$kov" gone.kov; echo $? > status; } | head -c 10 > /dev/null; cat status)
[ "$status" = 141 ] || fail "output to its own pipe whose reader went: status $status, not 141"

[ $failures -eq 0 ] || exit 1
echo "file writes: ok"
