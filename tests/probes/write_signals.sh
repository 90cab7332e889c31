#!/bin/sh
# A whole-file write ended by SIGTERM or SIGHUP, or by a signal that ends the process with no
# word to it (SIGUSR1, SIGALRM), ends kov as the signal does (status 128 and the signal) and
# leaves the old contents, or no file when there was none, and no half-written replacement
# file beside it: the ending removes that file first. Each write is of 150 MB,
# signalled once its replacement file exists; a write the signal reaches only once it is done
# (a busy machine) leaves the new contents, which is right too, and is tried again, so that
# each row is seen cut short at least once.
# Usage: write_signals.sh PATH-TO-kov
kov=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
size=150000000

cat > big.kov <<'KOV'
Kov []
big: append/dup copy #{} #{30313233343536373839} 15000000
write %target.bin big
print "written"
wait 60
KOV

# signal, status, whether the target exists before
while read -r sig status existing; do
	caught=0
	for attempt in 1 2 3 4 5; do
		rm -f target.bin out
		[ "$existing" = yes ] && printf 'old' > target.bin
		HOME="$dir" env --default-signal=TERM,HUP,USR1,ALRM "$kov" big.kov > out 2>&1 &
		pid=$!
		# Until the replacement file is there, the write is done, or kov has ended.
		while kill -0 $pid 2> /dev/null && [ ! -s out ]; do
			for f in .kov-*; do [ -e "$f" ] && break 2; done
		done
		kill -$sig $pid 2> /dev/null
		wait $pid
		got=$?
		[ "$got" = "$status" ] || fail "SIG$sig, target existing: $existing: status $got, not $status: $(cat out)"
		if ls -A | grep -q '^\.kov-'; then
			fail "SIG$sig, target existing: $existing: a replacement file was left behind"
			rm -f .kov-*
			break
		fi
		if [ -e target.bin ] && [ "$(stat -c %s target.bin)" = $size ] && [ "$(head -c 10 target.bin)" = 0123456789 ]; then
			continue   # the signal came after the write
		fi
		if [ "$existing" = yes ]; then
			[ "$(cat target.bin 2> /dev/null)" = old ] || fail "SIG$sig: the old contents were lost"
		else
			[ -e target.bin ] && fail "SIG$sig: a new target was left cut short"
		fi
		caught=1
		break
	done
	[ $caught = 1 ] || [ $failures -gt 0 ] || fail "SIG$sig, target existing: $existing: no signal came during the write in five tries"
done <<'ROWS'
TERM 143 yes
TERM 143 no
HUP 129 yes
HUP 129 no
USR1 138 yes
ALRM 142 no
ROWS

[ $failures -eq 0 ] || exit 1
echo "signals during a whole-file write: ok"
