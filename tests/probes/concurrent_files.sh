#!/bin/sh
# Several kov processes on one file at once. Three append lines to one log (one of them a
# binary with /lines, its line feed added): every line is kept, whole, none written over or
# torn, as the system's appending makes each write land at the end as it stands. Two rewrite
# one file whole, again and again, while a third reads it: the reader never finds it empty,
# since its name always holds a complete file, the old one or a new one. The processes wait
# for a go file, so that their writes overlap however slowly each one starts.
# Usage: concurrent_files.sh PATH-TO-kov
kov=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat > append.kov <<'KOV'
Kov []
id: system/options/args/1
until [exists? %go] [wait 0.01]
repeat i 2000 [
	line: rejoin [id " line " i " " append/dup copy "" "x" 50]
	either id = "C" [write/append/lines %log.txt to binary! line] [write/append %log.txt append line lf]
]
KOV
for id in A B C; do HOME="$dir" "$kov" append.kov $id & done
touch go
wait
lines=$(wc -l < log.txt)
bad=$(grep -cvE '^[ABC] line [0-9]+ x{50}$' log.txt)
[ "$lines" = 6000 ] && [ "$bad" = 0 ] || fail "three appenders left $lines lines, $bad of them not whole: $(grep -vE '^[ABC] line [0-9]+ x{50}$' log.txt | head -n 3)"

cat > rewrite.kov <<'KOV'
Kov []
id: system/options/args/1
until [exists? %go2] [wait 0.01]
repeat i 3000 [write %s4.txt rejoin [id " " i " " append/dup copy "" "z" 200]]
write to file! rejoin ["done-" id] ""
KOV
cat > read.kov <<'KOV'
Kov []
empty: 0 reads: 0
until [exists? %go2] [wait 0.01]
; Until both writers are done (a bound, should one of them never finish).
until [
	if empty? read/binary %s4.txt [empty: empty + 1]
	any [all [exists? %done-A exists? %done-B] (reads: reads + 1) > 1000000]
]
print ["empty reads:" empty]
KOV
printf 'first' > s4.txt
HOME="$dir" "$kov" rewrite.kov A &
HOME="$dir" "$kov" rewrite.kov B &
HOME="$dir" "$kov" read.kov > read.out 2>&1 &
touch go2
wait
[ "$(cat read.out)" = "empty reads: 0" ] || fail "a reader beside two writers: $(cat read.out)"
ls -A | grep -q '^\.kov-' && fail "a replacement file was left behind"

[ $failures -eq 0 ] || exit 1
echo "several processes on one file: ok"
