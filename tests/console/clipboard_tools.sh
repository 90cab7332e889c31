#!/bin/sh
# The system clipboard through its tools: with WAYLAND_DISPLAY set and wl-copy / wl-paste on
# the PATH (or DISPLAY set and xclip), kov hands text and file lists (as text/uri-list) to
# them and reads them back. Stand-in tools keep one offer (its type and bytes) in a folder of
# this run.
# Usage: clipboard_tools.sh PATH-TO-kov
set -eu
kov=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir "$tmp/bin"
cat > "$tmp/bin/wl-copy" <<'TOOL'
#!/bin/sh
store=$(dirname "$0")/../store
case "$1" in
  --clear) rm -f "$store.type" "$store.data"; exit 0 ;;
  --type) printf '%s\n' "$2" > "$store.type"; cat > "$store.data" ;;
  *) exit 2 ;;
esac
TOOL
cat > "$tmp/bin/wl-paste" <<'TOOL'
#!/bin/sh
store=$(dirname "$0")/../store
[ -f "$store.type" ] || exit 1
case "$1" in
  --list-types) cat "$store.type" ;;
  --no-newline) [ "$3" = "$(cat "$store.type")" ] || exit 1; cat "$store.data" ;;
  *) exit 2 ;;
esac
TOOL
# xclip -selection clipboard -i [-t TYPE] | -o -t TYPE (TARGETS lists the offer's type)
mkdir "$tmp/xbin"
cat > "$tmp/xbin/xclip" <<'TOOL'
#!/bin/sh
store=$(dirname "$0")/../store
[ "$1" = -selection ] && [ "$2" = clipboard ] || exit 2
case "$3" in
  -i) if [ $# -lt 5 ]; then cat >/dev/null; rm -f "$store.type" "$store.data"; exit 0; fi
      printf '%s\n' "$5" > "$store.type"; cat > "$store.data" ;;
  -o) [ -f "$store.type" ] || exit 1
      if [ "$5" = TARGETS ]; then printf 'TARGETS\n'; cat "$store.type"; exit 0; fi
      [ "$5" = "$(cat "$store.type")" ] || exit 1; cat "$store.data" ;;
  *) exit 2 ;;
esac
TOOL
chmod +x "$tmp/bin/wl-copy" "$tmp/bin/wl-paste" "$tmp/xbin/xclip"
cat > "$tmp/t.kov" <<'KOV'
Kov []
print mold read-clipboard
print mold write-clipboard "héllo wörld"
print mold read-clipboard
print mold write-clipboard [%/tmp/a %"/tmp/b c" %"/x/%é"]
print mold read-clipboard
print mold write-clipboard none
print mold read-clipboard
; relative names are offered as absolute paths, so other programs find the files
print mold write-clipboard [%"c d" %rel/file.txt]
print (read-clipboard) = reduce [clean-path %"c d" clean-path %rel/file.txt]
; a name holding a byte that is not UTF-8 comes back with its carrier character
f: to file! rejoin [what-dir "caf" to char! 56553]
write-clipboard reduce [f]
print f = first read-clipboard
KOV
wayland() { env -u DISPLAY WAYLAND_DISPLAY=test PATH="$tmp/bin:$PATH" "$kov" "$@"; }
x11() { env -u WAYLAND_DISPLAY DISPLAY=:99 PATH="$tmp/xbin:$PATH" "$kov" "$@"; }
expected='none
true
"héllo wörld"
true
[%/tmp/a %"/tmp/b c" %"/x/%é"]
true
none
true
true
true'
for tool in wayland x11; do
  rm -f "$tmp/store.type" "$tmp/store.data"
  out=$($tool "$tmp/t.kov" 2>&1) || true
  if [ "$out" != "$expected" ]; then
    printf 'clipboard tools (%s): expected\n%s\ngot\n%s\n' "$tool" "$expected" "$out"
    exit 1
  fi
done
# What other programs offer: text whose bytes are not all UTF-8 is read, each such byte as
# U+FFFD, a cut sequence at the end too; a picture offered only as JPEG, GIF or BMP is read.
printf 'Kov []\nprint mold read-clipboard\n' > "$tmp/r.kov"
offer() { printf '%s\n' "$1" > "$tmp/store.type"; cat > "$tmp/store.data"; }
for bytes in 'caf\351 au lait' 'caf\351'; do
  printf "$bytes" | offer 'text/plain;charset=utf-8'
  out=$(wayland "$tmp/r.kov" 2>&1) || true
  want=$(printf "$bytes" | sed 's/\xe9/\xef\xbf\xbd/')
  [ "$out" = "\"$want\"" ] || { echo "clipboard tools: text from another program gave: $out"; exit 1; }
done
here=$(dirname "$0")/../kov/images
for picture in 'image/jpeg rgb.jpg' 'image/gif rgb.gif' 'image/bmp rgb24.bmp'; do
  set -- $picture
  offer "$1" < "$here/$2"
  out=$(wayland "$tmp/r.kov" 2>&1 | head -1)
  [ "$out" = 'make image! [5x3 #{' ] || { echo "clipboard tools: a picture offered as $1 gave: $out"; exit 1; }
done
# What other programs see: a file list as a uri-list, each name percent-encoded.
printf 'Kov []\nwrite-clipboard [%%/tmp/a %%"/tmp/b c" %%"/x/%%é"]\n' > "$tmp/w.kov"
wayland "$tmp/w.kov"
type=$(cat "$tmp/store.type")
data=$(od -An -c "$tmp/store.data" | tr -s ' \n' ' ')
[ "$type" = "text/uri-list" ] || { echo "clipboard tools: offered as $type"; exit 1; }
printf 'file:///tmp/a\r\nfile:///tmp/b%%20c\r\nfile:///x/%%25%%C3%%A9\r\n' > "$tmp/expected"
cmp -s "$tmp/store.data" "$tmp/expected" || { echo "clipboard tools: the uri-list was: $data"; exit 1; }
# In a folder that has been deleted a relative name has no absolute path: the list is not
# offered (false), and what the clipboard held stays.
mkdir "$tmp/gone"
printf 'Kov []\nchange-dir %%gone/\ncall/wait "rmdir ../gone"\nprint write-clipboard [%%a.txt]\n' > "$tmp/g.kov"
out=$(cd "$tmp" && wayland "$tmp/g.kov" 2>&1) || true
[ "$out" = false ] || { echo "clipboard tools: a relative name in a deleted folder gave: $out"; exit 1; }
cmp -s "$tmp/store.data" "$tmp/expected" || { echo "clipboard tools: the deleted folder's list replaced the offer"; exit 1; }
echo "clipboard through wl-copy, wl-paste and xclip: ok"
