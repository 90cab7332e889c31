#!/bin/sh
# Ctrl+C halts a script at once wherever it waits or reads: `wait` ends its sleep, and a read of
# a device that never runs dry (/dev/zero, whose every read is answered at once, so that no
# signal ever breaks into a blocking call) stops between its chunks. Each script gets SIGINT
# half a second after it starts and must end within a few seconds, "(halted)", without running
# the line after. python3 sends the signal (a background job of a non-interactive shell ignores
# SIGINT). Exits 77 (skipped) without python3.
set -eu
kov=$1
command -v python3 >/dev/null 2>&1 || { echo "skipped: python3 is not installed"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'Kov []\nprint "waiting"\nwait 30\nprint "woke up"\n' > "$dir/wait.kov"
printf 'Kov []\nprint "reading"\nread %%/dev/zero\nprint "woke up"\n' > "$dir/read.kov"
python3 - "$kov" "$dir/wait.kov" "$dir/read.kov" <<'PY'
import signal, subprocess, sys, time
for script in sys.argv[2:]:
    p = subprocess.Popen([sys.argv[1], script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    first = p.stdout.readline().decode()  # the script has started (start-up may be slow)
    time.sleep(0.5)
    start = time.time()
    p.send_signal(signal.SIGINT)
    try:
        out, _ = p.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        p.kill()
        sys.exit("FAIL: %s ran on after Ctrl+C" % script)
    took = time.time() - start
    text = first + out.decode()
    print(text.strip(), "(%.2f s)" % took)
    if took > 5 or "(halted)" not in text or "woke up" in text:
        sys.exit("FAIL: %s: expected a halt within seconds, without the line after" % script)
PY
