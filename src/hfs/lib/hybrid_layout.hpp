// Sizes and buffers of the HFS side of a hybrid image. The HFS library keeps
// its whole volume in the two buffers: the header (partition map area, boot
// blocks, master directory block, bitmap) and the tail (the B*-trees, the
// Desktop database and a last allocation block).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

namespace dp {

constexpr int32_t HFS_BLOCK = 512;

struct hybrid_layout {
    int32_t tree_blocks = 0;     // blocks of the extents and catalog trees together
    int32_t header_blocks = 0;   // blocks from the volume start to allocation block 0
    int32_t desktop_blocks = 0;  // blocks reserved for the "Desktop DB" file
    int32_t tail_blocks = 0;     // tree_blocks + desktop_blocks + one allocation block
    int32_t map_blocks = 0;      // blocks before the HFS volume (partition map)
    int32_t volume_blocks = 0;   // size given to the formatter
    std::vector<uint8_t> tail_buffer;
    std::vector<uint8_t> header_buffer;  // map_blocks + header_blocks blocks
    size_t volume_start = 0;             // byte offset of the volume in header_buffer
    size_t last_block = 0;               // byte offset of the last allocation block in tail_buffer
    int32_t alloc_size = 0;              // allocation block size in bytes
    int32_t extents_tree_bytes = 0;
    int32_t max_extents_tree_bytes = 4194304;
    int32_t catalog_factor = 2;
    // The library's notion of "now" when set (reproducible volumes); any
    // value, 0 included, is a moment.
    std::optional<time_t> clock_override;
};

}  // namespace dp
