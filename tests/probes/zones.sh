#!/bin/sh
# The local date under time zones given by TZ: `now` names the same instant as `now/utc`
# whatever the zone, and its zone is the nearest one a date can hold (whole quarter hours, at
# most 15:45 either way); a zone that fits is read as it is. to-local-date carries the same
# zone and instant.
# Usage: zones.sh PATH-TO-kov
kov=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Two readings a second apart at most: the instant is the same when they differ by less than
# two seconds (a zone read wrongly moves it by a quarter hour or more).
cat > "$dir/zone.kov" <<'KOV'
Kov []
n: now u: now/utc
d: difference n u
l: to-local-date u
print [
	now/zone
	either (absolute to float! d) < 2 ["same-instant"] [rejoin ["moved " d]]
	either all [l/zone = now/zone (absolute to float! difference l u) < 1] ["local-date-ok"] [mold l]
]
KOV

# TZ, then the zone shown. A POSIX TZ counts hours west of UTC: XXX-20 is UTC+20.
while read -r tz want; do
    got=$(TZ=$tz "$kov" "$dir/zone.kov" 2>&1)
    [ "$got" = "$want same-instant local-date-ok" ] || fail "TZ=$tz: got [$got], want [$want same-instant local-date-ok]"
done <<'ROWS'
XXX-20 15:45:00
XXX+0:20 -0:15:00
XXX+24 -15:45:00
XXX-16 15:45:00
XXX-0:07 0:00:00
XXX-0:08 0:15:00
XXX-5:50 5:45:00
XXX-5:30 5:30:00
XXX-5:45 5:45:00
XXX+3:30 -3:30:00
XXX-13:45 13:45:00
XXX-14 14:00:00
XXX-15:45 15:45:00
UTC0 0:00:00
ROWS

# A zone of the system's zone database, when it is there.
if [ -e /usr/share/zoneinfo/Asia/Kathmandu ]; then
    got=$(TZ=Asia/Kathmandu "$kov" "$dir/zone.kov" 2>&1)
    [ "$got" = "5:45:00 same-instant local-date-ok" ] || fail "TZ=Asia/Kathmandu: got [$got]"
fi

# A zone the script sets with set-env is the one its own `now` reads from then on, as its
# children's is.
cat > "$dir/set-zone.kov" <<'KOV'
Kov []
foreach tz ["XXX-5:30" "XXX+3" "UTC0"] [
	set-env "TZ" tz
	n: now u: now/utc
	prin [now/zone either (absolute to float! difference n u) < 2 ["same-instant"] ["moved"] ""]
]
KOV
got=$(TZ=XXX-2 "$kov" "$dir/set-zone.kov" 2>&1)
[ "$got" = "5:30:00 same-instant -3:00:00 same-instant 0:00:00 same-instant " ] || fail "TZ set by the script: got [$got]"

[ $failures -eq 0 ] || exit 1
echo "zones: ok"
