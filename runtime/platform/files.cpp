// Files and directories through POSIX: open/read/write/lseek on descriptors, stat, mkdir,
// unlink, rmdir, opendir. A call interrupted by a signal is retried, unless Ctrl+C raised the
// interrupt flag: then it gives up (see `interrupted`), so that opening a FIFO with no writer
// or reading a silent device can be stopped. Nothing is buffered. A replacement file is made,
// renamed and removed with the ending signals held back, its name handed to their handlers
// meanwhile (os::set_pending_file).
#include "runtime/platform/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "runtime/platform/ending_signals.h"
#include "runtime/platform/os.h"

namespace kov::os::files {

namespace {
bool gave_up = false;

// After a call failed with EINTR: true to try again; false, noted for `interrupted`, when the
// evaluation is to stop.
bool retry_after_signal() {
    if (interrupt_flag) {
        gave_up = true;
        return false;
    }
    return true;
}
}  // namespace

bool interrupted() { return gave_up; }

int open(const char* path, uint32_t mode) {
    int flags = O_CLOEXEC;
    if (mode & for_read) flags |= O_RDONLY;
    else flags |= O_WRONLY | O_CREAT | ((mode & keep_contents) ? ((mode & at_end) ? O_APPEND : 0) : O_TRUNC);
    gave_up = false;
    for (;;) {
        int fd = ::open(path, flags, 0666);
        if (fd < 0 && errno == EINTR && retry_after_signal()) continue;
        if (fd >= 0 && (mode & for_read)) {
            // A directory opens for reading on Linux, but it has no bytes to give.
            struct stat st;
            if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
                ::close(fd);
                return -1;
            }
        }
        return fd;
    }
}

void close(int fd) {
    if (fd >= 0) ::close(fd);
}

int64_t size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool seek(int fd, int64_t offset) {
    off_t r = offset < 0 ? lseek(fd, 0, SEEK_END) : lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    return r >= 0;
}

bool skip(int fd, int64_t count) {
    if (lseek(fd, static_cast<off_t>(count), SEEK_SET) >= 0) return true;
    if (errno != ESPIPE) return false;
    char chunk[65536];
    gave_up = false;
    while (count > 0) {
        if (interrupt_flag) return gave_up = true, false;  // a device that never runs dry
        ssize_t n = ::read(fd, chunk, static_cast<size_t>(std::min<int64_t>(count, sizeof chunk)));
        if (n < 0) {
            if (errno == EINTR && retry_after_signal()) continue;
            return false;
        }
        if (n == 0) break;
        count -= n;
    }
    return true;
}

