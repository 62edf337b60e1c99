// The HFS side of a hybrid image: the volume is sized to the image, its
// files point at the sectors the ISO9660 files already occupy, and its
// header (first 16 sectors) and tail (after the file data) are kept in a
// hybrid_layout for the output chain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hfs/hybrid_sizing.hpp"
#include "hfs/lib/hfs_volume.hpp"
#include "hfs/lib/hybrid_layout.hpp"
#include "layout/extents.hpp"
#include "layout/file_data_emitter.hpp"

namespace dp {

struct build_context;
struct settings;
class output_sink;

// Blocks before the HFS volume with a partition map or PReP table.
constexpr int32_t PARTITION_MAP_BLOCKS = 16;

// The driver part of the HFS boot file: copied after the HFS tail.
struct hfs_boot_driver {
    std::string source_path;
    int64_t byte_size = 0;
    int64_t data_offset = 0;
};

struct hybrid_state {
    hybrid_layout layout;
    hfs_volume volume;
    bool mounted = false;
    hfs_parms parms;
    std::string error_text;          // message of the last failed step
    std::string volume_name;         // -hfs-volid or the ISO9660 volume id, cut to 27
    std::string bless;               // -hfs-bless, cleared once a folder is blessed
    uint32_t hfs_pad_sectors = 0;    // zero sectors before the first file
    uint32_t hfs_extra_sectors = 0;  // tail and boot driver, for the statistics
    bool has_boot_driver = false;
    hfs_boot_driver boot_driver;      // -boot-hfs-file, written after the tail
    bool big_files_reported = false;  // files left out for their size, after the first try
};

std::unique_ptr<hybrid_state> make_hybrid_state(const settings& opts);

// Builds the HFS volume over the placed files (first file at
// `first_file_sector`, the image so far ending before `end`), which it may
// move onto its allocation grid; the tail and the boot driver are counted
// into `end`. Stops the program on failure.
void hfs_build(hybrid_state& state, build_context& ctx, uint32_t first_file_sector, uint32_t& end);

// -prep-boot without -hfs: a 16-block header holding only the PReP table.
void prep_only_header(hybrid_state& state, build_context& ctx);

// The hooks "The File(s)" calls for the hybrid.
file_data_hooks hybrid_file_data_hooks(build_context& ctx, hybrid_state& state,
                                       const dvd_video_hooks* dvd);

// Writes "_" or "_<n>" into `name` for the next try after a clash; `room`
// and `counter` carry the state between tries.
void next_clash_name(std::string& name, int& room, int& counter);

}  // namespace dp
