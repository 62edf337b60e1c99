// Opening the sources whose entries and bytes go into the image.
#pragma once

#include <fcntl.h>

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
