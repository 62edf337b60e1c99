// Directory operations of the image tree.
#pragma once

#include <string>

#include "tree/tree.hpp"

namespace dp {

struct settings;
struct entry_hooks;

// Returns the subdirectory of `parent` for `path` (the root when parent is
// null), creating it (and a generated entry when `entry` is null).
tree_dir* find_or_create_dir(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                             tree_dir* parent, const std::string& path, tree_entry* entry,
                             bool reuse);
// The same without hooks: generated entries get no Rock Ridge or Apple data.
tree_dir* find_or_create_dir(const settings& opts, image_tree& tree, tree_dir* parent,
                             const std::string& path, tree_entry* entry, bool reuse);

// Adds "." and/or ".." where missing; `dotdot` gives the ".." attributes.
void add_dot_entries(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                     tree_dir* dir, const file_attributes* dotdot);
// The same without hooks: the entries get no Rock Ridge area.
void add_dot_entries(const settings& opts, image_tree& tree, tree_dir* dir,
                     const file_attributes* dotdot);

// Removes an empty directory from its parent's list.
void delete_dir(tree_dir* parent, tree_dir* dir);

}  // namespace dp