int64_t read(int fd, void* bytes, uint64_t count) {
    auto p = static_cast<char*>(bytes);
    uint64_t done = 0;
    gave_up = false;
    while (done < count) {
        uint64_t chunk = std::min<uint64_t>(count - done, 1u << 30);
        ssize_t n = ::read(fd, p + done, chunk);
        if (n < 0) {
            if (errno == EINTR && retry_after_signal()) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool read_rest(int fd, std::vector<uint8_t>& out, uint64_t limit) {
    uint8_t chunk[65536];
    gave_up = false;
    while (out.size() < limit) {
        // A device that never runs dry (/dev/zero) fills its chunks at once, never blocking
        // where a signal would break in: Ctrl+C is looked for between them.
        if (interrupt_flag) return gave_up = true, false;
        uint64_t want = std::min<uint64_t>(sizeof chunk, limit - out.size());
        ssize_t n = ::read(fd, chunk, want);
        if (n < 0) {
            if (errno == EINTR && retry_after_signal()) continue;
            return false;
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    return true;
}

bool write(int fd, const void* bytes, uint64_t count) {
    auto p = static_cast<const char*>(bytes);
    gave_up = false;
    while (count > 0) {
        ssize_t n = ::write(fd, p, std::min<uint64_t>(count, 1u << 30));
        if (n < 0) {
            if (errno == EINTR && retry_after_signal()) continue;
            return false;
        }
        p += n;
        count -= static_cast<uint64_t>(n);
    }
    return true;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether standard output or standard error has this file (or pipe, or device) open.
bool held_by_own_output(const struct stat& file) {
    for (int own = 1; own <= 2; ++own) {
        struct stat st;
        if (fstat(own, &st) == 0 && same_file(st, file)) return true;
    }
    return false;
}

struct sigaction pipe_disposition;

}  // namespace

QuietPipe::QuietPipe(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || held_by_own_output(st)) return;
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    quiet_ = sigaction(SIGPIPE, &ignore, &pipe_disposition) == 0;
}

QuietPipe::~QuietPipe() {
    // A SIGPIPE raised meanwhile was dropped while ignored: none is left to end the process.
    if (quiet_) sigaction(SIGPIPE, &pipe_disposition, nullptr);
}

namespace {

void follow(const struct stat& file) {
    if (!S_ISREG(file.st_mode)) return;   // a pipe or terminal has no offset to move
    for (int own = 1; own <= 2; ++own) {
        struct stat st;
        if (fstat(own, &st) != 0 || !same_file(st, file)) continue;
        int flags = fcntl(own, F_GETFL);
        if (flags >= 0 && !(flags & O_APPEND)) lseek(own, 0, SEEK_END);
    }
}

}  // namespace

void own_output_follows(int fd) {
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) follow(st);
}

void own_output_follows(const char* path) {
    struct stat st;
    if (stat(path, &st) == 0) follow(st);
}

namespace {

// A new file beside `target`, named ".kov-" and six letters, opened for writing and made the
// pending file of the ending handlers. It is created as a plain open creates a file (0666
// less the umask, the folder's default ACL), not as a private temporary file, so a file that
// is new keeps the mode any new file would get. -1 when the folder takes no new file.
int make_beside(const std::string& target, std::string& name) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t seed = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30) ^ (uint64_t(getpid()) << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = folder + ".kov-";
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005u + 1442695040888963407u;
            name += letters[(seed >> 33) % (sizeof letters - 1)];
        }
        EndingSignalsHeld held;
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            set_pending_file(name.c_str());
            return fd;
        }
        if (errno != EEXIST && errno != EINTR) return -1;
    }
    return -1;
}

// Removes a replacement file and its pending name together.
void remove_beside(const std::string& name) {
    EndingSignalsHeld held;
    unlink(name.c_str());
    set_pending_file(nullptr);
}

// An existing file opened for writing as it is, neither created nor truncated; -1 when this
// process may not write it (errno tells why).
int open_existing(const char* path) {
    for (;;) {
        int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd >= 0 || errno != EINTR || !retry_after_signal()) return fd;
    }
}

}  // namespace

// Written in place, a file that cannot take the new contents whole would be left cut short
// with the start of them, its old contents lost: so what can be known to fail is refused
// first. A length past the file-size limit would fail at the limit. The disk's blocks are
// reserved (fallocate mode 0: a fallback that writes zeros into the file, as
// posix_fallocate has, would destroy the old bytes itself); a full disk or quota refuses
// the reservation, and a reservation refused part-way may have lengthened the file, so it is
// cut back. A file system that reserves nothing answers otherwise, and is written without.
bool reserve(int fd, uint64_t old_length, uint64_t length) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && length > limit.rlim_cur) {
        errno = EFBIG;
        return false;
    }
    if (length == 0) return true;
    for (;;) {
        if (fallocate(fd, 0, 0, static_cast<off_t>(length)) == 0) return true;
        if (errno == EINTR && !interrupt_flag) continue;
        if (errno != ENOSPC && errno != EDQUOT && errno != EFBIG) return true;
        while (ftruncate(fd, static_cast<off_t>(old_length)) != 0 && errno == EINTR) {}
        return false;
    }
}

