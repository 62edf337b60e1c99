#include "output/source_file.hpp"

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

scanned_open open_scanned_source(const std::string& path, const scanned_file& scanned, int& fd,
                                 struct stat& st) {
    auto is_scanned = [&scanned](const struct stat& s) {
        return S_ISREG(s.st_mode) &&
               (!scanned.identity_known || (static_cast<uint64_t>(s.st_dev) == scanned.device &&
                                            static_cast<uint64_t>(s.st_ino) == scanned.inode));
    };
    fd = -1;
    // A FIFO or a device in the file's place is not even opened (opening
    // some devices acts on them); the check of the open descriptor covers
    // a swap between the two calls.
    int got = scanned.follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st);
    if (got != 0) return scanned_open::failed;
    if (!is_scanned(st)) return scanned_open::replaced;
    fd = open_source(path, scanned.follow_links ? 0 : O_NOFOLLOW);
    if (fd < 0)
        return errno == ELOOP && !scanned.follow_links ? scanned_open::replaced
                                                       : scanned_open::failed;
    if (fstat(fd, &st) == 0 && is_scanned(st)) return scanned_open::ok;
    close(fd);
    fd = -1;
    return scanned_open::replaced;
}

unsigned source_changes(const scanned_file& scanned, const struct stat& before,
                        const struct stat& after) {
    unsigned changes = 0;
    if ((scanned.size_known && before.st_size != scanned.size) || after.st_size != before.st_size)
        changes |= SOURCE_SIZE_CHANGED;
    if ((scanned.mtime_known && static_cast<uint32_t>(before.st_mtime) != scanned.mtime) ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
        changes |= SOURCE_MTIME_CHANGED;
    return changes;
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
