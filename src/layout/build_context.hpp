// What the emitters of one image build share: the settings, the tree, the
// layout counters and the layout values that emitters record for later ones.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

#include "driver/settings.hpp"
#include "layout/emitter.hpp"
#include "layout/extents.hpp"
#include "tree/tree.hpp"

namespace dp {

struct build_context {
    const settings& opts;
    image_tree& tree;
    layout_counters counters;

    // Moment of the build, used for descriptor dates; unset, the moment the
    // primary descriptor is written. Any value, 0 included, is a moment.
    std::optional<time_t> build_time;

    // ISO9660 path tables: byte size, sector count (rounded up to whole and
    // then even sectors) and the sectors of both tables.
    uint32_t path_table_bytes = 0;
    uint32_t path_table_sectors = 0;
    uint32_t path_table_le = 0;
    uint32_t path_table_be = 0;

    // Volume descriptors: modification time of the root's saved snapshot
    // (0 when none was taken), the volume's creation moment (fixed when the
    // primary descriptor is written) and that descriptor's sector as written,
    // which the enhanced and Joliet descriptors start from.
    time_t root_mtime = 0;
    time_t volume_time = 0;
    std::vector<uint8_t> primary_descriptor;

    // Extent assignment: the next path number to give, and the placed file
    // data.
    int32_t next_path_number = 1;
    file_placement files;

    // Joliet: how names are read (null without Joliet or UDF), the path
    // tables' byte size, sector count and both locations, and the next
    // Joliet path number to give.
    const struct joliet_naming* joliet = nullptr;
    uint32_t joliet_path_table_bytes = 0;
    uint32_t joliet_path_table_sectors = 0;
    uint32_t joliet_path_table_le = 0;
    uint32_t joliet_path_table_be = 0;
    int32_t next_joliet_path_number = 1;

    // Sector of the Rock Ridge extension record ("ER"); 0 when none.
    uint32_t extension_record_sector = 0;

    // With a previous session: points the old relocated directories' "CL"
    // and "PL" entries at their new extents, once directories are placed.
    std::function<void(image_tree&)> fix_old_relocations;

    // Stream-file mode: the stream file's first sector, its sectors, the
    // zero sectors after it, and the bytes taken from standard input.
    uint32_t stream_first_sector = 0;
    uint32_t stream_sectors = 0;
    uint32_t stream_zero_sectors = 0;
    uint64_t stream_bytes = 0;

    // Sun disk label and boot partitions (boot/sun_label.hpp); null without
    // -sparc-boot or -sunx86-boot.
    std::shared_ptr<struct sun_label_state> sun_label;

    // UDF layout (udf/udf_layout.hpp); null without -udf.
    std::shared_ptr<struct udf_layout> udf;

    // DVD-Video layout and pads for file placement (udf/dvd_hooks.hpp);
    // null without -dvd-video.
    std::shared_ptr<const dvd_video_hooks> dvd_video;

    // HFS hybrid and PReP header (hfs/hybrid_build.hpp); null without -hfs
    // or -prep-boot.
    std::shared_ptr<struct hybrid_state> hybrid;

    // Statistics.
    uint64_t in_memory_bytes = 0;  // translation tables, boot catalog
    uint64_t rr_bytes = 0;         // Rock Ridge bytes in directories
    uint64_t directory_bytes = 0;  // total directory bytes

    build_context(const settings& o, image_tree& t) : opts(o), tree(t) {}
};

}  // namespace dp
