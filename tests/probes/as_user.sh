# Shared by the probes that need a user who is not root: `as_user CMD...` runs CMD as that
# user. Run as root, it drops to the user nobody (setpriv, else runuser) and sets uid and gid
# to nobody's; run as another user, CMD runs as it is and uid and gid are that user's. Exits
# 77 (skipped) when root has no way to drop.
#   . "$(dirname "$0")/as_user.sh"
as_user() { "$@"; }
if [ "$(id -u)" -eq 0 ]; then
    uid=$(id -u nobody 2>/dev/null) && gid=$(id -g nobody 2>/dev/null) || {
        echo "SKIP: no user nobody to drop to"; exit 77; }
    if command -v setpriv > /dev/null 2>&1; then
        as_user() { setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@"; }
    elif command -v runuser > /dev/null 2>&1; then
        as_user() { runuser -u nobody -- "$@"; }
    else
        echo "SKIP: running as root with neither setpriv nor runuser to drop privileges"; exit 77
    fi
else
    uid=$(id -u)
    gid=$(id -g)
fi
