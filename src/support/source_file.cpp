#include "support/source_file.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dp {

int open_source_at(int dir_fd, const char* name, int extra_flags) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags;
#ifdef O_NOATIME
    // Refused (EPERM) on files of other owners: they are read the usual way.
    int fd = openat(dir_fd, name, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
#endif
    return openat(dir_fd, name, flags);
}

int open_source(const std::string& path, int extra_flags) {
    return open_source_at(AT_FDCWD, path.c_str(), extra_flags);
}

bool is_regular_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int open_regular_source(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    int fd = open_source(path);
    if (fd >= 0 && !is_regular_file(fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

bool cached_at(int fd, int64_t offset) {
    char probe;
    struct iovec iov = {&probe, 1};
    return preadv2(fd, &iov, 1, offset, RWF_NOWAIT) == 1;
}

}  // namespace

bool range_cached(int fd, int64_t offset, int64_t length) {
    return cached_at(fd, offset) && cached_at(fd, offset + length - 1);
}

int read_dir_names(int fd, std::vector<std::string>& names) {
    // The records the system fills: inode, offset, length, type, name.
    alignas(struct dirent64) char buffer[32768];
    bool any = false;
    for (;;) {
        ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n <= 0) {
            // A directory removed while it is read ends like an empty one.
            int error = n < 0 && errno != ENOENT ? errno : 0;
            return any ? 0 : error;
        }
        for (size_t at = 0; at < static_cast<size_t>(n);) {
            const char* record = buffer + at;
            uint64_t inode;
            unsigned short length;
            std::memcpy(&inode, record + offsetof(struct dirent64, d_ino), sizeof inode);
            std::memcpy(&length, record + offsetof(struct dirent64, d_reclen), sizeof length);
            if (length == 0) break;
            at += length;
            // Entries without an inode are deleted ones, which readdir skips.
            if (inode == 0) continue;
            names.emplace_back(record + offsetof(struct dirent64, d_name));
            any = true;
        }
    }
}

void owned_fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

}  // namespace dp
