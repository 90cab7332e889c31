#!/bin/sh
# Tab completion of a file name in a folder that exists but may not be read (another user's,
# mode 0700): complete-input offers nothing, as for a folder that does not exist, so that the
# line editor puts the Tab in; a folder that may be read still completes. Run as root, the
# script drops to the user nobody (setpriv or runuser); it skips, status 77, only when it
# cannot.
# Usage: refused_completion.sh PATH-TO-kov
kov=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

. "$(dirname "$0")/as_user.sh"

dir=$(mktemp -d)
trap 'chmod -R u+rwx "$dir" 2>/dev/null; rm -rf "$dir"' EXIT
chmod 755 "$dir"
# The user may not reach the build tree: it runs its own copy.
cp "$kov" "$dir/kov" && chmod 755 "$dir/kov"
mkdir "$dir/closed" "$dir/open"
touch "$dir/closed/secret" "$dir/open/shown"
chmod 755 "$dir/open"
if [ "$(id -u)" -eq 0 ]; then chmod 700 "$dir/closed"; else chmod 000 "$dir/closed"; fi

cat > "$dir/complete.kov" <<KOV
Kov []
foreach text ["%$dir/closed/" "%$dir/closed/se" "%$dir/open/sh"][
	print mold try [kov-complete-ctx/complete-input tail copy text true]
]
KOV
chmod 644 "$dir/complete.kov"
out=$(HOME="$dir" as_user "$dir/kov" "$dir/complete.kov" 2>&1)
want='[]
[]
[""]'
[ "$out" = "$want" ] || fail "completion in a folder that may not be read:
got:
$out
want:
$want"

[ $failures -eq 0 ] || exit 1
echo "refused completion: ok"
