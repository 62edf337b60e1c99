// Merging the previous session into the new tree: old names the sources do
// not have stay as old entries (data where it lies), unchanged files take
// over their old data, directories present in both are merged, and old
// directories absent from the sources are imported whole. Every directory is
// written again; old file data never is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tree/tree.hpp"

namespace dp {

struct settings;
struct old_session;
struct iso_charset_hook;

// What the merge reads besides the tree: the settings, the session and the
// character-set hook of re-made identifiers.
struct merge_context {
    const settings& opts;
    image_tree& tree;
    old_session& session;
    const iso_charset_hook* charsets = nullptr;
};

// Merges the old directory described by `old_record` (raw record bytes)
// into `dir`. Returns -1 when an old area cannot be read, 0 when the old
// directory has no entries, 1 otherwise.
int merge_old_tree(merge_context& m, tree_dir* dir, const uint8_t* old_record);

// The old entries of one directory by name, so that matching every new name
// costs the same however many old names the directory has. Each name leads
// to its entries in array order ("." and ".." are never matched); entries
// taken out of the array (set to null) are passed over.
struct old_name_index {
    explicit old_name_index(std::vector<tree_entry*>& old);
    // The first slot in array order that still holds an entry named `name`,
    // or null; the caller takes the entry out of it.
    tree_entry** take_slot(std::string_view name);

    static constexpr size_t NO_SLOT = static_cast<size_t>(-1);
    std::vector<tree_entry*>& slots;
    std::vector<size_t> next_same;  // next slot of the same name, or NO_SLOT
    std::unordered_map<std::string_view, size_t> first;
};

// 0: no old entry of that name; 1: a file matched (taken out of the array);
// 2: a directory matched (handed back in `found`); -1: an area is bad.
int match_old_entry(merge_context& m, old_name_index& old, tree_entry* entry,
                    const file_attributes& link, tree_entry*& found);
// 1 when the old entry's Rock Ridge type and times are those of the new
// one, 0 when they differ, -1 for a bad area.
int compare_old_attributes(merge_context& m, tree_entry* old, tree_entry* entry,
                           const file_attributes& link);
// Links the old entries still in the array into `dir`.
void add_old_entries(merge_context& m, tree_dir* dir, std::vector<tree_entry*>& old);
// Makes the tree_dir of an old directory absent from the sources and fills it.
tree_dir* import_old_directory(merge_context& m, tree_entry* entry, tree_dir* parent);

// Relocated directories of the old session ("CL" stubs and "RE" entries).
void note_relocation_marks(old_session& session, tree_entry* entry);
void link_old_relocations(old_session& session, image_tree& tree);
// After layout: points the old "PL" and "CL" entries at the new extents.
void fix_old_relocations(old_session& session, image_tree& tree);

}  // namespace dp
