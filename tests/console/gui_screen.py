#!/usr/bin/python3
"""Windows laid out from blocks at the console, as the user sees them: the console runs in a
tmux pane of 80x24, and after each step the pane (characters, colours and attributes) is read
back into a terminal emulator library (python3-pyte). A multi-line text, an area, a text list
and a button under a field show whole; rich text in its style's colour draws, and a window
that fails to draw leaves the screen to the next one; a window of texts closes with Escape;
the session's first alert fits the 80 columns; keys typed into a field reach its on-change,
the colour dialog takes a colour typed into its hex field and draws its marks and labels in
black or white over the colour under them; wrapped texts go on at the next row; a progress
bar may be sized by a point; a window that scrolls the terminal takes its first click. Usage: gui_screen.py KOV"""
import shutil, sys, tempfile, time

from pty_screen import check, failures, finish
from tmux_pane import Pane

if not shutil.which("tmux"):
    sys.exit(77)

kov = sys.argv[1]
W, H = 80, 24
pane = Pane("kov-screen", W, H)
tm, grid, rows, wait, prompt = pane.tm, pane.grid, pane.rows, pane.wait, pane.prompt
home = tempfile.mkdtemp()


def row_of(screen, text, column=None):
    """The first row (not an echoed command line) holding text, at column when given."""
    for y, r in enumerate(rows(screen)):
        if r.startswith(">>"):
            continue
        x = r.find(text)
        if x >= 0 and (column is None or x == column):
            return y, x
    return None


def below_marker(screen, text):
    """The first row holding text below the closing marker of the window before the one being
    opened (its rows may still stand above it): where the window being opened shows."""
    rs = rows(screen)
    start = max((y for y, r in enumerate(rs) if r.rstrip() == f"closed-{closed - 1}"), default=-1) + 1
    for y in range(start, H):
        x = rs[y].find(text)
        if x >= 0:
            return y, x
    return None


def enter_line(line):
    tm("send-keys", "-l", line)
    tm("send-keys", "Enter")


def printed(marker):
    """The marker printed on a line of its own: the window before it has closed."""
    return wait(lambda s: any(r.rstrip() == marker for r in rows(s)), f"'{marker}' after the window")


closed = 0


def window(line, shown, what, checks=None, keys=("Escape",)):
    """Enters a line that views a window, then prints a marker once the window has closed:
    waits until shown(screen) holds, runs checks(its answer, screen), presses keys and waits
    for the marker and the prompt."""
    global closed
    closed += 1
    marker = f"closed-{closed}"
    enter_line(f'{line} print "{marker}"')
    got = wait(shown, what)
    if got and checks:
        checks(got, grid())
    for key in keys:
        # a tuple is the send-keys arguments (("-l", text) types the text as it is)
        tm("send-keys", *(key if isinstance(key, tuple) else (key,)))
        time.sleep(0.2)
    printed(marker)
    prompt()


