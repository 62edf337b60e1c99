// Helpers shared by the scan's source files (entry insertion, directory
// operations and the source-object checks).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "support/encoders.hpp"
#include "tree/tree.hpp"

namespace dp {

inline bool is_dot_name(const std::string& name) {
    return name == "." || name == "..";
}

inline void set_file_type(file_attributes& attrs, mode_t type) {
    attrs.mode = (attrs.mode & ~static_cast<mode_t>(S_IFMT)) | type;
}

// The two snapshots of one source object and what insertion learns of it.
struct object_view {
    file_attributes followed;
    file_attributes link;
    bool followed_ok = false;
    int followed_errno = 0;
    // The read check of the object, when it was already made (0: readable).
    bool access_known = false;
    int access_errno = 0;
};

// Where the scan finds a source object: `name` in the directory open as
// `dir_fd`, or (dir_fd AT_FDCWD) `name` is the object's whole path, for a
// source given on its own or a directory whose descriptor is not kept.
struct source_at {
    int dir_fd;
    const char* name;
};

inline source_at whole_path(const std::string& path) {
    return {AT_FDCWD, path.c_str()};
}

// Longest source path the scan builds (with its terminating NUL).
constexpr size_t SCAN_PATH_BUFFER = 4096;

// The path of `name` in the source directory `dir_path`.
inline void child_path(const std::string& dir_path, const std::string& name, std::string& out) {
    // Sized once: the paths of a deep tree are long, and every name of it
    // makes one.
    out.clear();
    out.reserve(dir_path.size() + 1 + name.size());
    out += dir_path;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
}

// Whether one of the filters' pattern lists matches the name or the full
// path (no filters: none does).
using filter_list = bool (source_filters::*)(const std::string& name_or_path) const;
inline bool matches(const source_filters* filters, filter_list list, const std::string& name,
                    const std::string& path) {
    return filters && ((filters->*list)(name) || (filters->*list)(path));
}

// The entry fields filled from the source object (entry_fields.cpp):
// hiding flags, sort weight, data length, whether a type has no data, the
// translation-table line, and the Apple data before and after the scan of
// a directory.
void apply_hiding(const settings& opts, image_tree& tree, const scan_hooks& hooks, tree_dir* dir,
                  tree_entry& e, const std::string& path, bool dot);
int32_t entry_weight(const settings& opts, scan_state& state, tree_dir* dir,
                     const std::string& name, const std::string& path, bool dot);
void set_data_length(tree_entry& entry, int64_t size);
bool has_no_data(mode_t mode);
std::string table_line(const object_view& v, source_at at, const std::string& name);
void attach_apple_data(scan_state& state, tree_entry& e, const object_view& v, int companion_kind,
                       int fork_kind, int64_t size, bool dot);
void finish_apple_entry(scan_state& state, tree_entry& e, const object_view& v);

// Symbolic links and the directory inode cache; false when the object is
// skipped (counted in `unreadable` when that is because it could not be
// read).
bool resolve_links(const settings& opts, image_tree& tree, object_view& v, const std::string& path,
                   const std::string& name, unreadable_counts& unreadable);
// Read access, size limit (at ISO9660 levels 1 and 2), known type and a usable followed snapshot
// (`path` names the object in messages); likewise counted.
bool acceptable_object(const settings& opts, const object_view& v, source_at at,
                       const std::string& path, unreadable_counts& unreadable);

}  // namespace dp
