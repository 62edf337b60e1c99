// What the emitters of one image build share: the settings, the tree, the
// layout counters and the placed file data, and the state each format
// module keeps for its own emitters.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "driver/settings.hpp"
#include "layout/emitter.hpp"
#include "layout/extents.hpp"
#include "layout/file_patch.hpp"
#include "layout/iso_volume_state.hpp"
#include "tree/tree.hpp"

namespace dp {

// Deletes a module's state through the function its maker chose, so that the
// context owns states whose types it does not see. A plain unique_ptr of
// the complete type converts to it.
struct module_deleter {
    void (*destroy)(const void*) = nullptr;

    module_deleter() = default;
    template <typename T>
    module_deleter(std::default_delete<T>) : destroy(&delete_as<T>) {}
    void operator()(const void* state) const { destroy(state); }

   private:
    template <typename T>
    static void delete_as(const void* state) {
        delete static_cast<const std::remove_const_t<T>*>(state);
    }
};

// A module's state, owned by the build context alone.
template <typename T>
using module_ptr = std::unique_ptr<T, module_deleter>;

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

    // The state each format module keeps for its emitters, made by the
    // module (its *_state_of function) and null while the format is off.
    module_ptr<struct joliet_state> joliet;        // joliet/joliet_state.hpp
    module_ptr<struct stream_state> stream;        // layout/stream_file.hpp
    module_ptr<struct sun_label_state> sun_label;  // boot/sun_label.hpp
    module_ptr<struct udf_layout> udf;             // udf/udf_layout.hpp
    module_ptr<struct hybrid_state> hybrid;        // hfs/hybrid_build.hpp (-hfs, -prep-boot)
    module_ptr<struct appended_state> appended;    // boot/appended_partitions.hpp
    // DVD-Video layout and pads for file placement (udf/dvd_hooks.hpp).
    module_ptr<const dvd_video_hooks> dvd_video;

    // With a previous session: points the old relocated directories' "CL"
    // and "PL" entries at their new extents, once directories are placed.
    std::function<void(image_tree&)> fix_old_relocations;

    // Statistics.
    uint64_t in_memory_bytes = 0;  // translation tables, boot catalog
    uint64_t rr_bytes = 0;         // Rock Ridge bytes in directories
    uint64_t directory_bytes = 0;  // total directory bytes
    // Source files that changed after the scan or while they were copied:
    // their copies in the image may be wrong, and the run ends non-zero.
    uint32_t changed_sources = 0;

    build_context(const settings& o, image_tree& t) : opts(o), tree(t) {}
};

// A module's state in its slot of the build context, made on first use;
// read through a const context without one, an empty state.
template <typename T>
T& module_state(module_ptr<T>& slot) {
    if (!slot) slot = std::make_unique<T>();
    return *slot;
}
template <typename T>
const T& module_state(const module_ptr<T>& slot) {
    static const T none;
    return slot ? *slot : none;
}

}  // namespace dp
