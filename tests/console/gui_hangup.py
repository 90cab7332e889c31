#!/usr/bin/python3
"""A window whose terminal goes away while SIGHUP is ignored (as under nohup): the console
ends as quit does, soon, with status 0 and the history saved, rather than spinning for ever
on a terminal that answers every wait at once. Usage: gui_hangup.py KOV"""
import os, pty, shutil, signal, sys, tempfile, time

from pty_screen import Terminal, check, finish

kov = sys.argv[1]
home = tempfile.mkdtemp()
pid, fd = pty.fork()
if pid == 0:
    signal.signal(signal.SIGHUP, signal.SIG_IGN)  # kept across exec, as nohup leaves it
    os.environ["HOME"] = home
    os.execv(kov, [kov])
term = Terminal(fd, 60, 12)
term.pump_until(lambda: ">> " in "\n".join(term.screen.display))
os.write(fd, b'view [text "hi"]\r')
shown = lambda: any(line.strip() == "hi" for line in term.screen.display)
term.pump_until(shown)
check("window shown", shown(), True)
os.close(fd)
# Ended within a few seconds (well under 2 unloaded; a spinning loop never ends: the limit
# only leaves room for slow builds).
end = time.time() + 60
done, status = 0, 0
while time.time() < end:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.1)
if not done:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
check("ended", bool(done), True)
if done:
    check("exit status", os.waitstatus_to_exitcode(status), 0)
cfg = os.path.join(home, ".kov", "Kov-Console", "console-cfg.kov")
saved = open(cfg, encoding="utf-8", errors="replace").read() if os.path.exists(cfg) else ""
check("history saved", 'view [text "hi"]' in saved, True)
shutil.rmtree(home, ignore_errors=True)
finish()
