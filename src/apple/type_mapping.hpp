// Type and creator of files without Apple metadata of their own: the
// extension mapping file (-map), the magic file (-magic) and the default
// (-hfs-type, -hfs-creator).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "apple/magic_file.hpp"

namespace dp {

struct type_map_entry {
    std::string suffix;
    int32_t suffix_length = 0;
    char map_type[5] = {};
    char map_creator[5] = {};
    uint16_t map_finder_flags = 0;
};

// Which source answers first when both a mapping and a magic file are given.
enum class lookup_order { mapping_first, magic_first };

struct type_mapping {
    std::vector<type_map_entry> type_map;  // in file order
    type_map_entry default_mapping;
    int32_t shortest_suffix = 4096;
    size_t last_match = 0;  // carries over from file to file
    lookup_order order = lookup_order::mapping_first;
    magic_table magic;
    bool magic_loaded = false;
};

struct type_creator {
    std::string type;
    std::string creator;
    uint16_t finder_flags = 0;
};

// Longest line read at once; the rest of a longer line reads as a line of
// its own.
constexpr size_t MAPPING_LINE_MAX = 4096;

// The "*" entry: type and creator are the first four characters of the
// given values, padded with spaces.
void set_default_mapping(type_mapping& map, const std::string& type, const std::string& creator,
                         uint16_t finder_flags);

// One line of a mapping file: the suffix word, a word that is ignored, the
// creator between two delimiters, then the type between two more. Returns
// false when the line does not hold all of them.
bool parse_mapping_line(const std::string& line, type_map_entry& out);

// Reads the mapping file at `path` into `map`: comment and blank lines are
// skipped, unusable lines get "error scanning afpfile %s - continuing", a
// "*" line replaces the default. An unopenable file is fatal.
void read_mapping_file(type_mapping& map, const std::string& path, uint16_t finder_flags);

// Type, creator and Finder flags of the file `name` (its name in its
// directory) at `source_path`.
type_creator lookup_type_creator(type_mapping& map, const std::string& name,
                                 const std::string& source_path);

// Releases the mapping and the magic data.
void release_type_mapping(type_mapping& map);

}  // namespace dp
