// Opening the sources whose entries and bytes go into the image.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dp {

// Opens a source for reading (with `extra_flags` added, such as
// O_DIRECTORY). The open never blocks: a FIFO or a device put in place of a
// file since the scan opens at once, and is_regular_file then tells it
// apart (for a regular file the non-blocking flag changes nothing). Where
// the file system allows it (our own files, or the right to act as their
// owner) reading leaves the access time alone, so that a build does not
// change the times it records; elsewhere it falls back to a plain open.
// -1 with errno when the source cannot be opened.
int open_source(const std::string& path, int extra_flags = 0);

// The same for `name` in the directory open as `dir_fd` (AT_FDCWD: a path
// as open_source takes it).
int open_source_at(int dir_fd, const char* name, int extra_flags = 0);

// The open descriptor is a regular file.
bool is_regular_file(int fd);
// Opens `path` as open_source does, but only a regular file (-1 for
// anything else): a FIFO or a device that has taken a file's place is never
// opened, and O_NONBLOCK and a check of the descriptor cover a swap between
// the check of the path and the open.
int open_regular_source(const std::string& path);
// What the scan recorded of a source file whose data goes into the image.
// The data is taken only from that object, and a file that has changed
// since is reported.
struct scanned_file {
    bool follow_links = false;    // -f: a symbolic link in the file's place is followed
    bool identity_known = false;  // device and inode were recorded
    uint64_t device = 0;
    uint64_t inode = 0;
    bool size_known = false;  // the file's data is the whole file, of `size` bytes
    int64_t size = 0;
    bool mtime_known = false;
    uint32_t mtime = 0;  // low 32 bits of the modification time, in seconds
};

// How opening a scanned source went.
enum class scanned_open {
    ok,
    failed,    // cannot be opened: errno tells why
    replaced,  // something other than the scanned file is in its place
};

// Opens a scanned source for its data: without following a final symbolic
// link (unless follow_links), only a regular file, and only the object
// scanned where its identity is known. A symbolic link, a FIFO, a device
// or another file put in its place since the scan is `replaced`, and never
// read. On `ok`, `fd` is the open descriptor and `st` its attributes.
scanned_open open_scanned_source(const std::string& path, const scanned_file& scanned, int& fd,
                                 struct stat& st);

// What changed of a source: SOURCE_SIZE_CHANGED and SOURCE_MTIME_CHANGED,
// between the scan and `before` (the attributes when it was opened) or
// between `before` and `after` (once its data was read).
constexpr unsigned SOURCE_SIZE_CHANGED = 1;
constexpr unsigned SOURCE_MTIME_CHANGED = 2;
unsigned source_changes(const scanned_file& scanned, const struct stat& before,
                        const struct stat& after);

// True when the first and the last byte of [offset, offset + length) of
// the open file can be read without waiting for the disk (they are in the
// page cache); length > 0.
bool range_cached(int fd, int64_t offset, int64_t length);

// Appends the names of the directory open as `fd` to `names` in the order
// the system lists them ("." and ".." too), as readdir would give them.
// Returns 0 when a name was read; otherwise the error of the first read (0
// for an empty listing). An error after the first names ends the list.
int read_dir_names(int fd, std::vector<std::string>& names);

// An open descriptor, closed when its owner goes.
class owned_fd {
   public:
    owned_fd() = default;
    explicit owned_fd(int fd) : fd_(fd) {}
    owned_fd(owned_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    owned_fd& operator=(owned_fd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    owned_fd(const owned_fd&) = delete;
    owned_fd& operator=(const owned_fd&) = delete;
    ~owned_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset(int fd = -1);

   private:
    int fd_ = -1;
};

}  // namespace dp
