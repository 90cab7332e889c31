#!/usr/bin/python3
"""The event loop, the focus and the mouse as the user meets them: the console runs in a tmux
pane of 80x32, windows are viewed from its prompt, keys and SGR mouse reports are sent, and the
pane is read back into a terminal emulator library (python3-pyte). Tab passes over a hidden
panel; one click on a radio is one change; a click into a field makes it the window's
`selected`; a click on one button and at once on another is no double click; a click on the
second cell of a wide character puts the caret before it; a window left open keeps its timer
after another window's loop; a loop ended by its window's timer leaves no second picture of
the window still open; do-events inside an action ends with the last window; a disabled face
gets no ticks; rates faster than a millisecond tick; the file and folder requesters stay in
their folder when the folder chosen cannot be read; the colour dialog's mark follows Tab.
Usage: gui_loop.py KOV"""
import os, shutil, sys, tempfile, time

from pty_screen import check, failures, finish
from tmux_pane import Pane

if not shutil.which("tmux"):
    sys.exit(77)

kov = sys.argv[1]
W, H = 80, 32
pane = Pane("kov-loop", W, H)
tm, grid, rows, wait, prompt = pane.tm, pane.grid, pane.rows, pane.wait, pane.prompt
home = tempfile.mkdtemp()

marker = 0
command = ""


def cells(text):
    return sum(2 if ord(c) >= 0x1100 else 1 for c in text)


def since(screen):
    """The rows below the current case's command line: what the case drew and printed."""
    rs = rows(screen)
    echo = ">> " + command
    start = max((y for y, r in enumerate(rs) if r.startswith(echo[:40])), default=-1)
    if start >= 0:
        start += (cells(echo) + W - 1) // W
    return [(y, rs[y]) for y in range(max(start, 0), H)]


def find(screen, text, strip=False):
    """The first (row, column) at or below the case's start holding text (the whole row with
    strip); columns count cells."""
    for y, r in since(screen):
        if strip and r.strip() != text:
            continue
        for x in range(W):
            if "".join(screen.buffer[y][c].data for c in range(x, W)).startswith(text):
                return y, x
    return None


def send(*keys):
    for key in keys:
        # a tuple is the send-keys arguments (("-l", text) types the text as it is)
        tm("send-keys", *(key if isinstance(key, tuple) else (key,)))
        time.sleep(0.2)


def click(y, x):
    """A press and release of the first button at a cell (0-based)."""
    send(("-l", f"\x1b[<0;{x + 1};{y + 1}M\x1b[<0;{x + 1};{y + 1}m"))


def case(line, what, steps=None, cleanup=("Escape",)):
    """Enters a line, then prints a marker once it is done: runs steps(), which may look at the
    screen and send keys; when the marker does not come, the cleanup keys end what is left."""
    global marker, command
    mark = f"done-{marker}"
    marker += 1
    command = f'{line} print "{mark}"'
    tm("send-keys", "-l", command)
    tm("send-keys", "Enter")
    if steps:
        steps()
    if not wait(lambda s: any(r.rstrip() == mark for r in rows(s)), f"{what}: the end of the case", quiet=True):
        failures.append(f"{what}: did not end:\n" + "\n".join(r.rstrip() for r in rows(grid())))
        send(*cleanup)
        wait(lambda s: any(r.rstrip() == mark for r in rows(s)), f"{what}: the end after the cleanup")
    prompt()


def printed():
    """The rows a case printed, below its command line."""
    return [r.rstrip() for y, r in since(grid())]


