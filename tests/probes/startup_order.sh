#!/usr/bin/env bash
# The start-up layout's list still names the functions of kov: renamed or moved code drops out
# of it silently (the link skips names it does not find), and with it the layout's saving of
# resident pages. Past a tenth of the list gone, regenerate it (tools/gen_startup_order.sh).
#   startup_order.sh KOV LIST
set -euo pipefail
kov=$1 list=$2
listed=$(wc -l < "$list")
missing=$(LC_ALL=C comm -23 <(LC_ALL=C sort -u "$list") \
  <(nm "$kov" | awk '$2 ~ /^[tTwW]$/ { print $3 }' | LC_ALL=C sort -u) | wc -l)
echo "$missing of $listed listed functions are not in kov"
(( listed > 0 && missing * 10 <= listed )) || {
  echo "tools/startup.order is stale: run tools/gen_startup_order.sh" >&2
  exit 1
}
