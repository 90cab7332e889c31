#!/bin/sh
# Good compressed data whose output is larger than the memory left: decompress raises
# no-memory, which the script catches, never invalid-data (gzip and Zstandard). The archives,
# 600 MiB of zero bytes each, are made here rather than kept in the tree; the limit is below
# the output alone, whatever start-up takes.
# Usage: memory_decompress.sh path/to/kov. Exits 77 (skipped) when gzip or zstd is missing.
kov=$1
for tool in gzip zstd; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
head -c 629145600 /dev/zero | gzip -c > bomb.gz || exit 1
head -c 629145600 /dev/zero | zstd -q -c > bomb.zst || exit 1
cat > probe.kov <<'KOV'
Kov []
foreach [m file] [gzip %bomb.gz zstd %bomb.zst][
	r: try [decompress read/binary file m]
	print [m type? r either error? r [r/id] [length? r]]
]
KOV
out=$( (ulimit -v 600000 && "$kov" probe.kov </dev/null) 2>&1; echo "status $?")
expected='gzip error no-memory
zstd error no-memory
status 0'
if [ "$out" != "$expected" ]; then
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$out"
  exit 1
fi
echo "ok"
