// Linking entries and subdirectories into a directory, with the name
// indexes that let the scan find a name without walking the lists.
#include <functional>
#include <string_view>

#include "tree/tree.hpp"

namespace dp {

namespace {

size_t name_hash(std::string_view name) {
    return std::hash<std::string_view>()(name);
}

// The index record of `name`, or null.
tree_entry** indexed_entry(tree_dir* dir, size_t hash, std::string_view name) {
    auto [at, end] = dir->entry_index.equal_range(hash);
    for (; at != end; ++at)
        if (at->second->source_name == name) return &at->second;
    return nullptr;
}

// The index record of the subdirectory `name`, or null.
tree_dir** indexed_child(tree_dir* parent, size_t hash, std::string_view name) {
    auto [at, end] = parent->child_index.equal_range(hash);
    for (; at != end; ++at)
        if (at->second->dir_name == name) return &at->second;
    return nullptr;
}

}  // namespace

void add_entry(tree_dir* dir, tree_entry* entry) {
    entry->next_in_dir = dir->entries;
    dir->entries = entry;
    // The new head is the first of its name in list order.
    size_t hash = name_hash(entry->source_name);
    if (tree_entry** indexed = indexed_entry(dir, hash, entry->source_name))
        *indexed = entry;
    else
        dir->entry_index.emplace(hash, entry);
}

tree_entry* find_entry(const tree_dir* dir, const std::string& name) {
    tree_entry** indexed = indexed_entry(const_cast<tree_dir*>(dir), name_hash(name), name);
    return indexed ? *indexed : nullptr;
}

void reindex_entries(tree_dir* dir) {
    dir->entry_index.clear();
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir) {
        size_t hash = name_hash(e->source_name);
        if (!indexed_entry(dir, hash, e->source_name)) dir->entry_index.emplace(hash, e);
    }
}

void add_child_dir(tree_dir* parent, tree_dir* child, bool at_front) {
    if (at_front) {
        child->next_sibling = parent->first_child;
        parent->first_child = child;
        if (!parent->last_child) parent->last_child = child;
        // The new head is the first of its name in sibling order.
        size_t hash = name_hash(child->dir_name);
        if (tree_dir** indexed = indexed_child(parent, hash, child->dir_name))
            *indexed = child;
        else
            parent->child_index.emplace(hash, child);
        return;
    }
    child->next_sibling = nullptr;
    // Walks only past children linked by hand since the last call.
    tree_dir* tail = parent->last_child ? parent->last_child : parent->first_child;
    if (tail)
        while (tail->next_sibling) tail = tail->next_sibling;
    (tail ? tail->next_sibling : parent->first_child) = child;
    parent->last_child = child;
    size_t hash = name_hash(child->dir_name);
    if (!indexed_child(parent, hash, child->dir_name)) parent->child_index.emplace(hash, child);
}

tree_dir* find_child_dir(const tree_dir* parent, const std::string& name) {
    tree_dir** indexed = indexed_child(const_cast<tree_dir*>(parent), name_hash(name), name);
    return indexed ? *indexed : nullptr;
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
    size_t hash = name_hash(child->dir_name);
    auto [first, last] = parent->child_index.equal_range(hash);
    while (first != last && first->second->dir_name != child->dir_name) ++first;
    if (first != last && first->second == child) {
        tree_dir* next = child->next_sibling;
        while (next && next->dir_name != child->dir_name) next = next->next_sibling;
        if (next)
            first->second = next;
        else
            parent->child_index.erase(first);
    }
    child->next_sibling = nullptr;
    return true;
}

void release_name_indexes(tree_dir* root) {
    if (!root) return;
    walk_dirs(root, [](tree_dir* dir) {
        std::unordered_multimap<size_t, tree_entry*>().swap(dir->entry_index);
        std::unordered_multimap<size_t, tree_dir*>().swap(dir->child_index);
    });
}

}  // namespace dp
