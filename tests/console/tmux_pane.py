"""The console in a tmux pane of a server of its own, read back into a terminal emulator
(python3-pyte): what the screen tests that drive the console through tmux share. Slow builds
(the collector stress preset) take their time: KOV_TEST_WAIT tenths of a second."""
import os, subprocess, time

from pty_screen import failures, pyte


class Pane:
    def __init__(self, name, width, height):
        self.server = f"{name}-{os.getpid()}"
        self.width, self.height = width, height
        self.patience = int(os.environ.get("KOV_TEST_WAIT", "100")) / 10

    def tm(self, *args):
        return subprocess.run(["tmux", "-L", self.server, "-f", "/dev/null", *args], capture_output=True,
                              text=True).stdout

    def grid(self):
        """The pane as the emulator shows it."""
        screen = pyte.Screen(self.width, self.height)
        lines = self.tm("capture-pane", "-p", "-e").split("\n")[:self.height]
        pyte.Stream(screen).feed("\r\n".join(lines))
        return screen

    def rows(self, screen):
        return ["".join(screen.buffer[y][x].data for x in range(self.width)) for y in range(self.height)]

    def wait(self, done, what, quiet=False):
        """Waits until done(screen) gives something true; gives it, or (unless quiet) notes the
        failure."""
        end = time.time() + self.patience
        while True:
            screen = self.grid()
            got = done(screen)
            if got or time.time() > end:
                break
            time.sleep(0.1)
        if not got and not quiet:
            failures.append(f"{what}: never on the screen:\n" + "\n".join(r.rstrip() for r in self.rows(screen)))
        return got

    def prompt(self):
        """The console waits for a line: the terminal's cursor stands after an empty prompt."""
        return self.wait(lambda s: self.rows(s)[int(self.tm("display", "-p", "#{cursor_y}") or 0)].rstrip() == ">>",
                         "the prompt")
