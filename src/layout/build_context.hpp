// What the emitters of one image build share: the settings, the tree, the
// layout counters, the placed file data and the ISO9660 volume's facts. The
// state a format keeps for its own emitters is not here: each emitter is
// handed its format's state when it is made.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "layout/emitter.hpp"
#include "layout/extents.hpp"
#include "layout/file_patch.hpp"
#include "layout/iso_volume_state.hpp"
#include "settings/settings.hpp"
#include "tree/tree.hpp"

namespace dp {

struct build_context {
    const settings& opts;
    image_tree& tree;
    layout_counters counters;

    // Moment of the build, used for descriptor dates; unset, the moment the
    // primary descriptor is finalized. Any value, 0 included, is a moment.
    std::optional<time_t> build_time;

    // The placed file data.
    file_placement files;
    // What the copies of some files hold in place of their sources' bytes
    // (boot information tables), applied as the file data is written.
    std::vector<file_patch> file_patches;

    // The ISO9660 volume: descriptors and path tables.
    iso_volume_state iso;

    // Statistics.
    uint64_t in_memory_bytes = 0;  // translation tables, boot catalog
    uint64_t rr_bytes = 0;         // Rock Ridge bytes in directories
    uint64_t directory_bytes = 0;  // total directory bytes
    // Source files that changed after the scan or while they were copied:
    // their copies in the image may be wrong, and the run ends non-zero.
    uint32_t changed_sources = 0;

    build_context(const settings& o, image_tree& t) : opts(o), tree(t) {}
};

}  // namespace dp
