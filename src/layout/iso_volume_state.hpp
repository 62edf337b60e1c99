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
};

}  // namespace dp
