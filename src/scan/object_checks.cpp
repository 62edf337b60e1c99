// Whether a source object is taken in: symbolic links, directory loops,
// read access, size and file type.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "scan/scan_common.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"

namespace dp {

namespace {

// At levels 1 and 2 a file is one extent, whose both-endian 32-bit size
// must stay below 4 GiB - 1; levels 3 and 4 split larger files into
// several extents (see extent_record_count).
constexpr int64_t TOO_LARGE_FILE = 0xFFFFFFFFLL;

// Rock Ridge describes a link that is not followed: a zero-length regular
// file without identity in the followed snapshot (permission bits kept).
void force_link_description(object_view& v) {
    if (!v.followed_ok) v.followed = v.link;
    v.followed_ok = true;
    v.followed.size = 0;
    v.followed.inode = NO_INODE;
    v.followed.device = NO_INODE;
    set_file_type(v.followed, S_IFREG);
}

bool known_file_type(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFCHR:
        case S_IFBLK:
        case S_IFIFO:
        case S_IFSOCK:
        case S_IFLNK:
        case S_IFREG:
        case S_IFDIR: return true;
        default: return false;
    }
}

}  // namespace

// Symbolic links and the directory inode cache. Returns false when the
// object is skipped.
bool resolve_links(const settings& opts, image_tree& tree, object_view& v, const std::string& path,
                   const std::string& name, unreadable_counts& unreadable) {
    bool dot = is_dot_name(name);
    if (S_ISLNK(v.link.mode) && !(v.followed_ok && opts.follow_links)) {
        if (!opts.rock_ridge) {
            if (!opts.follow_links) {
                warning("Symlink %s ignored - continuing.\n", path.c_str());
            } else {
                errno = v.followed_errno;
                warn_sys("Unable to stat file %s - ignoring and continuing.\n", path.c_str());
                ++unreadable.others;
            }
            return false;
        }
        force_link_description(v);
        // With -f the target could not be reached: the object now counts as
        // a regular file and fails the read check.
        if (opts.follow_links) v.link = v.followed;
        return true;
    }
    if (opts.follow_links) {
        if (S_ISLNK(v.link.mode)) {
            if (S_ISDIR(v.followed.mode) && !dot &&
                tree.dir_inodes.find_dir_inode(v.followed.device, v.followed.inode)) {
                if (!opts.rock_ridge) {
                    plain_message("Already cached directory seen (%s)\n", path.c_str());
                    return false;
                }
                // A directory reached again through a link is recorded as the
                // link itself; following it would recurse without end.
                force_link_description(v);
                return true;
            }
            v.link = v.followed;
        }
        if (S_ISDIR(v.followed.mode) && !dot)
            tree.dir_inodes.remember_dir_inode(v.followed.device, v.followed.inode);
    } else if (S_ISDIR(v.followed.mode) && !dot) {
        if (tree.dir_inodes.find_dir_inode(v.followed.device, v.followed.inode))
            warning("Warning: Directory loop (%s dev: %lx ino: %lu).\n", path.c_str(),
                    static_cast<unsigned long>(v.followed.device & 0xffffffffu),
                    static_cast<unsigned long>(v.followed.inode & 0xffffffffu));
        tree.dir_inodes.remember_dir_inode(v.followed.device, v.followed.inode);
    }
    return true;
}

// Read access, size limit, known type and a usable followed snapshot.
bool acceptable_object(const settings& opts, const object_view& v, source_at at,
                       const std::string& path, unreadable_counts& unreadable) {
    if (S_ISREG(v.link.mode)) {
        int error = v.access_errno;
        if (!v.access_known) error = faccessat(at.dir_fd, at.name, R_OK, 0) == 0 ? 0 : errno;
        if (error != 0) {
            errno = error;
            warn_sys("File %s is not readable - ignoring\n", path.c_str());
            ++unreadable.files;
            return false;
        }
        if (v.link.size >= TOO_LARGE_FILE && opts.iso_level < 3) {
            errno = EOVERFLOW;
            warn_sys("File %s is too large - ignoring (-iso-level 3 stores it)\n", path.c_str());
            return false;
        }
    }
    if (!known_file_type(v.link.mode)) {
        plain_message("Unknown file type (%s) %s - ignoring and continuing.\n",
                      file_type_name(v.link.mode).c_str(), path.c_str());
        return false;
    }
    if (!v.followed_ok) {
        errno = v.followed_errno;
        warn_sys("Unable to stat file %s - ignoring and continuing.\n", path.c_str());
        ++unreadable.others;
        return false;
    }
    return true;
}

}  // namespace dp
