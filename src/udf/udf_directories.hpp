// Placement and contents of the UDF directories and file entries: each
// taking-part directory gets a file entry sector followed by its
// identifiers; each file of a Joliet list gets one file entry sector.
#pragma once

#include <cstdint>
#include <vector>

#include "joliet/joliet_tree.hpp"
#include "layout/emitter.hpp"
#include "tree/tree.hpp"
#include "udf/udf_layout.hpp"

namespace dp {

// Sectors of "UDF directory tree": every directory's file entry sector,
// from `start` on; counts udf_dir_count and returns the sector after the
// last directory. Entries of one directory with the same identifier are
// fatal, after a warning per pair.
uint32_t place_udf_directories(const image_tree& tree, const joliet_naming& naming,
                               udf_layout& layout, uint32_t start);

// Sectors of "UDF file entries": a sector per file from `start` on; counts
// udf_file_count, sets udf_last_file_entry and returns the sector after the
// last entry.
uint32_t place_udf_file_entries(const image_tree& tree, udf_layout& layout, uint32_t start);

// A directory's sectors: its file entry, then its identifiers (the parent
// entry first, then the listed entries in Joliet order), zero-padded.
std::vector<uint8_t> build_udf_directory(const image_tree& tree, const joliet_naming& naming,
                                         const udf_layout& layout, const tree_dir* dir);

// A file's entry in a zeroed sector: its data where the ISO9660 record puts
// it, the record's length and date.
void build_udf_file_entry_of(uint8_t* sector, const udf_layout& layout, const tree_entry& entry);

}  // namespace dp
