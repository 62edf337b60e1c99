// The UDF view of the image tree: the Joliet view, with relocated
// directories at their former places. Which directories and entries take
// part, the names of the identifiers, directory sizes, link counts, and the
// entries that identifiers point at.
#pragma once

#include <cstdint>
#include <vector>

#include "joliet/joliet_tree.hpp"
#include "tree/tree.hpp"

namespace dp {

// The directories that take part (without DIR_NO_JOLIET), depth first from
// the root; below a directory that does not take part only relocation_dir's
// subdirectories are visited.
std::vector<tree_dir*> udf_directories(const image_tree& tree);

// An entry of a directory's Joliet list that gets a file identifier: not
// hidden from Joliet, neither "." nor "..".
bool udf_listed(const tree_entry& entry);
// An entry of a Joliet list that gets a file entry of its own in the "UDF
// file entries" area: neither a directory nor a relocation stub.
bool udf_has_file_entry(const tree_entry& entry);

// The compressed identifier of a listed entry: its name (the Macintosh
// name where Joliet takes that one) in UDF's own characters and length.
std::vector<uint8_t> udf_identifier(const joliet_naming& naming, const tree_entry& entry);

// Listed entries of a directory whose identifiers equal an earlier one's,
// each pair warned about.
int count_udf_clashes(const joliet_naming& naming, const tree_dir* dir);

// Bytes of a directory's identifiers: the parent entry and one descriptor
// per listed entry.
uint32_t udf_dir_size(const joliet_naming& naming, const tree_dir* dir);

// The entry an identifier points at: the entry itself, or for a relocation
// stub its copy in relocation_dir (none: fatal).
const tree_entry* udf_target(const image_tree& tree, const tree_entry* entry);

// The directory a directory's parent entry points at: its parent, or for a
// directory in relocation_dir the one it was found in; the root's is itself.
const tree_dir* udf_parent(const image_tree& tree, const tree_dir* dir);

// 1, one per subdirectory that takes part and one per listed relocation stub.
uint16_t udf_dir_link_count(const tree_dir* dir);

// The absolute sector of a directory's file entry.
inline uint32_t udf_dir_sector(const tree_dir* dir) {
    return static_cast<uint32_t>(dir->self_entry->udf_entry_sector);
}

}  // namespace dp
