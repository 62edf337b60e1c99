// Turning one directory of the previous session into old entries: records
// with their extents, system-use areas and names (Rock Ridge "NM", the old
// translation table, or the ISO9660 identifier).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dp {

struct settings;
struct image_tree;
struct tree_entry;
struct old_session;
struct iso_charset_hook;

// The old directory at `extent`, `data_length` bytes long: one old entry per
// record, in the order found. A damaged directory is fatal with a message
// naming where it lies.
std::vector<tree_entry*> read_old_directory(old_session& session, const settings& opts,
                                            image_tree& tree, uint32_t extent, uint32_t data_length,
                                            const iso_charset_hook* charsets = nullptr);

// The same for the directory an old directory record describes.
std::vector<tree_entry*> read_old_directory(old_session& session, const settings& opts,
                                            image_tree& tree, const uint8_t* record,
                                            const iso_charset_hook* charsets = nullptr);

// Names the entry from the Rock Ridge name of its (gathered) area, all its
// "NM" pieces joined, else from the record's identifier up to ";" when it
// has no name yet. A name no reader can create, or one whose last piece
// continues, is warned about and dropped from the area. False when an
// entry before the name has a bad version.
bool old_name_from_rr(old_session& session, tree_entry& entry, const uint8_t* record);

}  // namespace dp
