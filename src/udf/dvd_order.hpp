// Where the files of a DVD-Video VIDEO_TS directory go: the sort weights
// that place them in the order a player expects, and the pad that follows
// each of them in the layout.
#pragma once

#include <cstdint>
#include <string>

#include "udf/dvd_layout.hpp"

namespace dp {

struct tree_dir;

// The weight of `name` in directory `dir`, or `current` when no DVD rule
// applies. Only a VIDEO_TS directory directly below `root` qualifies.
// Higher weights are placed first: VIDEO_TS.IFO, .VOB, .BUP, then each title
// set's IFO, menu VOB, title VOBs by part and BUP.
int32_t dvd_file_weight(const std::string& name, const tree_dir* dir, const tree_dir* root,
                        int32_t current);

// Free sectors to leave after the file `name` of the layout's VIDEO_TS
// directory (0 when none applies).
int dvd_file_pad(const dvd_layout& layout, const std::string& name);

}  // namespace dp
