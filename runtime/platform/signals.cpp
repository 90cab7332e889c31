// Ctrl+C as a request to stop the evaluation, and the console's settings written on the way
// out when a signal ends the process.
//
// Handlers use async-signal-safe calls only (clock_gettime, open, stat, fchmod, fchown, write,
// close, rename, unlink, getrlimit, fallocate, ftruncate, tcsetattr through the terminal
// module, sigaction, raise, _exit). The exit file's bytes and the pending file's name are
// swapped in with every handled signal blocked, so a handler never sees half a change; what
// needs more than those calls (a link's target, the process's own name for the new file) is
// found when the exit file is set.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/platform/ending_signals.h"
#include "runtime/platform/files.h"
#include "runtime/platform/os.h"
#include "runtime/platform/terminal.h"

namespace kov::os {

volatile int interrupt_flag = 0;

void raise_with_default_action(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

namespace {

struct ExitFile {
    char* path = nullptr;     // NUL-terminated; a link's target, not the link
    char* temp = nullptr;     // path with ".<pid>.new" appended
    char* bytes = nullptr;
    std::size_t count = 0;
    bool in_place = false;    // a link whose target could not be found: written through it
};
ExitFile exit_file;
// Set with the flag; cleared only when the evaluation is over (clear_interrupt).
volatile sig_atomic_t outstanding = 0;
volatile sig_atomic_t first_interrupt_sec = 0;
volatile long first_interrupt_nsec = 0;
bool installed = false;

// The file a whole-file write is filling beside its target (empty: none). A fixed buffer, so
// that setting it allocates nothing and a handler reads it whole; no path the system accepts
// is longer.
char pending_file[4096];

// Before anything else: the settings and the terminal may take a while, and the half-written
// file is the one thing the ending must not leave behind.
void remove_pending_file() {
    if (pending_file[0]) ::unlink(pending_file);
}

// The child `call` waits for (watch_child): the pid is written last and cleared first, with
// the handled signals blocked, so a handler sees either no child or a whole record.
volatile sig_atomic_t child_pid = 0;
volatile sig_atomic_t child_group = 0;      // 1: it leads a process group of its own
volatile sig_atomic_t child_terminal = 0;   // 1: it shares kov's terminal in the foreground
volatile sig_atomic_t child_interrupted = 0;

// The bytes over the file's own contents: a file with several names stays one file, a link
// to a missing file makes its target.
void write_in_place(const ExitFile& f) {
    // Not blocking: a FIFO with no reader would keep the process from ending.
    int fd = ::open(f.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) return;
    write_all(fd, f.bytes, f.count);
    ::close(fd);
}

// Over the old bytes of a file that stays where it is, the new ones sure to fit first (the
// file-size limit, a full disk or quota: files::reserve), so that a save that cannot be made
// leaves the old settings rather than the start of the new ones; cut to the new length after.
void write_over(int fd, off_t old_length, const ExitFile& f) {
    if (files::reserve(fd, static_cast<uint64_t>(old_length), f.count) && write_all(fd, f.bytes, f.count))
        ::ftruncate(fd, static_cast<off_t>(f.count));
    ::close(fd);
}

// The same rules as a whole-file write of the program's (os::files::Rewrite): the settings
// file is often a link into a folder of dotfiles, or kept private (0600), and a save made on
// the way out must leave it so. A regular file with one name is replaced by a new file
// written beside it, given the old one's mode and owner first; when that cannot be (a folder
// that takes no new file, an owner that cannot be kept) it is written over where it is, as
// it is when it has other names or is no regular file. A link count of 0 is a name another
// process's rename has just given to a new file: one name, not several. A file this process
// may not write is left as it is. The new file is named after this process: two consoles
// ending together (a window of several tabs closed, a logout) each write their own and
// rename it whole, where one shared name would let the shorter snapshot land over the start
// of the longer one and leave a file that does not load.
void write_exit_file() {
    const ExitFile& f = exit_file;
    if (!f.path || !f.bytes) return;
    if (f.in_place) return write_in_place(f);
    struct stat st{};
    int old = -1;
    if (::stat(f.path, &st) == 0) {
        if (!S_ISREG(st.st_mode) || st.st_nlink > 1) return write_in_place(f);
        old = ::open(f.path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (old < 0) return;
    }
    int fd = ::open(f.temp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, old >= 0 ? 0600 : 0666);
    if (fd >= 0 && old >= 0 && (::fchmod(fd, st.st_mode & 07777) != 0 || ::fchown(fd, st.st_uid, st.st_gid) != 0)) {
        ::close(fd);
        ::unlink(f.temp);
        fd = -1;
    }
    if (fd < 0) {
        if (old >= 0) write_over(old, st.st_size, f);
        return;
    }
    if (old >= 0) ::close(old);
    bool ok = write_all(fd, f.bytes, f.count);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(f.temp, f.path) != 0) ::unlink(f.temp);
}

[[noreturn]] void end_quietly() {
    int saved_errno = errno;
    remove_pending_file();
    write_exit_file();
    tty::put_back();
    errno = saved_errno;
    _exit(0);
}

void raise_flag(const timespec& now) {
    first_interrupt_sec = static_cast<sig_atomic_t>(now.tv_sec);
    first_interrupt_nsec = now.tv_nsec;
    outstanding = 1;
    interrupt_flag = 1;
}

void on_interrupt(int) {
    // A child in the foreground of kov's terminal received the same Ctrl+C: it is the child's
    // to answer (a shell's child may trap it, clean up and go on), so kov keeps waiting, as a
    // shell does, and the key does not count toward the double press that ends kov.
    if (child_pid && child_terminal) {
        child_interrupted = 1;
        return;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (outstanding) {
        long long ms = (static_cast<long long>(now.tv_sec) - first_interrupt_sec) * 1000 +
                       (now.tv_nsec - first_interrupt_nsec) / 1000000;
        if (ms < 1000) end_quietly();  // the evaluation did not stop in time: the user insists
    }
    raise_flag(now);
}

// The pending file first, then the settings, then the terminal (the terminal module leaves it
// to this handler), then the child `call` waits for, then the signal's own effect.
void on_end(int sig) {
    int saved_errno = errno;
    remove_pending_file();
    write_exit_file();
    tty::put_back();
    // The child kov waits for would outlive it: a group of its own never gets the terminal's
    // hangup, and nothing else ends it. It gets the same signal (its whole group, so that
    // what a shell started for it goes too); kill is async-signal-safe.
    if (pid_t child = child_pid) kill(child_group ? -child : child, sig);
    raise_with_default_action(sig);
    errno = saved_errno;
}

// Signals that end the process with no word to it (Ctrl+\, a CPU-time limit, an alarm, the
// user signals) save nothing, as their default would not, but take the half-written file with
// them; then the terminal, then their own effect.
void on_abrupt_end(int sig) {
    int saved_errno = errno;
    remove_pending_file();
    tty::put_back();
    raise_with_default_action(sig);
    errno = saved_errno;
}

char* copy_bytes(const void* bytes, std::size_t count, const char* suffix) {
    std::size_t extra = suffix ? std::strlen(suffix) : 0;
    char* p = static_cast<char*>(std::malloc(count + extra + 1));
    if (!p) return nullptr;
    std::memcpy(p, bytes, count);
    if (extra) std::memcpy(p + count, suffix, extra);
    p[count + extra] = '\0';
    return p;
}

bool private_folder(const char* path) {
    struct stat st{};
    if (::mkdir(path, 0700) != 0 && errno != EEXIST) return false;
    // Not a link planted by someone else, and nobody else's.
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0022) == 0;
}

}  // namespace

void note_interrupt() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    raise_flag(now);
}

void watch_child(int pid, bool own_group, bool shares_terminal) {
    EndingSignalsHeld held;
    child_group = own_group;
    child_terminal = shares_terminal;
    child_interrupted = 0;
    child_pid = pid;
}

bool unwatch_child() {
    EndingSignalsHeld held;
    child_pid = 0;
    bool interrupted = child_interrupted;
    child_interrupted = 0;
    return interrupted;
}

void clear_interrupt() {
    interrupt_flag = 0;
    outstanding = 0;
}

void install_interrupt_handlers() {
    if (installed) return;
    installed = true;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    // No SA_RESTART: a blocking read or wait returns, so that it can give up early. A signal
    // ignored from the start stays ignored: a shell ignores SIGINT for the jobs it starts in
    // the background, nohup ignores SIGHUP.
    auto take = [&](int sig, void (*handler)(int)) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
        sa.sa_handler = handler;
        sigaction(sig, &sa, nullptr);
    };
    take(SIGINT, on_interrupt);
    take(SIGHUP, on_end);
    take(SIGTERM, on_end);
    for (int sig : ending_signals) {
        if (sig != SIGINT && sig != SIGHUP && sig != SIGTERM) take(sig, on_abrupt_end);
    }
}

