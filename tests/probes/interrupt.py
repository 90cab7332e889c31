#!/usr/bin/env python3
"""Ctrl+C halts a script where it waits: for each script given, runs `kov SCRIPT` (a script
that prints a line when it starts to wait, then waits: a sleep, a transfer answered late, a read
of a device that never runs dry, then would print "not reached"), sends SIGINT a second after
that line, and expects the script halted within seconds, the line after the wait never
printed, and the process ending normally."""
import signal
import subprocess
import sys
import time

kov = sys.argv[1]
for script in sys.argv[2:]:
    p = subprocess.Popen([kov, script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    # The script says when the wait begins: a slow build (the collector stress preset) may take
    # seconds to start.
    first = p.stdout.readline().decode()
    if not first or first.startswith("***"):
        p.kill()
        sys.exit("interrupt: %s did not start: %s" % (script, first))
    time.sleep(1)
    start = time.monotonic()
    p.send_signal(signal.SIGINT)
    try:
        out, _ = p.communicate(timeout=15)
    except subprocess.TimeoutExpired:
        p.kill()
        sys.exit("interrupt: %s went on after Ctrl+C" % script)
    took = time.monotonic() - start
    text = first + out.decode()
    problems = []
    if took > 10:
        problems.append("took %.1f s" % took)
    if "(halted)" not in text:
        problems.append("no (halted)")
    if "not reached" in text:
        problems.append("went on after the wait")
    if p.returncode != 0:
        problems.append("status %d" % p.returncode)
    if problems:
        sys.exit("interrupt: %s: " % script + ", ".join(problems) + "\n" + text)
    print("interrupt stops %s: ok (%.2f s)" % (first.strip(), took))
