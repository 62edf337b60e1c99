// The state each optional format keeps for its emitters. The run makes a
// format's state when the options want the format, and each of the format's
// emitters is handed it when the chain is linked.
#pragma once

#include <memory>

#include "boot/appended_partitions.hpp"
#include "boot/sun_label.hpp"
#include "hfs/hybrid_build.hpp"
#include "iso9660/stream_file.hpp"
#include "joliet/joliet_state.hpp"
#include "layout/extents.hpp"
#include "udf/udf_layout.hpp"

namespace dp {

struct old_session;

struct format_states {
    std::unique_ptr<joliet_state> joliet;  // -J, and -udf, which takes its names from it
    std::unique_ptr<udf_layout> udf;
    std::unique_ptr<stream_state> stream;        // -stream-media-size
    std::unique_ptr<sun_label_state> sun_label;  // -sparc-boot, -sunx86-boot
    std::unique_ptr<hybrid_state> hybrid;        // -hfs, -prep-boot
    std::unique_ptr<const dvd_video_hooks> dvd_video;
    std::unique_ptr<appended_state> appended;  // -append_partition
    // With a previous session: its old relocated directories' "CL" and "PL"
    // entries are pointed at their new extents once directories are placed.
    old_session* previous = nullptr;
};

}  // namespace dp
