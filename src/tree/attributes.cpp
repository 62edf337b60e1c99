// Attribute snapshots of source paths, with the -r/-uid/-gid/-file-mode/
// -dir-mode rewrite applied after each successful call.
#include "tree/attributes.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "settings/settings.hpp"

namespace dp {

namespace {

void copy_stat(const struct stat& st, file_attributes& out) {
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.mode = st.st_mode;
    out.links = st.st_nlink;
    out.uid = st.st_uid;
    out.gid = st.st_gid;
    out.special_device = static_cast<uint64_t>(st.st_rdev);
    out.size = static_cast<int64_t>(st.st_size);
    out.atime = st.st_atime;
    out.mtime = st.st_mtime;
    out.ctime = st.st_ctime;
    // Keeps the time as the file system gave it; finish_call passes the other three times through
    // recorded_time but leaves this one alone.
    out.found_mtime = st.st_mtime;
}

// Regular files and directories each answer to their own switch. Everything else, such as symbolic
// links and device nodes, is rewritten when either switch is on.
bool mode_rewrite_applies(const settings& opts, mode_t mode) {
    if (S_ISREG(mode)) return opts.rationalize_file_mode != 0;
    if (S_ISDIR(mode)) return opts.rationalize_dir_mode != 0;
    return opts.rationalize_file_mode != 0 || opts.rationalize_dir_mode != 0;
}

// Readable by all, executable by all when anyone could execute, never
// writable and without the set-id and sticky bits.
mode_t rationalized_mode(mode_t mode) {
    // The file type bits pass through unchanged. Permissions 0640 become 0444, and 0750 become
    // 0555, since one execute bit is enough to give it to all.
    mode_t result = mode | S_IRUSR | S_IRGRP | S_IROTH;
    if (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) result |= S_IXUSR | S_IXGRP | S_IXOTH;
    result &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH | S_ISUID | S_ISGID | S_ISVTX);
    return result;
}

int finish_call(const settings& opts, int status, const struct stat& st, file_attributes& out) {
    // After a failed call `st` holds nothing usable, so it is not read; `out` stays as it was and
    // errno still tells the cause.
    if (status != 0) return -1;
    copy_stat(st, out);
    for (time_t* t : {&out.atime, &out.mtime, &out.ctime}) *t = recorded_time(opts, *t);
    rationalize_attributes(opts, out);
    return 0;
}

}  // namespace

bool rationalizing(const settings& opts) {
    return opts.rationalize_uid || opts.rationalize_gid || opts.rationalize_file_mode ||
           opts.rationalize_dir_mode;
}

void rationalize_attributes(const settings& opts, file_attributes& attrs) {
    if (!rationalizing(opts)) return;
    // A switch that is on without a number given means id 0.
    if (opts.rationalize_uid) attrs.uid = opts.uid.value_or(0);
    if (opts.rationalize_gid) attrs.gid = opts.gid.value_or(0);
    // A given mode replaces all the permission bits, and the type is put back from the S_IF
    // constant. Links and device nodes have no given mode to take, so they go through
    // rationalized_mode, which keeps their type.
    if (!mode_rewrite_applies(opts, attrs.mode)) return;
    // A mode of 0 rewrites as no mode given does.
    if (S_ISREG(attrs.mode) && opts.file_mode.value_or(0) != 0)
        attrs.mode = S_IFREG | static_cast<mode_t>(*opts.file_mode);
    else if (S_ISDIR(attrs.mode) && opts.dir_mode.value_or(0) != 0)
        attrs.mode = S_IFDIR | static_cast<mode_t>(*opts.dir_mode);
    else
        attrs.mode = rationalized_mode(attrs.mode);
}

int get_attributes_at(const settings& opts, int dir_fd, const char* name, bool follow,
                      file_attributes& out) {
    struct stat st;
    // Without the flag a symbolic link is resolved and its target described; with it the link
    // itself is.
    int status = ::fstatat(dir_fd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
    return finish_call(opts, status, st, out);
}

// AT_FDCWD makes a relative path count from the current directory, as plain stat does.
int get_followed_attributes(const settings& opts, const std::string& path, file_attributes& out) {
    return get_attributes_at(opts, AT_FDCWD, path.c_str(), true, out);
}

int get_link_attributes(const settings& opts, const std::string& path, file_attributes& out) {
    return get_attributes_at(opts, AT_FDCWD, path.c_str(), false, out);
}

}  // namespace dp
