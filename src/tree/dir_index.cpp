// Linking entries and subdirectories into a directory, with the name
// indexes that let the scan find a name without walking the lists.
#include "tree/tree.hpp"

namespace dp {

void add_entry(tree_dir* dir, tree_entry* entry) {
    entry->next_in_dir = dir->entries;
    dir->entries = entry;
    // The new head is the first of its name in list order.
    dir->entry_index[entry->source_name] = entry;
}

tree_entry* find_entry(const tree_dir* dir, const std::string& name) {
    auto found = dir->entry_index.find(name);
    return found == dir->entry_index.end() ? nullptr : found->second;
}

void reindex_entries(tree_dir* dir) {
    dir->entry_index.clear();
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
        dir->entry_index.emplace(e->source_name, e);
}

void add_child_dir(tree_dir* parent, tree_dir* child, bool at_front) {
    if (at_front) {
        child->next_sibling = parent->first_child;
        parent->first_child = child;
        if (!parent->last_child) parent->last_child = child;
        parent->child_index[child->dir_name] = child;
        return;
    }
    child->next_sibling = nullptr;
    // Walks only past children linked by hand since the last call.
    tree_dir* tail = parent->last_child ? parent->last_child : parent->first_child;
    if (tail)
        while (tail->next_sibling) tail = tail->next_sibling;
    (tail ? tail->next_sibling : parent->first_child) = child;
    parent->last_child = child;
    parent->child_index.emplace(child->dir_name, child);
}

tree_dir* find_child_dir(const tree_dir* parent, const std::string& name) {
    auto found = parent->child_index.find(name);
    return found == parent->child_index.end() ? nullptr : found->second;
}

bool remove_child_dir(tree_dir* parent, tree_dir* child) {
    tree_dir* before = nullptr;
    tree_dir* at = parent->first_child;
    while (at && at != child) {
        before = at;
        at = at->next_sibling;
    }
    if (!at) return false;
    (before ? before->next_sibling : parent->first_child) = child->next_sibling;
    if (parent->last_child == child) parent->last_child = before;

    // The index then names the next subdirectory of that name, if any.
    auto indexed = parent->child_index.find(child->dir_name);
    if (indexed != parent->child_index.end() && indexed->second == child) {
        tree_dir* next = child->next_sibling;
        while (next && next->dir_name != child->dir_name) next = next->next_sibling;
        if (next)
            indexed->second = next;
        else
            parent->child_index.erase(indexed);
    }
    child->next_sibling = nullptr;
    return true;
}

}  // namespace dp
