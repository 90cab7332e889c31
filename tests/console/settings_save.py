"""The console's settings file through every way a console in a terminal ends, each console on
a pty of its own with a HOME of the test's.

- A settings file that is a link to a 0600 file, a plain 0600 file and a file with a second
  name, each ended by `quit` and by SIGTERM: the link stays a link, the other name stays the
  same file, the mode stays 0600, the file holds the line typed, and no new file is left
  beside it.
- A settings file that must stay where it is (its folder takes no new file) under a file-size
  limit its new contents pass: SIGTERM's save leaves the old bytes whole.
- Two consoles sharing one settings file, with histories of different lengths, hung up
  together: the file left loads whole, round after round.
- A settings file that does not load, or has no Kov header, is kept aside as
  console-cfg.kov.bad with its bytes as they were, with one line on standard error, before
  any save (quit, SIGTERM) writes the file again; piped output stays as it is.

Usage: settings_save.py PATH-TO-kov. KOV_TEST_WAIT (tenths of a second) scales the waits."""
import os, pty, pwd, resource, select, shutil, signal, stat, subprocess, sys, tempfile, time

kov = os.path.abspath(sys.argv[1])
wait = max(20.0, int(os.environ.get("KOV_TEST_WAIT", "50")) / 10 * 4)
failures = []
top = tempfile.mkdtemp(prefix="kov-settings-")


def fail(what):
    failures.append(what)


