// How -dvd-video plugs into the scan (the weights of the VIDEO_TS files) and
// into file placement (the layout and the pads).
#pragma once

#include <memory>

#include "layout/extents.hpp"
#include "scan/scan.hpp"
#include "tree/tree.hpp"

namespace dp {

// Gives the VIDEO_TS files below the tree's root their DVD weights.
void install_dvd_video_hooks(scan_hooks& hooks, const image_tree& tree);

// The placement hooks: each build reads the IFO files below the given DVD
// root and keeps the layout until it is released.
std::unique_ptr<const dvd_video_hooks> make_dvd_video_hooks();

}  // namespace dp
