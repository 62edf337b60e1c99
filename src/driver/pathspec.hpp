// Path specifications: which source object goes where in the image, from
// the command line and then from the -path-list file.
#pragma once

#include <cstdio>
#include <string>

namespace dp {

struct settings;
struct image_tree;
struct scan_state;

// Longest image or source path of one specification.
constexpr size_t PATHSPEC_LIMIT = 4096;

struct pathspec_source {
    int argc = 0;
    char** argv = nullptr;
    int index = 0;              // next command-line specification
    FILE* path_list = nullptr;  // -path-list stream, or null
    bool already_fetched = false;
    std::string buffer;  // last line read from the path list
};

// The next specification, or false when there is none.
bool next_pathspec(pathspec_source& source, std::string& spec);

// Position of the first "=" that is neither the first character nor
// escaped by "\"; npos when there is none.
size_t find_graft_separator(const std::string& spec);

// Replaces "\=" by "=" and "\\" by "\"; a final "\" is dropped.
std::string unescape(const settings& opts, const std::string& text);

// The source path of a specification (for the root preparation).
std::string pathspec_source_path(const settings& opts, const std::string& spec);

// Places one specification in the tree, below the root. False (after a
// warning naming it) when its source could not be read at all, so that
// nothing of it is in the tree.
bool place_pathspec(const settings& opts, image_tree& tree, scan_state& state,
                    const std::string& spec);

// The one line that ends a run in which source objects were left out as
// unreadable: how many, and what failed; nothing when none was.
void report_unreadable(const scan_state& state);

}  // namespace dp
