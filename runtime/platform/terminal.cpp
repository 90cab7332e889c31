// Raw terminal input, sizes, and the settings put back on every way out.
//
// `saved` holds the terminal settings to restore and `raw_on` tells whether raw mode is in
// force; signal handlers read both, so `saved` is only written while `raw_on` is clear. Raw
// mode has two forms, both made from `saved` when it is entered: `raw`, where Ctrl+C is a key,
// and `raw_interrupt`, where it raises SIGINT; `in_force` says which one the terminal has.
// Handlers use async-signal-safe calls only (tcsetattr, sigaction, sigprocmask, raise,
// write). Waiting for a key polls standard input together with a pipe that the SIGWINCH
// and SIGCONT handlers write to, so a resize or a resumption wakes the reader without a
// race between checking a flag and blocking.
#include "runtime/platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "runtime/platform/os.h"

namespace kov::os::tty {

namespace {

termios saved{};
termios raw{};
termios raw_interrupt{};
volatile sig_atomic_t raw_on = 0;
// Set by set_interrupt_key; `reading` while a key is waited for, when Ctrl+C is a key again.
volatile sig_atomic_t interrupt_on = 0;
volatile sig_atomic_t reading = 0;
int wake_pipe[2] = {-1, -1};
bool installed = false;

const termios& in_force() { return interrupt_on && !reading ? raw_interrupt : raw; }

// Signals that end the process by default (or through a handler that ends it).
constexpr int terminating[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGABRT, SIGPIPE, SIGALRM,
                               SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGSEGV, SIGBUS,  SIGFPE,
                               SIGILL,  SIGTRAP};
struct sigaction previous[NSIG];

void wake() {
    if (wake_pipe[1] >= 0) {
        char b = 1;
        ssize_t n = ::write(wake_pipe[1], &b, 1);  // a full pipe already wakes the reader
        (void)n;
    }
}

// What the GUI back end wrote to the terminal that must be undone when the process ends
// while its screen is up (mouse reporting, the alternate screen, a hidden cursor), and what
// takes those modes again when a stopped process continues. `modes_off` tells that a stop
// undid them and nothing has taken them again yet.
char exit_sequence[128];
volatile sig_atomic_t exit_sequence_length = 0;
char resume_sequence[128];
volatile sig_atomic_t resume_sequence_length = 0;
volatile sig_atomic_t modes_off = 0;
// Written before the exit sequence when the process ends, never at a stop.
char end_position[32];
volatile sig_atomic_t end_position_length = 0;

void write_raw(const char* bytes, sig_atomic_t length) {
    if (length <= 0) return;
    ssize_t n = ::write(STDOUT_FILENO, bytes, static_cast<size_t>(length));
    (void)n;
}

// The line editor's terminal (-2 until looked for), and the modes it takes while a line is
// edited: `edit_modes_held` while an edit wants them, `edit_modes_on` while the `on` bytes are
// in force on the terminal (a stop undoes them and continuing takes them again).
int editor_fd = -2;
volatile sig_atomic_t editor_fd_known = -1;  // editor_fd, for the handlers
char edit_on[32];
volatile sig_atomic_t edit_on_length = 0;
char edit_off[32];
volatile sig_atomic_t edit_off_length = 0;
volatile sig_atomic_t edit_modes_held = 0;
volatile sig_atomic_t edit_modes_on = 0;

// A sequence the handlers write, stored for them: its length is 0 while the bytes change and
// then the new length, so a handler writes the old sequence, none, or the new one whole (cut
// to the buffer).
template <std::size_t N>
void keep_sequence(char (&buffer)[N], volatile sig_atomic_t& kept, const char* bytes, std::size_t length) {
    kept = 0;
    if (length > N) length = N;
    std::memcpy(buffer, bytes, length);
    kept = static_cast<sig_atomic_t>(length);
}

void write_editor(const char* bytes, sig_atomic_t length) {
    if (length <= 0 || editor_fd_known < 0) return;
    ssize_t n = ::write(editor_fd_known, bytes, static_cast<size_t>(length));
    (void)n;
}

// The edit's modes undone for whatever has the terminal next (the shell, another program).
void edit_modes_off() {
    if (edit_modes_on) {
        edit_modes_on = 0;
        write_editor(edit_off, edit_off_length);
    }
}

// A stop hands the shell a terminal without the GUI's modes; they stay recorded for the exit.
void screen_modes_off() {
    if (exit_sequence_length > 0 && !modes_off) {
        write_raw(exit_sequence, exit_sequence_length);
        modes_off = 1;
    }
}

void screen_modes_on() {
    if (modes_off) {
        modes_off = 0;
        write_raw(resume_sequence, resume_sequence_length);
    }
}

void put_back_settings() {
    if (raw_on) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void edit_modes_again() {
    if (edit_modes_held && !edit_modes_on) {
        write_editor(edit_on, edit_on_length);
        edit_modes_on = 1;
    }
}

// For the ways out that do not come back: the cursor and the screen modes too.
void put_back_all() {
    edit_modes_held = 0;
    edit_modes_off();
    write_raw(end_position, end_position_length);
    end_position_length = 0;
    if (exit_sequence_length > 0 && !modes_off) write_raw(exit_sequence, exit_sequence_length);
    exit_sequence_length = 0;
    put_back_settings();
}

void reapply_raw() {
    if (raw_on) tcsetattr(STDIN_FILENO, TCSANOW, &in_force());
}

// Whatever was there before this module decides the signal's effect. A plain handler is the
// process's own (the interrupt, the ending signals): it puts the terminal back itself when it
// ends the process, and an interrupt that only stops an evaluation must leave a window's
// screen and raw mode as they are. Otherwise the terminal goes first, then the earlier
// handler (a fault reporter ends the process itself) or the default action, taken again
// with the signal unblocked.
void on_terminate(int sig, siginfo_t* info, void* context) {
    int saved_errno = errno;
    const struct sigaction& prev = previous[sig];
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        errno = saved_errno;
        return;
    }
    put_back_all();
    if ((prev.sa_flags & SA_SIGINFO) && prev.sa_sigaction) {
        prev.sa_sigaction(sig, info, context);
    } else {
        raise_with_default_action(sig);
        // A fault signal returns here and faults again, now with the default action.
    }
    // The earlier handler let the process go on: so does the editor.
    reapply_raw();
    errno = saved_errno;
}

// Stopping hands the terminal back to the shell as it was; continuing takes it again.
void on_stop(int sig) {
    int saved_errno = errno;
    edit_modes_off();
    screen_modes_off();
    put_back_settings();
    struct sigaction dfl, mine;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &mine);
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, &old);
    raise(sig);  // the process stops here until it is continued
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    sigaction(sig, &mine, nullptr);
    reapply_raw();
    screen_modes_on();
    edit_modes_again();
    wake();
    errno = saved_errno;
}

