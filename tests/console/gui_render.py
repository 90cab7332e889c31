#!/usr/bin/python3
"""Faces as the terminal back end draws them, read back from a terminal emulator library
(python3-pyte) and driven by keys only: a button switches a tab-panel's page; Del removes a
text list's selected row, then the row selected after it; a font shared by two faces turns both
red after show, and the reaction on it follows; a timer refills a scrolled text list with a
shorter block, shown from the top; a draw block that holds itself prints its error once and
the window closes as usual; a framed box keeps the white of its base under its border; the
file requester shows "../" after entering an empty folder from a scrolled list.
Usage: gui_render.py KOV RENDER.KOV"""
import os, re, shutil, sys, tempfile, time

from pty_screen import check, failures, finish, spawn

kov, script = sys.argv[1], sys.argv[2]
W, H = 80, 40
# Slow builds (the collector stress preset) take their time: KOV_TEST_WAIT tenths of a second.
patience = int(os.environ.get("KOV_TEST_WAIT", "100")) / 10
home = tempfile.mkdtemp()
tree = os.path.join(home, "tree")
for i in range(300):
    os.makedirs(os.path.join(tree, f"d{i:03}"))
os.environ.update(HOME=home, KOV_REQUEST_DIR=tree)
pid, term = spawn([kov, script], W, H)
screen = term.screen
status = None

DOWN, ENTER, ESC, TAB = "\x1b[B", "\r", "\x1b", "\t"


def rows():
    return ["".join(screen.buffer[y][x].data for x in range(W)) for y in range(H)]


def where(text):
    """The last row holding text (the newest window is drawn lowest), and its column."""
    for y in range(H - 1, -1, -1):
        x = rows()[y].find(text)
        if x >= 0:
            return y, x
    return None


def shows(text):
    return where(text) is not None


def wait(done, what):
    """Reads output until done() holds; notes the failure when it never does."""
    term.pump_until(done, patience)
    if not done():
        failures.append(f"{what}: never on the screen:\n" + "\n".join(r.rstrip() for r in rows()))
        return False
    return True


def keys(*sent):
    for k in sent:
        os.write(term.fd, k.encode())
        term.pump(0.05)


def cell(at, dx=0, dy=0):
    return screen.buffer[at[0] + dy][at[1] + dx]


def close(marker):
    keys(ESC)
    wait(lambda: shows(marker), f"'{marker}' after the window closed")


try:
    # The button selects the second page: only it is drawn.
    if wait(lambda: shows("first page") and shows("next"), "the tab-panel's first page"):
        keys(ENTER)
        wait(lambda: shows("sel 2 false true") and shows("second page"), "the second page")
        check("the first page hidden", shows("first page"), False)
    close("closed-1")
    # Del on the last row: the rows left are drawn and the selection is the new last row, which
    # the second Del removes.
    if wait(lambda: shows("cherry") and shows("Del"), "the text list"):
        keys(DOWN, DOWN, TAB, " ")
        wait(lambda: shows("berry") and not shows("cherry"), "the list without its third row")
        keys(" ")
        wait(lambda: shows("apple") and not shows("berry"), "the list without its second row")
    close('list: ["apple"] 1')
    # The shared font turns red after show: both faces, and the reaction that reads it.
    if wait(lambda: shows("alpha") and shows("color 0.0.255"), "the faces sharing a font"):
        check("alpha in blue", cell(where("alpha")).fg, "0000ff")
        keys(ENTER)
        if wait(lambda: shows("color 255.0.0"), "the reaction on the font"):
            term.pump(0.3)
            check("alpha in red", cell(where("alpha")).fg, "ff0000")
            check("beta in red", cell(where("beta")).fg, "ff0000")
    close("closed-3")
    # Scrolled down, then refilled with a shorter block: its rows show, the first selected.
    if wait(lambda: shows("item1 ") and shows("item5"), "the long text list"):
        keys(*[DOWN] * 20)
        if wait(lambda: shows("xray") and shows("yank"), "the refilled list"):
            check("xray selected", cell(where("xray")).reverse, True)
            check("the old rows gone", any(re.search(r"item\d", r) for r in rows()), False)
    close("closed-4")
    # A draw block that holds itself: the window opens, its error is printed once.
    if wait(lambda: shows("invalid argument") and shows("\u2588\u2588\u2588\u2588"), "the drawing of a block holding itself"):
        term.pump(0.5)
    close("closed-5")
    check("the error printed once", term.raw.count(b"invalid argument"), 1)
    # A framed, filled box on a white base: its border keeps the white under it.
    if wait(lambda: shows("\u250c\u2500\u2500\u2500\u2510"), "the framed box"):
        corner = where("\u250c")
        check("the border's background", (cell(corner).fg, cell(corner).bg), ("ff0000", "ffffff"))
        check("the fill inside", cell(corner, 1, 1).bg, "0000ff")
        check("the base beside it", cell(corner, -1).bg, "ffffff")
    close("closed-6")
    # The file requester: 30 rows down a list of 300 folders, Enter on an empty one.
    if wait(lambda: shows("Folders") and shows("d005"), "the file requester"):
        keys(*[DOWN] * 30)
        keys(ENTER)
        if wait(lambda: re.search(r"tree/d\d{3}", "".join(rows())), "the folder entered"):
            check("'../' shown in the folders list",
                  wait(lambda: any(r.strip(" \u2502").startswith("../") for r in rows()), "'../' in the folders list"), True)
    close("picked: none")
    end = time.time() + patience
    while status is None and time.time() < end:
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = os.waitstatus_to_exitcode(st)
        else:
            term.pump(0.1)
    check("exit status", status, 0)
finally:
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    shutil.rmtree(home, ignore_errors=True)
finish()
