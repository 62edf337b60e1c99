// Snapshots of source objects' attributes, with the owner, group and mode
// rewrite of -r, -uid, -gid, -file-mode and -dir-mode applied.
#pragma once

#include <sys/sysmacros.h>

#include <cstdint>
#include <string>

#include "tree/tree.hpp"

namespace dp {

struct settings;

// Attribute wrappers: fill `out` from the path (symbolic links followed, or
// not), with the -r/-uid/-gid/-file-mode/-dir-mode rewrite applied. Return 0
// on success, -1 on failure with errno set.
int get_followed_attributes(const settings& opts, const std::string& path, file_attributes& out);
int get_link_attributes(const settings& opts, const std::string& path, file_attributes& out);
// The same for `name` in the directory open as `dir_fd` (AT_FDCWD: `name`
// is a path as above).
int get_attributes_at(const settings& opts, int dir_fd, const char* name, bool follow,
                      file_attributes& out);

// Whether any owner, group or mode rewrite is switched on, and the rewrite
// itself (a no-op when none is).
bool rationalizing(const settings& opts);
void rationalize_attributes(const settings& opts, file_attributes& attrs);

// Major and minor number of a device node's device number, as the system
// encodes them.
inline unsigned long device_major(uint64_t device) {
    return major(static_cast<dev_t>(device));
}
inline unsigned long device_minor(uint64_t device) {
    return minor(static_cast<dev_t>(device));
}

}  // namespace dp
