#!/bin/sh
# A folder that exists but may not be entered (another user's, mode 0700): change-dir and a
# direct set of system/options/path raise access/cannot-open with the folder, and the active
# directory stays the one the process is in (what-dir, clean-path, relative names). Run as
# root, the script drops to the user nobody (setpriv or runuser); it skips, status 77, only
# when it cannot.
# Usage: refused_folder.sh PATH-TO-kov
kov=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

. "$(dirname "$0")/as_user.sh"

dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir" 2>/dev/null; rm -rf "$dir"' EXIT
chmod 755 "$dir"
# The user may not reach the build tree: it runs its own copy.
cp "$kov" "$dir/kov" && chmod 755 "$dir/kov"
mkdir "$dir/work" "$dir/closed"
if [ "$(id -u)" -eq 0 ]; then chown "$uid:$gid" "$dir/work"; fi
chmod 755 "$dir/work"
# Another user's folder when run as root; a user other than root is refused a folder of its
# own that takes nobody in.
if [ "$(id -u)" -eq 0 ]; then chmod 700 "$dir/closed"; else chmod 000 "$dir/closed"; fi

cat > "$dir/work/refused.kov" <<'KOV'
Kov []
here: what-dir
foreach code [
	[change-dir %../closed/]
	[system/options/path: %../closed/]
	[system/options/path: clean-path %../closed/]
][
	e: try code
	print [
		mold code
		either error? e [form reduce [e/type e/id mold e/arg1]] ["no error"]
		what-dir = here
		(to-kov-file get-current-dir) = here
		(clean-path %x) = rejoin [here %x]
	]
]
KOV
out=$(cd "$dir/work" && HOME="$dir/work" as_user "$dir/kov" refused.kov 2>&1)
want="[change-dir %../closed/] access cannot-open %$dir/closed/ true true true
[system/options/path: %../closed/] access cannot-open %../closed/ true true true
[system/options/path: clean-path %../closed/] access cannot-open %$dir/closed/ true true true"
[ "$out" = "$want" ] || fail "a refused folder:
got:
$out
want:
$want"

[ $failures -eq 0 ] || exit 1
echo "refused folder: ok"
