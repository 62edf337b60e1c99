// "SL" entries of a symbolic link (RRIP 4.1.3), split across entries and
// continuation areas as the space of the area requires.
#pragma once

#include <string>

#include "rock/area_builder.hpp"

namespace dp {

struct settings;

// Reads the target of the link at `path` (at most 4096 bytes); empty when
// it cannot be read.
std::string read_link_target(const std::string& path);

// Appends the "SL" entries for `target`.
void add_symlink_entries(const settings& opts, area_builder& area, const std::string& target);

}  // namespace dp