void on_continue(int) {
    int saved_errno = errno;
    reapply_raw();
    screen_modes_on();
    edit_modes_again();
    wake();
    errno = saved_errno;
}

void on_resize(int) {
    int saved_errno = errno;
    wake();
    errno = saved_errno;
}

void at_exit() { put_back_all(); }

void handle(int sig, void (*fn)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = fn;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

void install() {
    if (installed) return;
    installed = true;
    if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    for (int sig : terminating) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;  // nohup and friends
        previous[sig] = old;
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_sigaction = on_terminate;
        // Same stack as before (a fault reporter needs its alternate stack), and the signal
        // is not taken again while its handler runs.
        sa.sa_flags = SA_SIGINFO | (old.sa_flags & SA_ONSTACK);
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    handle(SIGTSTP, on_stop);
    handle(SIGCONT, on_continue);
    handle(SIGWINCH, on_resize);
    std::atexit(at_exit);
}

void drain_wake_pipe() {
    char buf[64];
    while (wake_pipe[0] >= 0 && ::read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace

bool interactive() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

bool names_terminal(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    int fd = ::open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fd = ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool tty = isatty(fd) == 1;
    ::close(fd);
    return tty;
}

int editor_output() {
    if (editor_fd != -2) return editor_fd;
    editor_fd = -1;
    if (isatty(STDIN_FILENO) != 1) return -1;
    if (isatty(STDOUT_FILENO) == 1) {
        editor_fd = STDOUT_FILENO;
    } else if (tcgetsid(STDIN_FILENO) >= 0) {  // standard input is the controlling terminal
        int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) editor_fd = fd;
    }
    editor_fd_known = editor_fd;
    return editor_fd;
}

bool line_editing() { return isatty(STDIN_FILENO) == 1 && editor_output() >= 0; }

void await_output_read(int most_ms) {
    struct stat st{};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    for (int waited = 0; waited < most_ms; waited += 2) {
        int unread = 0;
        if (ioctl(STDOUT_FILENO, FIONREAD, &unread) != 0) return;
        if (unread <= 0) {
            // Taken from the pipe is not yet shown: the reader writes what it took a moment
            // later, and a prompt written at once would often come before it on the screen.
            poll(nullptr, 0, 10);
            return;
        }
        poll(nullptr, 0, 2);
    }
}

bool enter_raw() {
    if (raw_on) return true;
    if (isatty(STDIN_FILENO) != 1) return false;
    install();
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    raw = saved;
    raw.c_iflag &= ~tcflag_t(ICRNL | IXON);
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Only the interrupt key: quit and suspend stay keys. Nothing is flushed when it is
    // pressed, neither the keys typed ahead nor a frame on its way to the screen.
    raw_interrupt = raw;
    raw_interrupt.c_lflag |= tcflag_t(ISIG | NOFLSH);
    raw_interrupt.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw_interrupt.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw_on = 1;  // before the change, so that a signal arriving during it restores
    // Draining, not flushing: keys typed ahead stay to be read.
    if (tcsetattr(STDIN_FILENO, TCSADRAIN, &in_force()) != 0) {
        raw_on = 0;
        return false;
    }
    drain_wake_pipe();
    return true;
}

bool raw_active() { return raw_on != 0; }

void set_interrupt_key(bool on) {
    if ((interrupt_on != 0) == on) return;
    interrupt_on = on;
    if (raw_on && !reading) tcsetattr(STDIN_FILENO, TCSANOW, &in_force());
}

void leave_raw() {
    if (!raw_on) return;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    raw_on = 0;
}

void put_back() { put_back_all(); }

void set_exit_sequence(const char* bytes, std::size_t length, const char* resume, std::size_t resume_length) {
    install();
    exit_sequence_length = 0;
    modes_off = 0;
    keep_sequence(resume_sequence, resume_sequence_length, resume, resume_length);
    keep_sequence(exit_sequence, exit_sequence_length, bytes, length);
}

void set_end_position(const char* bytes, std::size_t length) {
    keep_sequence(end_position, end_position_length, bytes, length);
}

namespace {
// While a key is waited for, Ctrl+C is a key, whatever runs around the wait.
struct Reading {
    bool swapped = raw_on && interrupt_on && !reading;
    Reading() {
        if (!swapped) return;
        reading = 1;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    ~Reading() {
        if (!swapped) return;
        reading = 0;
        if (raw_on) tcsetattr(STDIN_FILENO, TCSANOW, &in_force());
    }
};

// Waits for standard input or the wake pipe and reads up to capacity bytes: the count, 0 when
// the timeout passed first, or one of read_byte's codes.
int wait_and_read(unsigned char* buffer, int capacity, int timeout_ms) {
    Reading keys;
    for (;;) {
        // An interrupt that came before the wait began (before raw mode, say) is not lost.
        if (interrupt_flag) return interrupt_key;
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        int n = poll(fds, wake_pipe[0] >= 0 ? 2 : 1, timeout_ms < 0 ? -1 : timeout_ms);
        if (n < 0) {
            if (errno == EINTR) {
                if (interrupt_flag) return interrupt_key;
                continue;
            }
            return end_of_input;
        }
        if (n == 0) return 0;
        if (wake_pipe[0] >= 0 && (fds[1].revents & POLLIN)) {
            drain_wake_pipe();
            return interrupted;
        }
        if (fds[0].revents & POLLNVAL) return end_of_input;
        ssize_t got = ::read(STDIN_FILENO, buffer, static_cast<size_t>(capacity));
        if (got > 0) return static_cast<int>(got);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (interrupt_flag) return interrupt_key;
            continue;
        }
        return end_of_input;
    }
}
}  // namespace

int read_some(unsigned char* buffer, int capacity, int timeout_ms) {
    install();
    return wait_and_read(buffer, capacity, timeout_ms);
}

bool write_out(const char* bytes, std::size_t length) { return write_all(std_out, bytes, length); }

void begin_edit_modes(const char* on, std::size_t on_length, const char* off, std::size_t off_length) {
    install();
    if (editor_output() < 0) return;
    end_edit_modes();
    keep_sequence(edit_on, edit_on_length, on, on_length);
    keep_sequence(edit_off, edit_off_length, off, off_length);
    edit_modes_held = 1;
    edit_modes_again();
}

void end_edit_modes() {
    edit_modes_held = 0;
    edit_modes_off();
}

int read_byte(int timeout_ms) {
    unsigned char b;
    int n = wait_and_read(&b, 1, timeout_ms);
    return n == 1 ? b : n == 0 ? no_byte : n;
}

bool size(int& columns, int& rows) {
    return terminal_size(std_out, columns, rows) || terminal_size(std_in, columns, rows);
}

}  // namespace kov::os::tty
