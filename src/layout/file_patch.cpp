/*
 * Overlays patch bytes on one buffer of a file's data, choosing patches by the first sector of the
 * file's copy.
 */
#include "layout/file_patch.hpp"

#include <algorithm>
#include <cstring>

namespace dp {

bool has_file_patches(const std::vector<file_patch>& patches, uint32_t extent) {
    return std::any_of(patches.begin(), patches.end(),
                       [extent](const file_patch& p) { return p.extent == extent; });
}

void apply_file_patches(const std::vector<file_patch>& patches, uint32_t extent,
                        uint64_t data_start, uint8_t* data, size_t size) {
    const uint64_t data_end = data_start + size;
    for (const file_patch& p : patches) {
        if (p.extent != extent) continue;
        // A patch may straddle two buffers: 10 bytes at offset 28 put 4 into file bytes 0-31, and
        // the next buffer takes 6 from patch byte 4.
        uint64_t from = std::max(p.offset, data_start);
        uint64_t to = std::min(p.offset + p.bytes.size(), data_end);
        if (from >= to) continue;
        std::memcpy(data + (from - data_start), p.bytes.data() + (from - p.offset),
                    static_cast<size_t>(to - from));
    }
}

}  // namespace dp