class Console:
    """kov on a pty of its own, HOME given."""

    def __init__(self, home, program=None, user=None, file_size=None):
        pid, fd = pty.fork()
        if pid == 0:
            if user:
                os.setgroups([])
                os.setgid(user[1])
                os.setuid(user[0])
            if file_size:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
            os.chdir(home)
            env = dict(os.environ, HOME=home, TERM="xterm")
            os.execve(program or kov, [program or kov], env)
        self.pid, self.fd, self.out, self.status, self.closed = pid, fd, bytearray(), None, False

    def pump(self, seconds=0.1):
        """Reads what the console wrote; once the terminal is closed, only waits."""
        if self.closed:
            time.sleep(seconds)
            return
        r, _, _ = select.select([self.fd], [], [], seconds)
        if r:
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            self.out.extend(data)
            self.closed = not data

    def until(self, test, seconds=None):
        end = time.time() + (seconds or wait)
        while not test():
            if time.time() > end:
                return test()
            self.pump()
        return True

    def prompts(self):
        return self.out.count(b">> ")

    def type_line(self, text, result):
        """Types a line at a fresh prompt and waits for its result and the next prompt."""
        seen = self.prompts()
        if not self.until(lambda: self.prompts() >= max(seen, 1)):
            fail(f"no prompt before {text!r}: {bytes(self.out[-300:])!r}")
            return False
        os.write(self.fd, text.encode() + b"\r")
        if not self.until(lambda: result.encode() in self.out[len(self.out) - 4000:] and self.prompts() > seen):
            fail(f"{text!r} gave no {result!r}: {bytes(self.out[-300:])!r}")
            return False
        return True

    def ended(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.status = status
        return self.status is not None

    def finish(self):
        if not self.until(self.ended):
            fail(f"the console did not end: {bytes(self.out[-300:])!r}")
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def home_for(name):
    home = os.path.join(top, name)
    os.makedirs(os.path.join(home, ".kov", "Kov-Console"))
    return home


def cfg_of(home):
    return os.path.join(home, ".kov", "Kov-Console", "console-cfg.kov")


def loads_whole(paths):
    """Which of the files kov's own load refuses or finds without their Kov header."""
    code = "foreach f [%s] [print either all [block? b: attempt [load f] find b 'Kov] [\"whole\"] [f]]\n" % " ".join(
        '%"' + p + '"' for p in paths)
    out = subprocess.run([kov], input=code.encode(), capture_output=True, env=dict(os.environ, HOME=top)).stdout
    return [line for line in out.decode(errors="replace").splitlines()[3:] if line.strip() and line != "whole"]


# --- The link, the private mode and the other name kept, by quit and by SIGTERM.
for kind in ("link", "plain", "two-names"):
    for end in ("quit", "TERM"):
        home = home_for(f"{kind}-{end}")
        cfg = cfg_of(home)
        target = cfg
        if kind == "link":
            os.makedirs(os.path.join(home, "dotfiles"))
            target = os.path.join(home, "dotfiles", "kov.cfg")
        with open(target, "w") as f:
            f.write('Kov []\nhistory: ["old line"] colour: green\n')
        os.chmod(target, 0o600)
        if kind == "link":
            os.symlink(target, cfg)
        other = os.path.join(home, "other-name.cfg")
        if kind == "two-names":
            os.link(cfg, other)
        c = Console(home)
        line = f"typed-{kind}-{end}: 1"
        c.type_line(line, "== 1")
        if end == "quit":
            os.write(c.fd, b"quit\r")
        else:
            os.kill(c.pid, signal.SIGTERM)
        c.finish()
        row = f"{kind} by {end}"
        if kind == "link" and not os.path.islink(cfg):
            fail(f"{row}: the link became a plain file")
        if kind != "link" and os.path.islink(cfg):
            fail(f"{row}: a link was made")
        mode = stat.S_IMODE(os.stat(target).st_mode)
        if mode != 0o600:
            fail(f"{row}: the mode is {mode:o}, not 600")
        text = open(target, encoding="utf-8", errors="replace").read()
        if line not in text or "colour: green" not in text:
            fail(f"{row}: the file does not hold the line typed and the setting: {text!r}")
        if kind == "two-names" and not os.path.samefile(cfg, other):
            fail(f"{row}: the file's other name is another file now")
        left = [n for n in os.listdir(os.path.dirname(target)) if n.endswith(".new") or n.startswith(".kov-")]
        if left:
            fail(f"{row}: files left beside it: {left}")

# --- A settings file that must be written where it is (its folder takes no new file) and
# whose new contents do not fit (the file-size limit): SIGTERM's save leaves the old bytes
# whole, as a whole-file write does, rather than the start of the new ones. Run as root, the
# console drops to the user nobody (the superuser makes files in any folder).
user = None
if os.geteuid() == 0:
    try:
        nobody = pwd.getpwnam("nobody")
        user = (nobody.pw_uid, nobody.pw_gid)
    except KeyError:
        user = False
if user is False:
    print("note: no user nobody to drop to, the save over a file that stays is not checked")
else:
    home = home_for("no-room")
    cfg = cfg_of(home)
    # The new contents are the old setting, the defaults and the line typed: longer than the
    # old ones, and past the limit, which the old ones are not.
    old = ('Kov []\nkept: "%s"\nhistory: []\n' % ("k" * 3000)).encode()
    with open(cfg, "wb") as f:
        f.write(old)
    program = os.path.join(home, "kov")
    shutil.copy(kov, program)   # the user may not reach the build tree
    for path in (top, home):
        os.chmod(path, 0o755)
    if user:
        for root, dirs, files in os.walk(home):
            for name in [root] + [os.path.join(root, n) for n in files]:
                os.chown(name, *user)
    os.chmod(cfg, 0o600)
    os.chmod(os.path.dirname(cfg), 0o555)
    c = Console(home, program, user, file_size=len(old) + 10)
    c.type_line("no-room: 1", "== 1")
    os.kill(c.pid, signal.SIGTERM)
    c.finish()
    os.chmod(os.path.dirname(cfg), 0o755)
    if open(cfg, "rb").read() != old:
        fail(f"a save that does not fit over a file that stays: the old bytes were lost: {open(cfg, 'rb').read()[:80]!r}")

# --- Two consoles hung up together, the shorter history saved last or first: the file left
# loads whole every time. Both histories are long (some 150 and 250 KB), so that the two saves
# overlap: one file written by both would hold the shorter one and the other's tail.
# KOV_TEST_ROUNDS takes fewer rounds (slow builds).
home = home_for("together")
cfg = cfg_of(home)
long_history = 'Kov []\nhistory: [%s]\n' % " ".join('"%s"' % (("line %d " % i) * 300) for i in range(99))
kept = []
rounds = int(os.environ.get("KOV_TEST_ROUNDS", "20"))
for round_ in range(rounds):
    with open(cfg, "w") as f:
        f.write(long_history)
    short, long_ = Console(home), Console(home)
    short.type_line("clear skip system/console/history 60", "== [")
    short.type_line("short: 1", "== 1")
    long_.type_line("long: 2", "== 2")
    for c in ((long_, short) if round_ % 2 == 0 else (short, long_)):
        os.kill(c.pid, signal.SIGHUP)
    short.finish()
    long_.finish()
    copy = os.path.join(home, f"round-{round_}.cfg")
    shutil.copyfile(cfg, copy)
    kept.append(copy)
    left = [n for n in os.listdir(os.path.dirname(cfg)) if n.endswith(".new")]
    if left:
        fail(f"hung up together, round {round_}: files left beside it: {left}")
broken = loads_whole(kept)
if broken:
    fail(f"hung up together: {len(broken)} of {rounds} files do not load whole: {broken[:3]}")

# The new file's name is the process's own: a file another console left at a name they would
# share (here a folder in its way) does not stop the save.
home = home_for("shared-name")
cfg = cfg_of(home)
os.mkdir(cfg + ".new")
c = Console(home)
c.type_line("own-name: 1", "== 1")
os.kill(c.pid, signal.SIGHUP)
c.finish()
if not os.path.exists(cfg) or "own-name: 1" not in open(cfg, encoding="utf-8", errors="replace").read():
    fail("a folder at console-cfg.kov.new kept the hang-up's save from being written")

# --- A settings file that does not load, or has no Kov header: kept aside before any save.
bad_bytes = b'Kov []\nmy-setting: 42 history: ["a\xe9"]\n'
fresh = home_for("fresh")
piped_plain = subprocess.run([kov], input=b"print 1 + 2\nquit\n", capture_output=True,
                             env=dict(os.environ, HOME=fresh), cwd=fresh)
for name, old in (("bad-byte", bad_bytes), ("unclosed", b'Kov []\nhistory: ["a" "b"\n'),
                  ("no-header", b'history: ["kept"] my-setting: 42\n')):
    home = home_for(f"{name}-piped")
    cfg = cfg_of(home)
    with open(cfg, "wb") as f:
        f.write(old)
    with open(cfg + ".bad", "wb") as f:
        f.write(b"an older one")
    r = subprocess.run([kov], input=b"print 1 + 2\nquit\n", capture_output=True, env=dict(os.environ, HOME=home),
                       cwd=home)
    if not os.path.exists(cfg + ".bad") or open(cfg + ".bad", "rb").read() != old:
        fail(f"{name}, piped, quit: console-cfg.kov.bad does not hold the old bytes")
    errors = r.stderr.decode(errors="replace").splitlines()
    if len(errors) != 1 or "console-cfg.kov.bad" not in errors[0]:
        fail(f"{name}, piped: standard error is not one line naming the kept file: {errors!r}")
    if r.stdout != piped_plain.stdout:
        fail(f"{name}, piped: the output changed: {r.stdout!r}")
    if loads_whole([cfg]):
        fail(f"{name}, piped, quit: the new settings file does not load")

# The signal-time save does not write over it either.
home = home_for("bad-byte-TERM")
cfg = cfg_of(home)
with open(cfg, "wb") as f:
    f.write(bad_bytes)
c = Console(home)
c.type_line("after-bad: 1", "== 1")
os.kill(c.pid, signal.SIGTERM)
c.finish()
if not os.path.exists(cfg + ".bad") or open(cfg + ".bad", "rb").read() != bad_bytes:
    fail("bad byte, SIGTERM: console-cfg.kov.bad does not hold the old bytes")
if "after-bad: 1" not in open(cfg, encoding="utf-8", errors="replace").read():
    fail("bad byte, SIGTERM: the line typed was not saved")

shutil.rmtree(top, ignore_errors=True)
for f in failures:
    print("FAIL:", f)
if failures:
    sys.exit(1)
print("console settings saved: ok")
