#!/bin/sh
# A whole-file write asks the kernel whether the file may be written, as a write in place
# would, before it puts a new file in its place: a folder that takes new files gives no right
# to replace a read-only file or another's. As an unprivileged user in a folder it may write:
# a file of its own made read-only (chmod 444), a file of another owner and group, a file of
# its own whose owner bits forbid what its group bits allow, and a link to a read-only file
# are refused with access/cannot-open and keep their bytes and mode; a writable file, a file
# of another group that it owns or may write through its group, and a link to a writable file
# are written. The superuser, whom the kernel lets write any file, still writes a read-only
# one. Run as root, the script drops to the user nobody (setpriv or runuser); it skips, status
# 77, only when it cannot.
#
# With "limits", under the file-size limit (ulimit -f): a file that must be rewritten in place,
# since no file can be made beside it (the user's file in a folder of the system's) or none
# can be given its owner (a group's file of another owner), is refused whole when the new
# contents would not fit (access/cannot-open), its old bytes, mode and owner kept; new
# contents that fit go over the old ones and the file is cut to their length.
# Usage: file_permissions.sh PATH-TO-kov [limits]
kov=$1
limits=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

. "$(dirname "$0")/as_user.sh"
# A group the user is not in, for files of another group.
other=0
[ "$gid" -eq 0 ] && other=1

dir=$(mktemp -d)
trap "rm -rf \"$dir\"" EXIT
chmod 755 "$dir"
# The user may not reach the build tree: it runs its own copy.
cp "$kov" "$dir/kov" && chmod 755 "$dir/kov"
work="$dir/work"
mkdir "$work"
cd "$work" || exit 1   # scripts run in the folder they are in: theirs is this one
make_file() {  # name owner:group mode
    printf 'old' > "$1"
    [ "$(id -u)" -eq 0 ] && chown "$2" "$1"
    chmod "$3" "$1"
}
# name, owner and group, mode, what the write gives; a link names its target after "->".
# Files of another owner or group can be made only by the superuser: a user running the
# probe itself tries the others.
cases="read-only.txt $uid:$gid 444 cannot-open
theirs.txt 0:$other 664 cannot-open
owner-bits.txt $uid:$other 464 cannot-open
ro-link.txt->ro-target.txt $uid:$gid 444 cannot-open
mine.txt $uid:$gid 640 written
group-mine.txt $uid:$other 644 written
through-group.txt 0:$gid 664 written
link.txt->link-target.txt $uid:$gid 640 written"
[ "$(id -u)" -eq 0 ] || cases=$(echo "$cases" | grep " $uid:$gid ")
echo "$cases" | while read -r name owner mode result; do
    file=${name#*->}
    make_file "$file" "$owner" "$mode"
    if [ "$file" != "$name" ]; then
        ln -s "$file" "${name%->*}"
        [ "$(id -u)" -eq 0 ] && chown -h "$uid:$gid" "${name%->*}"
    fi
done
[ "$(id -u)" -eq 0 ] && chown "$uid:$gid" "$work"
names=$(echo "$cases" | while read -r name owner mode result; do printf '%s ' "${name%->*}"; done)
expected=$(echo "$cases" | while read -r name owner mode result; do echo "${name%->*} $result"; done)
cat > "$work/probe.kov" <<'KOV'
Kov []
foreach name system/options/args [
	r: try [write to file! name "new" 'written]
	print [name either error? r [r/id] [r]]
]
KOV
# shellcheck disable=SC2086
out=$(cd "$work" && HOME="$dir" as_user "$dir/kov" "$work/probe.kov" $names 2>&1)
[ "$out" = "$expected" ] || fail "writes as user $uid: [$out]"
echo "$cases" | while read -r name owner mode result; do
    file=${name#*->}
    want=old
    [ "$result" = written ] && want=new
    [ "$(cat "$file")" = "$want" ] || echo "FAIL: $file holds $(cat "$file"), not $want"
    got=$(stat -c '%a %u:%g' "$file")
    [ "$got" = "$mode $owner" ] || echo "FAIL: $file is now $got, not $mode $owner"
    if [ "$file" != "$name" ] && [ ! -L "${name%->*}" ]; then echo "FAIL: ${name%->*} is no longer a link"; fi
done > checks
[ -s checks ] && { cat checks; failures=$((failures + 1)); }
rm -f checks
ls -A | grep -q '^\.kov-' && fail "a replacement file was left behind"

if [ "$limits" = limits ]; then
    # name, owner and group, result, size after; each holds 8,000 bytes of "k" and is given
    # 300,000 bytes of "n" (3 for the last), over the limit either way a shell counts it. The
    # folder sys/ takes no new file from the user: the system's, or the user's own made
    # read-only when the probe is not run as root.
    rows="grp-keep.txt 0:$gid cannot-open 8000
sys/keep.txt $uid:$gid cannot-open 8000
sys/small.txt $uid:$gid written 3"
    [ "$(id -u)" -eq 0 ] || rows=$(echo "$rows" | grep -v '^grp-')
    mkdir sys
    echo "$rows" | while read -r name owner result size; do
        head -c 8000 /dev/zero | tr '\0' k > "$name"
        [ "$(id -u)" -eq 0 ] && chown "$owner" "$name"
        chmod 664 "$name"
    done
    [ "$(id -u)" -eq 0 ] || chmod 555 sys
    cat > "$work/limit.kov" <<'KOV'
Kov []
foreach name system/options/args [
	n: either find name "small" [3] [300000]
	r: try [write to file! name append/dup copy "" "n" n 'written]
	print [name either error? r [r/id] [r] size? to file! name]
]
KOV
    names=$(echo "$rows" | while read -r name owner result size; do printf '%s ' "$name"; done)
    expected=$(echo "$rows" | while read -r name owner result size; do echo "$name $result $size"; done)
    # shellcheck disable=SC2086
    out=$(cd "$work" && ulimit -f 100 && HOME="$dir" as_user "$dir/kov" "$work/limit.kov" $names 2>&1)
    [ "$out" = "$expected" ] || fail "in place under the file-size limit: [$out]"
    echo "$rows" | while read -r name owner result size; do
        want=$(head -c 8000 /dev/zero | tr '\0' k)
        [ "$result" = written ] && want=nnn
        [ "$(cat "$name")" = "$want" ] || echo "FAIL: $name holds $(head -c 20 "$name")... ($(stat -c %s "$name") bytes)"
        got=$(stat -c '%a %u:%g' "$name")
        [ "$got" = "664 $owner" ] || echo "FAIL: $name is now $got, not 664 $owner"
    done > checks
    [ -s checks ] && { cat checks; failures=$((failures + 1)); }
    rm -f checks
    chmod 755 sys
    ls -A sys | grep -q '^\.kov-' && fail "a replacement file was left in sys/"
fi

# The superuser may write a read-only file: the kernel says so, not the mode bits.
if [ "$(id -u)" -eq 0 ]; then
    make_file root-ro.txt 0:0 444
    printf 'Kov []\nwrite %%root-ro.txt "new"\n' > "$work/root.kov"
    HOME="$dir" "$dir/kov" "$work/root.kov" || fail "root.kov failed"
    [ "$(cat root-ro.txt)" = new ] || fail "the superuser could not write a read-only file"
    [ "$(stat -c %a root-ro.txt)" = 444 ] || fail "the superuser's write changed the mode"
fi

[ $failures -eq 0 ] || exit 1
echo "write permissions: ok"
