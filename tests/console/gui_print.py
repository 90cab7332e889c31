#!/usr/bin/python3
"""A line printed while a full-screen window shows: the window's area is erased from its top
row, the line is printed there, and the window is drawn again over it, the part of the line
past the window's width left beside it; the terminal is not asked where its cursor stands
(the area stays at the top), so a click after the print still reaches its face.
Usage: gui_print.py KOV WINDOW.KOV"""
import os, sys

from pty_screen import check, click_until_exit, finish, spawn

kov, script = sys.argv[1], sys.argv[2]
pid, term = spawn([kov, script], 40, 10)
screen, raw = term.screen, term.raw
shown = lambda: screen.display[0].startswith("  P") and screen.display[2].startswith("  Q")
term.pump_until(shown)
check("window shown", shown(), True)
del raw[:]
os.write(term.fd, b" ")
printed = lambda: screen.display[0][10:].rstrip() == "nted on the full screen"
term.pump_until(lambda: printed() and shown())
check("the window's rows after the print", [r.rstrip() for r in screen.display[:4]],
      ["  P       nted on the full screen", "", "  Q", ""])
check("the cursor's place asked", b"\x1b[6n" in raw, False)
# A click on Q closes the window.
check("exit status", click_until_exit(pid, term, b"\x1b[<0;3;3M\x1b[<0;3;3m", 30), 0)
finish()
