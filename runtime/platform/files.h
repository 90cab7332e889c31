// Files and directories of the host: POSIX calls on NUL-terminated UTF-8 paths. Nothing here
// raises or touches Kov memory; every failure comes back as -1 or false, and the I/O layer
// (runtime/io/file_io.cpp) turns it into the language's access errors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kov::os::files {

// How a file is opened for writing.
enum Mode : uint32_t {
    for_read = 1,
    for_write = 2,       // created when missing, truncated
    keep_contents = 4,   // with for_write: created when missing, not truncated
    at_end = 8,          // with both: every write lands at the end as the file then stands,
                         // also past what other processes appended meanwhile (O_APPEND)
};

// A descriptor, or -1.
int open(const char* path, uint32_t mode);
void close(int fd);
// The size in bytes of an open file, or -1.
int64_t size(int fd);
// Moves to an offset from the start (or to the end when offset < 0); false on failure.
bool seek(int fd, int64_t offset);
// Moves count bytes on from the start of a file that reports no size: a device seeks, a
// pipe is read and what is read dropped (up to its end); false on failure.
bool skip(int fd, int64_t count);
// Reads until count bytes or the end of the file: the bytes read, or -1.
int64_t read(int fd, void* bytes, uint64_t count);
// Reads from the current position on (for files that report no size: devices, pipes, kernel
// files) in chunks, until the end or until `out` holds `limit` bytes, never more, so that an
// endless device is read only as far as asked; false on failure.
bool read_rest(int fd, std::vector<uint8_t>& out, uint64_t limit);
// Writes every byte; false on failure. On a file opened with at_end, bytes that fit one call
// of the system (up to 1 GiB) go in one, so that no other process's append falls among them.
bool write(int fd, const void* bytes, uint64_t count);

// While it lives, a write to fd whose reader has gone (a FIFO or pipe opened by its name)
// fails with the others, rather than ending the process by SIGPIPE. Not so when fd reaches
// the process's own standard output or error (the same file or pipe): output to those ends
// kov with status 141 whatever name it went by, as a print there does.
class QuietPipe {
public:
    explicit QuietPipe(int fd);
    ~QuietPipe();
    QuietPipe(const QuietPipe&) = delete;
    QuietPipe& operator=(const QuietPipe&) = delete;

private:
    bool quiet_ = false;   // SIGPIPE ignored, its old disposition to be put back
};

// After a write to a regular file (open on fd, or at path): each of standard output and error
// that has that very file open, not for appending, moves to its end, so that what kov prints
// next follows what was written, where its old offset would overwrite it or leave a hole of
// NUL bytes before it.
void own_output_follows(int fd);
void own_output_follows(const char* path);

// Readies `fd`, an open regular file of `old_length` bytes, to take `length` bytes written over
// its old ones from its start; false, the file as it was (errno tells why), when they cannot
// all be had: past the file-size limit, or a disk or quota too full for them. Calls only what
// a signal handler may call.
bool reserve(int fd, uint64_t old_length, uint64_t length);

// A file written anew from its start with `length` bytes. Its new contents go to a new file of
// the same folder, which takes its place (rename) only once every byte is written and closed:
// a write that fails part-way (a full disk, the file-size limit) leaves the old contents
// whole, and a file that did not exist is not made. An existing regular file with one name
// keeps its mode and owner; a new file gets the mode a plain creation gives. A symbolic link
// is followed to the file it names. A file this process may not open for writing (read-only,
// another owner's, on a read-only mount) is refused as the open in place would refuse it,
// however open its folder: fd() is -1 and nothing is made or changed.
//
// An existing regular file with one name whose folder takes no new file, or whose owner the
// new file cannot be given, is rewritten in place without being emptied first: a length past
// the file-size limit is refused (fd() -1, the file untouched), the length is reserved on the
// disk (a disk or quota too full refuses it the same way, the file cut back to its old
// length; a file system that reserves nothing is written without), the bytes go over the old
// ones from the start and commit() cuts the file to the length. Otherwise (a device or FIFO,
// a file with other names, the file standard output or error has open, a link to a missing
// file) the file is truncated and written in place as an open for writing does.
//
// The replacement's name is handed to the ending handlers (os::set_pending_file) from its
// creation to its rename, and one never committed is removed; standard output and error
// follow a file written in place (own_output_follows).
class Rewrite {
public:
    Rewrite(const char* path, uint64_t length);
    ~Rewrite();
    Rewrite(const Rewrite&) = delete;
    Rewrite& operator=(const Rewrite&) = delete;
    // The descriptor to write to, or -1 when the file cannot be opened.
    int fd() const { return fd_; }
    // Closes the file and puts the new contents in place; false when that fails.
    bool commit();

private:
    int fd_ = -1;
    std::string temp_, target_;   // the new file and the one it replaces (none: in place)
    int64_t cut_to_ = -1;         // in place over the old bytes: the length to cut to at the end
};
// Whether the last open, skip, read, read_rest or write failed because Ctrl+C interrupted it (a
// blocking FIFO, pipe or device given up, or an endless one stopped), rather than for a fault
// of the file.
bool interrupted();

// Size of the file at a path, or -1 when it cannot be opened or measured.
int64_t size_of(const char* path);
bool exists(const char* path);
bool is_directory(const char* path);
// The last modification time of a path, in seconds and nanoseconds since 1970 (UTC); false
// when it cannot be read.
bool modified(const char* path, int64_t& seconds, int32_t& nanoseconds);
// Renames (moves) a file or directory within its file system; false on failure, and false
// when something (a file, a folder, a link) already has the new name: it is never replaced.
bool rename(const char* from, const char* to);
// Makes one directory (its parent must exist).
bool make_dir(const char* path);
// Removes a file, or an empty directory when `directory` is set.
bool remove(const char* path, bool directory);

struct Entry {
    std::string name;
    bool directory;
};
// The entries of a directory but "." and "..", sorted by name bytes; false when it cannot be
// listed.
bool list(const char* path, std::vector<Entry>& out);

}  // namespace kov::os::files
