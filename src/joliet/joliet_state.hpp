// What the Joliet emitters of one image record for one another.
#pragma once

#include <cstdint>

namespace dp {

struct joliet_naming;

struct joliet_state {
    // How names are read (UDF reads them too).
    const joliet_naming* naming = nullptr;
    // The path tables' byte size, sector count and both locations, and the
    // next Joliet path number to give.
    uint32_t path_table_bytes = 0;
    uint32_t path_table_sectors = 0;
    uint32_t path_table_le = 0;
    uint32_t path_table_be = 0;
    uint32_t directory_sectors = 0;  // the run of the Joliet directories
    int32_t next_path_number = 1;
};

}  // namespace dp
