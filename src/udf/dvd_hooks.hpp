// How -dvd-video plugs into the scan (the weights of the VIDEO_TS files) and
// into file placement (the layout and the pads).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "layout/extents.hpp"
#include "scan/scan.hpp"
#include "tree/tree.hpp"

namespace dp {

// Gives the VIDEO_TS files below the tree's root their DVD weights.
class dvd_file_weights final : public dvd_video_weights {
   public:
    explicit dvd_file_weights(const image_tree& tree) : tree_(tree) {}
    bool weigh(const std::string& name, const tree_dir* dir, int32_t& weight) const override;

   private:
    const image_tree& tree_;
};

// The placement hooks: each build reads the IFO files below the given DVD
// root and keeps the layout until it is released.
std::unique_ptr<const dvd_video_hooks> make_dvd_video_hooks();

}  // namespace dp
