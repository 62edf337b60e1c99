// Checks that the name indexes and last-child pointers of a tree say what
// walking its lists says.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tree/tree.hpp"

namespace dp::test {

inline tree_entry* first_entry_by_walk(const tree_dir* dir, const std::string& name) {
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (e->source_name == name) return e;
    return nullptr;
}

inline tree_dir* first_child_by_walk(const tree_dir* dir, const std::string& name) {
    for (tree_dir* c = dir->first_child; c; c = c->next_sibling)
        if (c->dir_name == name) return c;
    return nullptr;
}

// Every name in every list of the tree below `dir`, and every indexed name,
// is found where the walk finds it; the last child is the list's tail.
inline void expect_indexes_match_lists(const tree_dir* dir, int depth = 0) {
    ASSERT_LT(depth, 64) << "loop in the directory tree";
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
        EXPECT_EQ(find_entry(dir, e->source_name), first_entry_by_walk(dir, e->source_name))
            << dir->whole_path() << ": entry " << e->source_name;
    for (const auto& [hash, e] : dir->entry_index)
        EXPECT_EQ(e, first_entry_by_walk(dir, e->source_name))
            << dir->whole_path() << ": indexed " << e->source_name;
    const tree_dir* tail = nullptr;
    for (tree_dir* c = dir->first_child; c; c = c->next_sibling) {
        EXPECT_EQ(find_child_dir(dir, c->dir_name), first_child_by_walk(dir, c->dir_name))
            << dir->whole_path() << ": child " << c->dir_name;
        tail = c;
    }
    for (const auto& [hash, c] : dir->child_index)
        EXPECT_EQ(c, first_child_by_walk(dir, c->dir_name))
            << dir->whole_path() << ": indexed " << c->dir_name;
    EXPECT_EQ(dir->last_child, tail) << dir->whole_path();
    for (tree_dir* c = dir->first_child; c; c = c->next_sibling)
        if (c != dir) expect_indexes_match_lists(c, depth + 1);
}

}  // namespace dp::test