try:
    tm("new-session", "-d", "-x", str(W), "-y", str(H), f"cd '{home}' && HOME='{home}' '{kov}'; sleep 30")
    prompt()
    tm("send-keys", "-l", "system/view/platform/mouse-event?: true")
    tm("send-keys", "Enter")
    prompt()

    # Tab from A passes over the hidden panel's button to B; Enter presses B.
    def hidden():
        if wait(lambda s: find(s, "A"), "the window with the hidden panel"):
            send("Tab", "Enter")
    case('w: layout [button "A" p: panel [button "Hid" [print "Hid pressed"]] button "B" [print "B pressed" unview]] '
         'p/visible?: false view w', "a hidden panel", hidden)
    check("Enter after Tab", [r for r in printed() if "pressed" in r], ["B pressed"])

    # One click on a radio: one change.
    def radio():
        at = wait(lambda s: find(s, "\u25cb R"), "the radio")
        if at:
            click(*at)
            wait(lambda s: find(s, "\u25c9 R"), "the radio set")
            send("Escape")
    case('n: 0 view [radio "R" on-change [n: n + 1]] print ["changes:" n]', "a radio", radio)
    check("changes of one click", "changes: 1" in printed(), True)

    # A click into the field makes it the window's selected face: its on-enter sees it.
    def selected():
        at = wait(lambda s: find(s, "typed"), "the field")
        if at:
            click(*at)
            send("Enter")
    case('view [button "B" field 10 "typed" on-enter [print ["selected:" face/parent/selected/type] unview]]',
         "the focus clicked into a field", selected)
    check("the window's selected", "selected: field" in printed(), True)

    # A click on AAA and at once on BBB: a click on each, no double click.
    def clicks():
        a = wait(lambda s: find(s, "AAA"), "AAA")
        b = wait(lambda s: find(s, "BBB"), "BBB")
        if a and b:
            send(("-l", f"\x1b[<0;{a[1] + 1};{a[0] + 1}M\x1b[<0;{a[1] + 1};{a[0] + 1}m"
                        f"\x1b[<0;{b[1] + 1};{b[0] + 1}M\x1b[<0;{b[1] + 1};{b[0] + 1}m"))
            time.sleep(0.5)
            send("Escape")
    case('log: copy [] view [button "AAA" on-click [append log quote a] on-dbl-click [append log quote a-dbl] '
         'button "BBB" on-click [append log quote b] on-dbl-click [append log quote b-dbl]] print ["clicks:" mold log]',
         "clicks on two buttons", clicks)
    check("clicks on two buttons", "clicks: [a b]" in printed(), True)

    # A click on the second cell of a wide character puts the caret before it.
    def wide():
        at = wait(lambda s: find(s, "a\u4e2dbc"), "the field with a wide character")
        if at:
            click(at[0], at[1] + 2)
            send(("-l", "Y"), "Tab", "Enter")
    case('view [f: field 10 "a\u4e2dbc" button "Q" [print ["field:" mold f/text] unview]]', "a wide character", wide)
    check("the text typed after the click", 'field: "aY\u4e2dbc"' in printed(), True)

    # A window left open keeps ticking after the loop of another one ends.
    case('n: 0 view/no-wait [text "A" rate 10 on-time [n: n + 1]] view [text "B" rate 2 on-time [unview]] '
         'm: n view [text "C" rate 0:0:2 on-time [unview]] unview/all print ["ticks:" m n]', "the timer of a window left open")
    ticks = [r.split()[1:] for r in printed() if r.startswith("ticks:")]
    check("ticks during the third window's loop", bool(ticks) and int(ticks[0][1]) - int(ticks[0][0]) >= 5, True)

    # B's timer closes it and ends its loop: the window left open is not drawn in its place as
    # dead text; do-events draws it once.
    def stale():
        if wait(lambda s: find(s, "BBB", strip=True), "BBB"):
            below = lambda s: (a := find(s, "AAA", strip=True)) and (b := find(s, "BBB", strip=True)) and a[0] > b[0]
            if wait(below, "AAA below BBB"):
                time.sleep(0.5)
                send("Escape")
    case('view/no-wait [text "AAA"] view [text "BBB" rate 2 on-time [unview]] do-events', "a loop ended by a timer", stale)
    check("copies of the window left open", sum(1 for r in printed() if r.strip() == "AAA"), 1)

    # do-events in an action: Escape closes the window and every level of the loop ends.
    def nested():
        if wait(lambda s: find(s, "nested", strip=True), "the nested button"):
            send("Enter")
            # the inner level drops the keys typed before it starts
            if wait(lambda s: find(s, "inner started"), "the action"):
                time.sleep(0.5)
                send("Escape")
    case('view [button "nested" [print "inner started" do-events print "inner returned"]] print "outer returned"',
         "do-events in an action", nested, cleanup=("C-c",))
    check("both levels returned", [r for r in printed() if r.endswith("returned")], ["inner returned", "outer returned"])

    # A disabled face gets no ticks.
    case('n: 0 view [text "D" disabled rate 10 on-time [n: n + 1] text "E" rate 1 on-time [unview]] print ["disabled:" n]',
         "a disabled face with a rate")
    check("ticks of a disabled face", "disabled: 0" in printed(), True)

    # Rates faster than a millisecond tick at every pass.
    for rate in ("1001", "0:00:00.0009"):
        case(f'n: 0 view [text "fast" rate {rate} on-time [n: n + 1 if n = 3 [unview]]] print ["fast:" n]',
             f"a rate of {rate}")
        check(f"ticks at a rate of {rate}", "fast: 3" in printed(), True)

    # The file requester: a folder that cannot be read keeps the dialog where it was, and Open
    # answers a file of the folder it shows.
    os.makedirs(os.path.join(home, "ntree", "gone"))
    open(os.path.join(home, "ntree", "file.txt"), "w").close()

    def requester():
        if wait(lambda s: find(s, "file.txt"), "the file requester"):
            os.rmdir(os.path.join(home, "ntree", "gone"))
            send("Down", "Enter")
            wait(lambda s: find(s, "Cannot read"), "the unreadable folder said")
            send("Right", "Enter")
            wait(lambda s: find(s, "Selected: file.txt"), "the file selected")
            send("Tab", "Tab", "Enter")
    case('change-dir %ntree/ r: request-file change-dir %../ print ["picked:" mold r]', "the file requester", requester)
    check("the file picked", f'picked: %{home}/ntree/file.txt' in printed(), True)
    # The folder requester keeps its folder the same way: OK answers the folder it shows.
    os.makedirs(os.path.join(home, "dtree", "gone"))

    def folder():
        if wait(lambda s: find(s, "gone/"), "the folder requester"):
            os.rmdir(os.path.join(home, "dtree", "gone"))
            send("Down", "Enter")
            wait(lambda s: find(s, "Cannot read"), "the unreadable folder said")
            send("Tab", ("-l", "x"), "Tab", "Enter")
    case('change-dir %dtree/ r: request-dir change-dir %../ print ["picked:" mold r]', "the folder requester", folder)
    check("the folder picked", f'picked: %{home}/dtree/' in printed(), True)

    # The colour dialog: one Tab moves the focused mark from the canvas to the H bar.
    def colour():
        if wait(lambda s: find(s, "\u25c6"), "the colour dialog's mark"):
            send("Tab")
            at = wait(lambda s: (m := find(s, "\u25c6")) and (h := find(s, "H ")) and m[0] == h[0] and m,
                      "the mark on the H bar")
            if at:
                dot = find(grid(), "\u25cf")
                check("the canvas's mark above the H bar", bool(dot) and dot[0] < at[0], True)
            send("Escape")
    case('request-color', "the colour dialog", colour)
finally:
    tm("kill-server")
    shutil.rmtree(home, ignore_errors=True)
finish()