void set_exit_file(const char* path, std::size_t path_length, const void* bytes, std::size_t count) {
    ExitFile next;
    std::string target(path, path_length);
    // A link is followed now, where realpath may be called: the handler writes the file it
    // names, and the link stays a link.
    struct stat st{};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
        } else {
            next.in_place = true;
        }
    }
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%ld.new", static_cast<long>(::getpid()));
    next.path = copy_bytes(target.data(), target.size(), nullptr);
    next.temp = copy_bytes(target.data(), target.size(), suffix);
    next.bytes = copy_bytes(bytes, count, nullptr);
    next.count = count;
    if (!next.path || !next.temp || !next.bytes) {
        std::free(next.path);
        std::free(next.temp);
        std::free(next.bytes);
        return;
    }
    ExitFile previous = exit_file;
    {
        EndingSignalsHeld held;
        exit_file = next;
    }
    std::free(previous.path);
    std::free(previous.temp);
    std::free(previous.bytes);
}

void set_pending_file(const char* path) {
    std::size_t n = path ? std::strlen(path) : 0;
    if (n >= sizeof pending_file) n = 0;   // no such file can have been made
    EndingSignalsHeld held;
    std::memcpy(pending_file, path ? path : "", n);
    pending_file[n] = '\0';
}

std::size_t settings_folder(char* buffer, std::size_t size, bool& refused) {
    refused = false;
    auto answer = [&](const char* a, const char* b) -> std::size_t {
        std::size_t n = std::strlen(a), m = std::strlen(b);
        if (n + m + 1 > size) return 0;
        std::memcpy(buffer, a, n);
        std::memcpy(buffer + n, b, m + 1);
        return n + m;
    };
    const char* home = getenv("HOME");
    if (home && home[0] == '/' && home[1] != '\0') {
        // A trailing slash would make "//" below; the root itself is never used.
        std::size_t n = std::strlen(home);
        while (n > 1 && home[n - 1] == '/') --n;
        if (n > 1 && n < 4000) {
            char dir[4096];
            std::memcpy(dir, home, n);
            dir[n] = '\0';
            struct stat st{};
            char kov[4104];
            std::memcpy(kov, dir, n);
            std::memcpy(kov + n, "/.kov", 6);
            // Made here when HOME is a folder that takes it: trying is the only sure test
            // (access() answers yes to root on a file system that refuses). Another kov
            // starting at the same time may make it first: it is there then, and as good.
            auto there = [&] { return ::stat(kov, &st) == 0 && S_ISDIR(st.st_mode) && ::access(kov, W_OK | X_OK) == 0; };
            bool usable = there() || (::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
                                      (::mkdir(kov, 0700) == 0 || (errno == EEXIST && there())));
            if (usable) return answer(kov, "/");
        }
    }
    // Without a usable HOME the history and the download cache go to a folder of the user's
    // own under /tmp, not to one /tmp/.kov/ that every user of the machine would share: a
    // shared folder would be the first user's, refused to the others or open to them, and
    // anyone could plant a link there before the user's first start.
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "/tmp/kov-%u", static_cast<unsigned>(::getuid()));
    // The name goes out refused too: the download cache names it in its error.
    refused = !private_folder(tmp);
    return answer(tmp, "/");
}

}  // namespace kov::os