Rewrite::Rewrite(const char* path, uint64_t length) {
    std::string target = path;
    struct stat st;
    if (lstat(path, &st) != 0) {
        // A new file is written beside its name too, so that a write that fails leaves no
        // half-written file behind.
        if (errno == ENOENT && !target.empty() && target.back() != '/') {
            std::string temp;
            int fd = make_beside(target, temp);
            if (fd >= 0) {
                fd_ = fd;
                temp_ = std::move(temp);
                target_ = std::move(target);
                return;
            }
        }
        fd_ = open(path, for_write);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // A link count of 0 is a name another process's rename has just given to a new file,
    // while the file found is the one it replaced: a file of one name, not of several.
    // The file standard output or error has open (by /dev/stdout, or by its own name) stays
    // the file written: a replacement would send every later print to the old file, unlinked
    // and lost.
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink <= 1 && !held_by_own_output(st)) {
        // The folder's permission to take a new file is no permission to change this one (a
        // file made read-only, another owner's, a read-only mount): the target is opened for
        // writing first, as the write in place would open it, and a refusal stands.
        gave_up = false;
        int in_place = open_existing(target.c_str());
        if (in_place < 0) return;
        std::string temp;
        int fd = make_beside(target, temp);
        if (fd >= 0) {
            if (fchmod(fd, st.st_mode & 07777) == 0 && fchown(fd, st.st_uid, st.st_gid) == 0) {
                ::close(in_place);
                fd_ = fd;
                temp_ = std::move(temp);
                target_ = std::move(target);
                return;
            }
            ::close(fd);
            remove_beside(temp);
        }
        // No file beside it, or none with its owner (a group's file of another owner): the
        // file is written where it is, since refusing would keep a user from writing a file
        // he may write. Its old contents stay until the new ones are sure to fit.
        if (!reserve(in_place, static_cast<uint64_t>(st.st_size), length)) {
            ::close(in_place);
            return;
        }
        fd_ = in_place;
        cut_to_ = static_cast<int64_t>(length);
        return;
    }
    fd_ = open(path, for_write);
}

Rewrite::~Rewrite() {
    if (fd_ >= 0) {
        if (temp_.empty()) own_output_follows(fd_);
        ::close(fd_);
    }
    if (!temp_.empty()) remove_beside(temp_);
}

bool Rewrite::commit() {
    bool ok = true;
    if (temp_.empty()) {
        // Over the old bytes: what is left of them past the new end goes only now.
        if (cut_to_ >= 0) ok = ftruncate(fd_, cut_to_) == 0;
        own_output_follows(fd_);
    }
    // A full disk may show only when the file is closed.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (temp_.empty()) return ok;
    if (ok) {
        EndingSignalsHeld held;
        if (::rename(temp_.c_str(), target_.c_str()) == 0) {
            set_pending_file(nullptr);
            temp_.clear();
        }
    }
    return temp_.empty();
}

int64_t size_of(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool exists(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

bool is_directory(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool modified(const char* path, int64_t& seconds, int32_t& nanoseconds) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    nanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
    return true;
}

// A rename never replaces: the kernel refuses an existing target in the same step as the
// move, so a file that appears meanwhile is not destroyed either. A file system that does not
// know the flag gets the check first instead; lstat, so that a dangling link counts as there.
// A move to another file system is no rename (EXDEV): it fails and the file stays; copying
// and deleting is the caller's choice, not this call's.
bool rename(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat st;
    if (lstat(to, &st) == 0 || errno != ENOENT) return false;
    return ::rename(from, to) == 0;
}

bool make_dir(const char* path) { return mkdir(path, 0777) == 0; }

bool remove(const char* path, bool directory) { return (directory ? rmdir(path) : unlink(path)) == 0; }

bool list(const char* path, std::vector<Entry>& out) {
    DIR* dir = opendir(*path ? path : ".");
    if (!dir) return false;
    std::string base(*path ? path : ".");
    if (base.back() != '/') base += '/';
    while (dirent* e = readdir(dir)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) is_dir = is_directory((base + e->d_name).c_str());
        out.push_back(Entry{e->d_name, is_dir});
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

}  // namespace kov::os::files
