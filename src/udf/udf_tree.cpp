/*
 * Derives the UDF directories, identifiers, sizes and links from the Joliet tree and its entry
 * lists, which must be finished first. The clash check and the directory size both filter with
 * udf_listed and encode with udf_identifier, so they judge the same entries by the same bytes.
 * Relocation stubs stay listed in their directories, and udf_target leads from a stub to the moved
 * entry.
 */
#include "udf/udf_tree.hpp"

#include <string>
#include <unordered_map>

#include "iso9660/directory_record.hpp"
#include "joliet/joliet_directory_emitter.hpp"
#include "support/diagnostics.hpp"
#include "udf/udf_fields.hpp"
#include "udf/udf_file_structures.hpp"

namespace dp {

std::vector<tree_dir*> udf_directories(const image_tree& tree) {
    // The Joliet hierarchy is the UDF one.
    return joliet_directories(tree);
}

bool udf_listed(const tree_entry& entry) {
    return !(entry.entry_flags & ENTRY_NO_JOLIET) && !is_dot_record(entry) &&
           !is_dotdot_record(entry);
}

bool udf_has_file_entry(const tree_entry& entry) {
    return !entry.is_directory() && !(entry.entry_flags & ENTRY_RELOCATED_STUB);
}

// The buffer starts at the largest room allowed and is then cut to the length udf_compress
// returns.
std::vector<uint8_t> udf_identifier(const joliet_naming& naming, const tree_entry& entry) {
    joliet_source src = joliet_name_of(naming, entry);
    std::vector<uint8_t> text = udf_name_ucs2(src.name, src.set);
    std::vector<uint8_t> id(UDF_FILE_IDENT_ROOM);
    id.resize(udf_compress(id.data(), id.size(), text));
    return id;
}

// Compares the compressed bytes, so names that differ only before encoding or shortening still
// clash. Three equal identifiers count as two clashes, both reported against the first entry.
int count_udf_clashes(const joliet_naming& naming, const tree_dir* dir) {
    std::unordered_map<std::string, const tree_entry*> seen;
    int clashes = 0;
    for (const tree_entry* e = dir->joliet_entries; e; e = e->joliet_next) {
        if (!udf_listed(*e)) continue;
        std::vector<uint8_t> id = udf_identifier(naming, *e);
        auto [at, fresh] = seen.emplace(std::string(id.begin(), id.end()), e);
        if (fresh) continue;
        const tree_entry* first = at->second;
        warning("Error: %s and %s have the same UDF name\n",
                (first->has_whole_path() ? first->whole_path() : first->source_name).c_str(),
                (e->has_whole_path() ? e->whole_path() : e->source_name).c_str());
        ++clashes;
    }
    return clashes;
}

// Starts from the parent entry, so a directory without listed entries still has a size above zero.
uint32_t udf_dir_size(const joliet_naming& naming, const tree_dir* dir) {
    uint64_t size = udf_fid::parent_length;
    for (const tree_entry* e = dir->joliet_entries; e; e = e->joliet_next)
        if (udf_listed(*e)) size += udf_file_ident_length(udf_identifier(naming, *e).size());
    return static_cast<uint32_t>(size);
}

// The match is by link and not by name: the moved entry's relocation_link() is the stub itself.
const tree_entry* udf_target(const image_tree& tree, const tree_entry* entry) {
    if (!(entry->entry_flags & ENTRY_RELOCATED_STUB)) return entry;
    if (tree.relocation_dir)
        for (const tree_entry* e = tree.relocation_dir->entries; e; e = e->next_in_dir)
            if (e->relocation_link() == entry) return e;
    fatal("Unable to locate relocated directory\n");
}

const tree_dir* udf_parent(const image_tree& tree, const tree_dir* dir) {
    return joliet_parent(tree, dir);
}

// A directory with two participating subdirectories and one listed stub gets 1 + 2 + 1 = 4.
uint16_t udf_dir_link_count(const tree_dir* dir) {
    unsigned count = 1;
    for (const tree_dir* c = dir->first_child; c; c = c->next_sibling)
        if (!(c->status_flags & DIR_NO_JOLIET)) ++count;
    for (const tree_entry* e = dir->joliet_entries; e; e = e->joliet_next)
        if ((e->entry_flags & ENTRY_RELOCATED_STUB) && !(e->entry_flags & ENTRY_NO_JOLIET)) ++count;
    return static_cast<uint16_t>(count);
}

}  // namespace dp
