// Where the image stands: the counters the emitter chain places runs by and
// the output sink counts written sectors in.
#pragma once

#include <cstdint>

namespace dp {

// Layout counters, in 2048-byte sectors counted from the start of the medium.
struct layout_counters {
    uint32_t session_origin = 0;
    uint32_t next_free_sector = 0;
    uint32_t sectors_written = 0;
};

}  // namespace dp
