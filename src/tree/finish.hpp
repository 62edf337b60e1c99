// Finishing the ISO9660/Rock Ridge tree once every source is in it: unique
// names per directory, translation tables, record lengths, the ISO9660
// order of entries, directory and continuation-area sizes, and the size of
// the ISO9660 path table.
#pragma once

#include <cstdint>
#include <vector>

#include "tree/tree.hpp"

namespace dp {

struct settings;
struct entry_hooks;

// What finishing measures for the layout.
struct finish_results {
    // Bytes of one ISO9660 path table (the driver stores this into
    // build_context::path_table_bytes).
    uint32_t path_table_bytes = 0;
};

// Finishes `dir`, then its subdirectories, then its next siblings; stops at
// the first failure and returns its result (0 on success). When `dir` is
// the root, the root's self_entry becomes its "." entry afterwards.
// `hooks` supply the generated entries' Rock Ridge areas and the level-4
// name conversion; without them they get none.
int finish_tree(const settings& opts, image_tree& tree, tree_dir* dir, finish_results& out,
                const entry_hooks* hooks = nullptr);

// Finishes one directory; returns 0 on success.
int finish_directory(const settings& opts, image_tree& tree, tree_dir* dir, finish_results& out,
                     const entry_hooks* hooks = nullptr);

// Sorts a directory's entries into ISO9660 order ("." and ".." first),
// hidden entries last; returns the number of errors (equal names).
int sort_entries(const settings& opts, tree_entry*& head, bool in_relocation_dir);

// Three-way ISO9660 order of two entries' names (";" before "." before any
// other byte; a name that ends first sorts first).
int compare_iso_order(const tree_entry* a, const tree_entry* b);

// Sorts entries into ISO9660 order: the result of std::stable_sort with
// compare_iso_order, with each name read only once.
void sort_iso_order(std::vector<tree_entry*>& entries);

}  // namespace dp
