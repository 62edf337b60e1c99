// Filling the tree from the local file system.
#pragma once

#include <string>

#include "tree/tree.hpp"

namespace dp {

struct settings;

// Attribute wrappers: fill `out` from the path (symbolic links followed, or
// not), with the -r/-uid/-gid/-file-mode/-dir-mode rewrite applied. Return 0
// on success, -1 on failure with errno set.
int get_followed_attributes(const settings& opts, const std::string& path, file_attributes& out);
int get_link_attributes(const settings& opts, const std::string& path, file_attributes& out);

// State of the scan that lives across calls (the root's saved snapshot, the
// once-only hint after the first "too deep" message).
struct scan_state {
    file_attributes root_snapshot;
    bool have_root_snapshot = false;
    bool too_deep_hint_shown = false;
};

// Reads a source directory into `dir`. Returns 1 when read (or skipped as
// too deep), 0 when the path is not a directory.
int scan_directory(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
                   const std::string& path, tree_entry* describing);

// Inserts one source object into `dir` under `short_name`. Returns 1 when an
// entry was made, 0 when skipped or merged into an existing directory.
int insert_entry(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
                 const std::string& path, const std::string& short_name, int companion_kind);

// Returns the subdirectory of `parent` for `path` (the root when parent is
// null), creating it (and a generated entry when `entry` is null).
tree_dir* find_or_create_dir(const settings& opts, image_tree& tree, tree_dir* parent,
                             const std::string& path, tree_entry* entry, bool reuse);

// Adds "." and/or ".." where missing; `dotdot` gives the ".." attributes.
void add_dot_entries(const settings& opts, image_tree& tree, tree_dir* dir,
                     const file_attributes* dotdot);

// Removes an empty directory from its parent's list.
void delete_dir(tree_dir* parent, tree_dir* dir);

}  // namespace dp
