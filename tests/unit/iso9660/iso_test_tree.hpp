// Small hand-built ISO9660 trees for the record, path-table and descriptor
// tests: directories with "." and ".." and file entries whose record images
// are filled the way directory finishing leaves them.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "iso9660/directory_record.hpp"
#include "layout/build_context.hpp"
#include "support/diagnostics.hpp"
#include "test_support/captured_messages.hpp"

namespace iso_test {

constexpr time_t SOME_TIME = 1700000000;

inline dp::tree_entry* add_entry(dp::image_tree& tree, dp::tree_dir* dir, dp::tree_entry* entry) {
    // Entries are kept in list order: append at the tail.
    entry->owner_dir = dir;
    dp::tree_entry** link = &dir->entries;
    while (*link) link = &(*link)->next_in_dir;
    *link = entry;
    (void)tree;
    return entry;
}

// Fills the entry's record fields and name as init_record would build its
// record.
inline void init_entry_record(dp::tree_entry& e, const std::string& name, uint8_t flags,
                              size_t inline_su) {
    uint8_t record[dp::MAX_RECORD_LENGTH] = {};
    dp::init_record(record, name, flags, SOME_TIME, 1, inline_su);
    std::memcpy(e.iso_record, record, dp::iso_dr::fixed_length);
    e.set_iso_name(name);
}

inline dp::tree_entry* add_file(dp::image_tree& tree, dp::tree_dir* dir, const std::string& name,
                                size_t inline_su = 0, uint8_t flags = 0) {
    dp::tree_entry* e = tree.new_entry();
    e->source_name = name;
    init_entry_record(*e, name, flags, inline_su);
    if (inline_su) {
        e->rr_area.assign(inline_su, 0x5a);
        e->rr_inline_length = e->rr_total_length = static_cast<int32_t>(inline_su);
    }
    return add_entry(tree, dir, e);
}

inline void add_dots(dp::image_tree& tree, dp::tree_dir* dir) {
    for (bool dotdot : {false, true}) {
        dp::tree_entry* e = tree.new_entry();
        e->source_name = dotdot ? ".." : ".";
        uint8_t record[dp::MAX_RECORD_LENGTH] = {};
        dp::init_dot_record(record, dotdot, SOME_TIME, 1, 0);
        std::memcpy(e->iso_record, record, dp::iso_dr::fixed_length);
        e->set_iso_name(std::string(1, dotdot ? '\1' : '\0'));
        add_entry(tree, dir, e);
        e->owner_dir = dotdot ? dir->parent : dir;
    }
}

inline dp::tree_dir* make_root(dp::image_tree& tree) {
    dp::tree_dir* root = tree.new_dir();
    root->parent = root;
    tree.root_dir = root;
    add_dots(tree, root);
    root->self_entry = root->entries;
    root->iso_size = 68;
    return root;
}

// A subdirectory appended to `parent`'s children, with its entry in the
// parent's list.
inline dp::tree_dir* add_subdir(dp::image_tree& tree, dp::tree_dir* parent,
                                const std::string& name) {
    dp::tree_dir* dir = tree.new_dir();
    dir->parent = parent;
    dir->dir_name = name;
    dir->nesting_depth = parent->nesting_depth + 1;
    dp::tree_dir** link = &parent->first_child;
    while (*link) link = &(*link)->next_sibling;
    *link = dir;
    dir->self_entry = add_file(tree, parent, name, 0, dp::ISO_FLAG_DIRECTORY);
    add_dots(tree, dir);
    dir->iso_size = 68;
    return dir;
}

// Numbers and places the directories depth first, one sector each, from
// `first_sector`, as the directory placement does.
inline void place_depth_first(dp::tree_dir* root, uint32_t first_sector) {
    int32_t number = 1;
    uint32_t sector = first_sector;
    dp::walk_dirs(root, [&](dp::tree_dir* d) {
        if (d->status_flags & dp::DIR_NO_ISO9660) return;
        d->path_number = number++;
        d->iso_extent = sector++;
    });
}

using dp::test::captured_messages;

}  // namespace iso_test
