// Apple file formats on Unix file systems: recognising side files, finding
// resource forks and filling the Apple information of files and folders
// while the sources are scanned (with -apple or -hfs).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "apple/apple_formats.hpp"
#include "apple/type_mapping.hpp"
#include "hfs/lib/mac_info.hpp"

namespace dp {

struct settings;
struct charset;
struct tree_dir;
struct tree_entry;

constexpr size_t APPLE_PROBE_SIZE = 4096;

// One entry of an AppleSingle or AppleDouble entry table.
struct apple_entry_descriptor {
    uint32_t id = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

// One file's record of a PC Exchange "FINDER.DAT" or XINET ".HSancillary".
struct dir_info_record {
    uint8_t finder_info[32] = {};
    char mac_name[MAC_NAME_MAX + 1] = {};
    std::string key;  // short name (Exchange) or Macintosh name (XINET)
};

// A directory's PC Exchange or XINET records, kept while it is scanned.
struct dir_info_list {
    std::vector<dir_info_record> records;
    std::unordered_map<std::string, size_t> index;  // folded key -> record
};

// The Apple module's working storage for the whole run.
struct apple_state {
    const settings& opts;
    // Character sets of Unix names and of Macintosh names; null keeps bytes.
    const charset* input_set = nullptr;
    const charset* hfs_output_set = nullptr;

    unsigned selection = 0;  // bit n: format kind n
    int format_count = 0;    // 0: only kind 0 applies
    std::array<uint32_t, APPLE_KIND_COUNT> format_flags{};

    std::array<uint8_t, APPLE_PROBE_SIZE> probe{};  // probe buffer
    size_t probe_length = 0;
    std::vector<apple_entry_descriptor> single_table;  // kept by the AppleSingle probe

    type_mapping mapping;
    std::deque<mac_info> records;  // every mac_info made, pointer-stable
    // The per-directory records of the directories being scanned, read on
    // first use and released when the directory's scan ends.
    std::unordered_map<const tree_dir*, std::unique_ptr<dir_info_list>> dir_records;

    bool utc_offset_known = false;
    long utc_offset = 0;  // seconds east of UTC

    explicit apple_state(const settings& o) : opts(o) {}
    apple_state(const apple_state&) = delete;
    apple_state& operator=(const apple_state&) = delete;
};

// Selects the formats of `selection` (bits as tree_entry::apple_kind), and
// loads the magic file (-magic) and the mapping file `map_file` with the
// default type and creator (-hfs-type, -hfs-creator).
void apple_setup(apple_state& state, const std::string& map_file, uint16_t default_finder_flags,
                 unsigned selection);

// Whether a directory entry name is metadata of a selected format.
bool apple_is_metadata_name(const apple_state& state, const std::string& name);

// The first selected format under which the regular file at `source_path`
// (named `name`) has a resource fork; its path goes to `fork_path`. 0: none.
int apple_find_fork(apple_state& state, const std::string& source_path, const std::string& name,
                    std::string& fork_path);

// Fills entry.apple_info() of a regular file; returns the kind that applied.
int apple_fill_file(apple_state& state, const std::string& source_path, const std::string& name,
                    tree_entry& entry);

// Fills entry.apple_info() of a directory.
void apple_fill_dir(apple_state& state, const std::string& source_path, const std::string& name,
                    tree_entry& entry);

// -root-info: gives the root folder a new record filled from `path`.
void apple_root_info(apple_state& state, tree_dir& root, const std::string& path);

// The Apple details of a file at verbose level 3.
void apple_print_entry(const tree_entry& entry);

// Removes the empty companion that follows `entry` in its directory list.
void apple_drop_empty_fork(tree_entry& entry);

// Releases a directory's PC Exchange / XINET records.
void apple_release_dir_cache(apple_state& state, const tree_dir& dir);

// Releases the mapping and the magic data.
void apple_cleanup(apple_state& state);

// A new zero-filled record owned by the state.
mac_info* new_mac_info(apple_state& state);

}  // namespace dp
