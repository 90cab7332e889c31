#!/bin/sh
# Three processes that start at once on an empty settings folder and fill one empty download
# cache together: each makes the cache's folders that the others may be making at the same
# moment (path-thru on the same 300 URLs), and none fails on a folder another one just made.
# Usage: cache_race.sh PATH-TO-kov
kov=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
cat > fill.kov <<'KOV'
Kov []
while [not exists? %go] [wait 0.001]
made: 0
folders: copy ""
repeat i 300 [
	e: try [path-thru to url! rejoin [http://example.com/ i]]
	either error? e [print ["failed:" e/id mold e/arg1]] [
		made: made + 1
		append append folders to-local-file first split-path e newline
	]
]
write rejoin [%folders- system/script/args] folders
print ["made" made "cache" mold exists? system/options/thru-cache "settings" mold exists? system/options/cache]
KOV
mkdir home
for i in 1 2 3; do
	HOME="$dir/home" "$kov" fill.kov $i > "out$i" 2>&1 &
done
sleep 1
touch go
wait
failures=0
for i in 1 2 3; do
	out=$(cat "out$i")
	if [ "$out" != "made 300 cache true settings true" ]; then
		echo "FAIL process $i: [$out]"
		failures=$((failures + 1))
	fi
done
# Nor was a folder one process made or found taken away by another's clean-up.
for folder in $(cat folders-1 folders-2 folders-3 2>/dev/null | sort -u); do
	[ -d "$folder" ] || { echo "FAIL $folder is gone"; failures=$((failures + 1)); }
done
[ $failures -eq 0 ] || exit 1
echo "three processes on one cache: ok"
