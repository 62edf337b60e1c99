// Rock Ridge: the SUSP/RRIP System Use area of every directory record, its
// continuation areas, and the patches made once the layout is known.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tree/rr_requests.hpp"
#include "tree/tree.hpp"

namespace dp {

struct settings;

// Apple data of an entry, filled by the Apple module from its mac_info.
struct rr_apple_data {
    bool has_info = false;    // regular file with Apple information: "AA"
    uint8_t type[4] = {};     // mac_type
    uint8_t creator[4] = {};  // mac_creator
    uint16_t finder_flags = 0;
    bool recognized = false;  // a recognized Apple file: -mac-name applies
    std::string mac_name;     // Macintosh name, for "NM" with -mac-name
};

// Converts a name from the input to the output character set; a
// Macintosh name is passed with `mac` set (HFS input set).
class rr_name_converter {
   public:
    virtual ~rr_name_converter() = default;
    virtual std::string convert(const std::string& name, bool mac) const = 0;
};

struct rr_request {
    unsigned flags = 0;                               // RR_REQUEST_* of tree/rr_requests.hpp
    const rr_apple_data* apple = nullptr;             // with -apple; null: no Apple data
    const rr_name_converter* convert_name = nullptr;  // null: names are copied unchanged
};

// Builds the entry's area from its snapshots (`link` supplies every
// attribute; a symbolic link target is read from `source_path`). Sets the
// identifier length, record length, rr_area, rr_inline_length and
// rr_total_length; returns the total length (0 for ENTRY_NO_ISO9660).
int build_rr_area(const settings& opts, tree_entry& entry, const std::string& source_path,
                  const std::string& short_name, const file_attributes& followed,
                  const file_attributes& link, const rr_request& request = {});

// Builds the entry's area again with `name` (in the output set already) as
// its "NM" name, for an entry the finisher renames: the other entries stay
// as they are, "SL" entries are made again from the link's source, and the
// area is split again between the record and continuation areas as
// build_rr_area splits it.
void rename_rr_area(const settings& opts, tree_entry& entry, const std::string& name);

// The extension reference block: a zeroed 2048-byte sector holding "ER".
struct extension_record {
    std::vector<uint8_t> block;
    uint32_t length = 0;
};
extension_record build_extension_record(const std::string& identifier,
                                        const std::string& descriptor, const std::string& source);
// The Rock Ridge extension record of every image.
extension_record rock_ridge_extension_record();

// The root's "." entry (the one carrying "SP"), or null.
tree_entry* root_dot_entry(const image_tree& tree);
// Points the last "CE" of the root "." area at the extension record.
void point_root_continuation(tree_entry& root_dot, uint32_t sector, uint32_t length);

// "PX" link counts; nothing happens for an area without "PX".
void set_link_count(tree_entry& entry, uint32_t count);
void add_link_count(tree_entry& entry);
// Sets the location of the entry's "PL" or "CL" (signature "PL"/"CL").
void set_link_location(tree_entry& entry, const char* signature, uint32_t sector);

// After directory extents are assigned, only with Rock Ridge: first
// finish_relocation (when relocation_dir exists), then fix_link_counts.
void finish_relocation(image_tree& tree);
void fix_link_counts(tree_dir* dir);
// Both, in that order, for the whole tree.
void finish_rock_ridge(image_tree& tree);

}  // namespace dp