def alert_checks(got, s):
    (ty, tx), (by, bx) = got
    check("the alert's OK button within 80 columns", bx + 4 <= W, True)
    check("the alert's text centred", abs(tx + len("first alert") // 2 - W // 2) <= 3, True)


def area_checks(at, s):
    check("the area's second line", rows(s)[at[0] + 1][1:9], "line two")
    check("the text below the area", row_of(s, "below", 1), (at[0] + 11, 1))


def list_checks(at, s):
    check("the list's rows", [r[1:2] for r in rows(s)[at[0] - 3:at[0]]], ["a", "b", "c"])
    check("the first row marked", s.buffer[at[0] - 3][1].reverse, True)


def rich_checks(at, s):
    check("bold run", [s.buffer[at[0]][x].bold for x in (1, 4, 6)], [True, True, False])
    check("white background", s.buffer[at[0]][2].bg, "ffffff")


def colours_at(s, at):
    c = s.buffer[at[0]][at[1]]
    return c.fg, c.bg


def marks_checks(ink, paper, label=True):
    """The colour dialog's focused mark (and its label "New") in ink over paper."""
    def checks(at, s):
        check(f"the mark over {paper}", colours_at(s, at), (ink, paper))
        if label:
            check(f"the label over {paper}", colours_at(s, below_marker(s, "New")), (ink, paper))
    return checks


try:
    tm("new-session", "-d", "-x", str(W), "-y", str(H), f"cd '{home}' && HOME='{home}' '{kov}'; sleep 30")
    prompt()
    # The first alert of the session: its text as wide as 80 columns allow, its OK button on
    # the screen below it; Enter on the focused button closes it.
    window('alert "first alert"',
           lambda s: (t := row_of(s, "first alert")) and (b := row_of(s, " OK ")) and b[0] > t[0] and (t, b),
           "the alert's text and its OK button", alert_checks, ["Enter"])
    # A text of three lines shows all three, one under the other.
    window('view [text "one^/two^/three" button "OK" [unview]]', lambda s: row_of(s, "one", 1),
           "a text of three lines",
           lambda at, s: check("three lines", [r[1:6].rstrip() for r in rows(s)[at[0]:at[0] + 3]], ["one", "two", "three"]),
           ["Enter"])  # on the focused button
    # An area wider than its style is still ten rows high: its second line shows, and the
    # text below it comes after it.
    window('view [below area "line one, longer than twenty cells^/line two" text "below"]',
           lambda s: row_of(s, "line one, longer than twenty cells", 1), "an area", area_checks)
    # A text list shows every item, the widest whole; the focused list marks its first row.
    window('view [text-list data ["a" "b" "c" "an item longer than twenty cells"]]',
           lambda s: row_of(s, "an item longer than twenty cells", 1), "a text list", list_checks)
    # A button under a field shows, and Tab then Enter press it.
    window('view [text "Name:" field return button "Submit" [print "submitted" unview]]',
           lambda s: row_of(s, "Name:", 1), "a field's label",
           lambda at, s: check("the button under the field", row_of(s, "Submit"), (at[0] + 2, 1)), ["Tab", "Enter"])
    printed("submitted")
    # A window with nothing to focus closes with Escape.
    window('view [text "just text"]', lambda s: row_of(s, "just text", 1), "a window of text")
    # Rich text in its style's own colour (three parts) draws: bold where asked, on white.
    window('view [rich-text data [b "bold" /b " plain"]]', lambda s: row_of(s, "bold plain", 1), "rich text",
           rich_checks)
    # A wrapped text goes on at the next row, also placed at the bottom right of its face.
    window('view [text 10x3 "abcdefghijKLMNOPQRSTuvw" wrap]', lambda s: row_of(s, "abcdefghij", 1),
           "a wrapped text",
           lambda at, s: check("its rows", [r[1:11].rstrip() for r in rows(s)[at[0]:at[0] + 3]],
                               ["abcdefghij", "KLMNOPQRST", "uvw"]))
    window('view [text 10x4 "0123456789ABCDEFGHIJxyz" wrap right bottom]', lambda s: row_of(s, "ABCDEFGHIJ", 1),
           "a wrapped text at the bottom",
           lambda at, s: check("its rows", [r[1:11].rstrip() for r in rows(s)[at[0] - 2:at[0] + 2]],
                               ["", "0123456789", "ABCDEFGHIJ", "xyz"]))
    # A progress bar whose size is a point.
    window('view [p: progress (12.0, 1.0) data 0.5 button "Q" [unview]]', lambda s: row_of(s, "[#####     ]", 1),
           "a progress bar sized by a point", keys=["Enter"])
    # A window opened on the terminal's last rows scrolls the terminal: the first click on its
    # last button reaches that button, pressed and released, and presses it.
    buttons = " ".join(f'button "B{i}" on-down [append log [down {i}]] on-up [append log [up {i}]]' for i in range(1, 5))
    enter_line('system/view/platform/mouse-event?: true log: copy [] loop 30 [print "filler"] '
               f'view [below {buttons} button "B5" on-down [append log [down 5]] on-up [append log [up 5]] [unview]] '
               'print ["clicks:" mold log] system/view/platform/mouse-event?: false')
    # the button itself, not the command line that names it (a slow build shows that first)
    b5 = wait(lambda s: next(((y, r.index("B5")) for y, r in enumerate(rows(s)) if r.strip() == "B5"), None),
              "the fifth button")
    if b5:
        for final in "Mm":
            tm("send-keys", "-l", f"\x1b[<0;{b5[1] + 1};{b5[0] + 1}{final}")
            time.sleep(0.2)
        if not wait(lambda s: row_of(s, "clicks: [down 5 up 5]", 0), "the first click on the fifth button"):
            tm("send-keys", "Escape")
    prompt()
    # A window that cannot be drawn gives its error and leaves the screen: the next window
    # shows and closes as usual.
    enter_line('view [rich-text "abc" data [1x1 zap]]')
    wait(lambda s: row_of(s, "*** Script Error"), "the drawing's error")
    prompt()
    window('view [text "after the error"]', lambda s: row_of(s, "after the error", 1), "the window after the error")
    # Each key that changes a field's text sends change once the text is set; the caret moved
    # by an arrow sends nothing.
    window('log: copy [] view [field 20 "ab" on-change [append log copy face/text]] print ["typed:" mold log]',
           lambda s: row_of(s, "ab", 1), "a field", keys=["c", "Left", "BSpace", "Escape"])
    wait(lambda s: row_of(s, 'typed: ["abc" "ac"]', 0), "each edit's change")
    # The colour dialog: its hex field, ten tabs away from the canvas, takes "#abcdef" typed
    # key by key (the field being typed in is left as typed while its first three digits load
    # as a colour), and Enter picks it.
    window('print ["picked:" request-color/color red]', lambda s: row_of(s, "#FF0000"), "the colour dialog",
           keys=["Tab"] * 10 + ["BSpace"] * 7 + [("-l", "#abcdef"), "Enter"])
    wait(lambda s: row_of(s, "picked: 171.205.239", 0), "the colour typed in hex")
    # Marks and labels: black over a light colour, white over a dark one, on the colour drawn
    # under them.
    window("request-color/color 255.255.0", lambda s: below_marker(s, "\u25c6"), "the yellow dialog's mark",
           marks_checks("000000", "ffff00"))
    window("request-color/color 0.0.0", lambda s: below_marker(s, "\u25c6"), "the black dialog's mark",
           marks_checks("ffffff", "000000"))
finally:
    tm("kill-server")
    shutil.rmtree(home, ignore_errors=True)
finish()
