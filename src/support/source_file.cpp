#include "support/source_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace dp {

int open_source(const std::string& path, int extra_flags) {
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | extra_flags;
#ifdef O_NOATIME
    // Refused (EPERM) on files of other owners: they are read the usual way.
    int fd = open(path.c_str(), flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
#endif
    return open(path.c_str(), flags);
}

bool is_regular_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

DIR* open_source_dir(const std::string& path) {
    int fd = open_source(path, O_DIRECTORY);
    if (fd < 0) return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int code = errno;
        close(fd);
        errno = code;
    }
    return dir;
}

}  // namespace dp
