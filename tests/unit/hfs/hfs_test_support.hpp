// A small fixed HFS volume for the library tests, and the assembly of an
// image file from the layout's header, some file data and the tail.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hfs/lib/hfs_reader.hpp"
#include "hfs/lib/hfs_volume.hpp"

namespace dp::hfs_test {

// 2000-01-01 00:00:00 UTC; the tests run with TZ=UTC.
constexpr time_t FIXED_TIME = 946684800;
constexpr uint32_t FIXED_MAC_TIME = 946684800u + MAC_EPOCH_OFFSET;

inline void use_utc() {
    setenv("TZ", "UTC", 1);
    tzset();
}

// 800 KiB volume, 2048-byte allocation blocks, a 4 KiB extents tree and a
// catalog of `catalog_factor` times that.
inline hybrid_layout small_layout(int32_t catalog_factor = 2, int32_t volume_blocks = 1600) {
    use_utc();
    hybrid_layout layout;
    layout.volume_blocks = volume_blocks;
    layout.alloc_size = 2048;
    layout.extents_tree_bytes = 4096;
    layout.catalog_factor = catalog_factor;
    layout.clock_override = FIXED_TIME;
    return layout;
}

inline void format_and_mount(hybrid_layout& layout, hfs_volume& volume,
                             const std::string& name = "Test Volume") {
    hfs_error error;
    ASSERT_TRUE(format_volume(layout, name, error)) << error.text;
    ASSERT_TRUE(mount_volume(layout, volume)) << volume.error.text;
}

// The volume as one image: header, the pieces of file data at their blocks,
// and the tail at `relocation_point`.
struct image_piece {
    uint32_t block;
    std::string bytes;
};
inline std::vector<uint8_t> assemble_image(const hybrid_layout& layout, uint32_t relocation_point,
                                           const std::vector<image_piece>& pieces) {
    std::vector<uint8_t> image(size_t{HFS_BLOCK} * layout.volume_blocks, 0);
    std::copy(layout.header_buffer.begin(), layout.header_buffer.end(), image.begin());
    for (const auto& p : pieces)
        std::copy(p.bytes.begin(), p.bytes.end(), image.begin() + size_t{HFS_BLOCK} * p.block);
    std::copy(layout.tail_buffer.begin(), layout.tail_buffer.end(),
              image.begin() + size_t{HFS_BLOCK} * relocation_point);
    return image;
}

inline hfs_image read_back(const std::vector<uint8_t>& bytes) {
    hfs_image image;
    std::string error;
    EXPECT_TRUE(read_hfs_image(bytes.data(), bytes.size(), image, error)) << error;
    return image;
}

}  // namespace dp::hfs_test
