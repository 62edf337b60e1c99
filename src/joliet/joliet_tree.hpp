// The Joliet tree: each directory's entries in Joliet order (linked through
// joliet_next), Joliet record lengths, directory sizes and the size of the
// Joliet path table. UDF reads the same order and sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tree/tree.hpp"

namespace dp {

struct charset;
struct settings;

// How the Joliet identifiers of a run are made.
struct joliet_naming {
    const settings& opts;
    const charset& input;                // names are read in this set
    const charset* hfs_input = nullptr;  // ...and Macintosh names in this one
    // With -mac-name: the Macintosh name that replaces an entry's source
    // name (Apple information of a recognized kind), or null.
    std::function<const std::string*(const tree_entry&)> mac_name;

    // Name limit in characters (64, 103 with -joliet-long, 255 for UDF).
    int limit() const;
};

// The bytes and character set of an entry's Joliet name.
struct joliet_source {
    std::string_view name;
    const charset& set;
};
joliet_source joliet_name_of(const joliet_naming& naming, const tree_entry& entry);

// Bytes the identifier of `name` takes as UCS-2, at most 2 * limit_chars.
int joliet_name_bytes(std::string_view name, const charset& set, int limit_chars);

// The identifier of an entry: 0x00 for ".", 0x01 for "..", otherwise the
// name as big-endian UCS-2 cut to the limit.
std::vector<uint8_t> joliet_identifier(const joliet_naming& naming, const tree_entry& entry);

// Joliet order of two entries: "." first, ".." second, with -dvd-video
// "VIDEO_TS.IFO" next, then by the characters at each byte position (";"
// first); a name that ends first sorts first.
int compare_joliet_order(const joliet_naming& naming, const tree_entry* a, const tree_entry* b);

// The sequence compare_joliet_order looks at in a name, appended to `key`:
// per byte position the character that starts there plus one, up to the
// first ";", which ends the key as a 0 (names equal up to a ";" at the same
// position are equal). Comparing two whole keys lexicographically orders
// two names of the same special rank as compare_joliet_order does. At most
// `max_positions` values are appended; returns whether the key is whole.
bool append_joliet_order_key(std::vector<uint32_t>& key, std::string_view name, const charset& set,
                             size_t max_positions = SIZE_MAX);

// Sorts entries into Joliet order, with a result identical to std::sort
// with compare_joliet_order (including where equal entries end up), but
// converting each name only once.
void sort_joliet_order(const joliet_naming& naming, std::vector<tree_entry*>& entries);

// What finishing measures for the Joliet layout.
struct joliet_results {
    uint32_t path_table_bytes = 0;  // one Joliet path table
};

// Orders one directory and sizes it; returns the number of name clashes.
int finish_joliet_directory(const joliet_naming& naming, image_tree& tree, tree_dir* dir,
                            joliet_results& out);

// Every directory, depth first; returns the first non-zero result.
int finish_joliet_tree(const joliet_naming& naming, image_tree& tree, joliet_results& out);

}  // namespace dp
