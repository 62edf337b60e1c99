// What the ISO9660 emitters of one image record for one another: the
// volume's dates and primary descriptor, and where the path tables lie.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

namespace dp {

struct iso_volume_state {
    // Path tables: byte size, sector count (rounded up to whole and then
    // even sectors) and the sectors of both tables; the next path number
    // to give a directory.
    uint32_t path_table_bytes = 0;
    uint32_t path_table_sectors = 0;
    uint32_t path_table_le = 0;
    uint32_t path_table_be = 0;
    int32_t next_path_number = 1;

    // Volume descriptors: modification time of the root's saved snapshot
    // (0 when none was taken), the volume's creation moment (fixed when the
    // primary descriptor is finalized) and that descriptor's sector, which
    // the enhanced and Joliet descriptors start from.
    time_t root_mtime = 0;
    time_t volume_time = 0;
    std::vector<uint8_t> primary_descriptor;

    // -partition_offset: partition 1 reads a copy of the volume descriptors
    // (from its sector 16) and of the path tables and directories (the run
    // of sectors [tree_first, tree_end), copied whole to copy_first), with
    // every address counted from the partition's start.
    uint32_t tree_first = 0;
    uint32_t tree_end = 0;
    uint32_t copy_first = 0;
    uint32_t directory_sectors = 0;  // the run of the ISO9660 directories
    // The copies' descriptors in the order of the image's own, built as
    // each of those is; the copies of the directories as they are written.
    std::vector<std::vector<uint8_t>> partition_descriptors;
    std::vector<uint8_t> directory_copy;
    std::vector<uint8_t> joliet_directory_copy;
};

}  // namespace dp
