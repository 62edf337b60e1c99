// Formatting: the exact master directory block and catalog header node of a
// small fixed volume, the alternate MDB, and the refused volumes.
#include <gtest/gtest.h>

#include <cerrno>

#include "hfs_test_support.hpp"
#include "support/encoders.hpp"

namespace dp {
namespace {

using namespace hfs_test;

struct field_row {
    size_t offset;
    std::vector<uint8_t> bytes;
};

void expect_block(const uint8_t* block, const std::vector<field_row>& rows) {
    std::vector<uint8_t> expected(512, 0);
    for (const auto& r : rows)
        std::copy(r.bytes.begin(), r.bytes.end(), expected.begin() + r.offset);
    for (size_t i = 0; i < 512; ++i) ASSERT_EQ(block[i], expected[i]) << "byte " << i;
}

std::vector<uint8_t> be32(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

// 1600 blocks, lpa 4: 399 allocation blocks, one bitmap block, allocation
// block 0 at block 4; the extents tree in blocks 0-1, the catalog in 2-5.
TEST(HfsFormat, MasterDirectoryBlockOfASmallVolume) {
    hybrid_layout layout = small_layout();
    hfs_error error;
    ASSERT_TRUE(format_volume(layout, "Disc", error)) << error.text;
    EXPECT_EQ(layout.header_blocks, 4);
    EXPECT_EQ(layout.tree_blocks, 24);
    EXPECT_EQ(layout.desktop_blocks, 16);
    EXPECT_EQ(layout.tail_blocks, 44);
    EXPECT_EQ(layout.header_buffer.size(), 4u * 512);
    EXPECT_EQ(layout.last_block, 40u * 512);
    std::vector<uint8_t> t = be32(FIXED_MAC_TIME);
    std::vector<field_row> mdb = {
        {0, {0x42, 0x44}},   // signature
        {2, t},              // created
        {6, t},              // modified
        {10, {0x01, 0x00}},  // cleanly unmounted
        {14, {0x00, 0x03}},  // bitmap start
        {16, {0x00, 0x06}},  // next allocation search: after the catalog
        {18, {0x01, 0x8F}},  // 399 allocation blocks
        {20, be32(2048)},    // allocation block size
        {24, be32(8192)},    // default clump
        {28, {0x00, 0x04}},  // first allocation block
        {30, be32(16)},      // next catalog node ID
        {34, {0x01, 0x89}},  // 393 free
        {36, {4, 'D', 'i', 's', 'c'}},
        {70, be32(6)},      // writes: two tree headers, root leaf three times, catalog header
        {74, be32(4096)},   // extents clump
        {78, be32(8192)},   // catalog clump
        {130, be32(4096)},  // extents tree size
        {134, {0x00, 0x00, 0x00, 0x02}},
        {146, be32(8192)},  // catalog tree size
        {150, {0x00, 0x02, 0x00, 0x04}},
    };
    expect_block(&layout.header_buffer[1024], mdb);
    // The alternate copy in the last allocation block of the tail.
    EXPECT_EQ(0, memcmp(&layout.header_buffer[1024], &layout.tail_buffer[layout.last_block], 512));
    // Boot blocks zero; the bitmap has the six tree blocks.
    for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(layout.header_buffer[i], 0);
    EXPECT_EQ(layout.header_buffer[1536], 0xFC);
    EXPECT_EQ(layout.header_buffer[1537], 0x00);
}

TEST(HfsFormat, CatalogHeaderNodeOfASmallVolume) {
    hybrid_layout layout = small_layout();
    hfs_error error;
    ASSERT_TRUE(format_volume(layout, "Disc", error)) << error.text;
    // The catalog starts at allocation block 2 = byte 4096 of the tail.
    std::vector<field_row> header = {
        {8, {0x01}},         // header node
        {10, {0x00, 0x03}},  // three records
        {14, {0x00, 0x01}},  // depth 1
        {16, be32(1)},       // root
        {20, be32(2)},       // leaf records: root folder and its thread
        {24, be32(1)},       // first leaf
        {28, be32(1)},       // last leaf
        {32, {0x02, 0x00}},  // node size
        {34, {0x00, 0x25}},  // maximum key length 37
        {36, be32(16)},      // total nodes
        {40, be32(14)},      // free nodes
        {248, {0xC0}},       // nodes 0 and 1 in use
        {504, {0x01, 0xF8, 0x00, 0xF8, 0x00, 0x78, 0x00, 0x0E}},
    };
    expect_block(&layout.tail_buffer[4096], header);
    // The extents tree header: empty, maximum key length 7, 8 nodes.
    std::vector<field_row> extents = {
        {8, {0x01}},        {10, {0x00, 0x03}},
        {32, {0x02, 0x00}}, {34, {0x00, 0x07}},
        {36, be32(8)},      {40, be32(7)},
        {248, {0x80}},      {504, {0x01, 0xF8, 0x00, 0xF8, 0x00, 0x78, 0x00, 0x0E}},
    };
    expect_block(&layout.tail_buffer[0], extents);
}

TEST(HfsFormat, RefusedVolumes) {
    struct row {
        std::string name;
        int32_t blocks;
        int32_t alloc;
        const char* text;
    } rows[] = {
        {"a:b", 1600, 2048, "volume name may not contain colons"},
        {"", 1600, 2048, "volume name must be 1-27 chars"},
        {std::string(28, 'v'), 1600, 2048, "volume name must be 1-27 chars"},
        {"ok", 1599, 2048, "volume size must be >= 800K"},
        {"ok", 1600, 1000, "bad volume allocation block size"},
        {"ok", 600000, 2048, "bad volume allocation block size"},  // over 65535 allocation blocks
    };
    for (const auto& r : rows) {
        hybrid_layout layout = small_layout(2, r.blocks);
        layout.alloc_size = r.alloc;
        hfs_error error;
        EXPECT_FALSE(format_volume(layout, r.name, error)) << r.text;
        EXPECT_EQ(error.code, EINVAL) << r.text;
        EXPECT_EQ(error.text, r.text);
    }
    hybrid_layout layout = small_layout();
    hfs_error error;
    EXPECT_TRUE(format_volume(layout, std::string(27, 'v'), error));
}

TEST(HfsFormat, EmptyVolumeReadsBackWithRootAndThread) {
    hybrid_layout layout = small_layout();
    hfs_error error;
    ASSERT_TRUE(format_volume(layout, "Disc", error));
    hfs_image image = read_back(assemble_image(layout, layout.header_blocks, {}));
    ASSERT_EQ(image.catalog.size(), 2u);
    EXPECT_EQ(image.catalog[0].type, CATALOG_FOLDER);
    EXPECT_EQ(image.catalog[0].key.parent, HFS_ROOT_PARENT_ID);
    EXPECT_EQ(image.catalog[0].key.name, "Disc");
    EXPECT_EQ(image.catalog[0].folder.id, HFS_ROOT_ID);
    EXPECT_EQ(image.catalog[0].folder.created, FIXED_MAC_TIME);
    EXPECT_EQ(image.catalog[1].type, CATALOG_FOLDER_THREAD);
    EXPECT_EQ(image.catalog[1].key.parent, HFS_ROOT_ID);
    EXPECT_EQ(image.catalog[1].thread.parent, HFS_ROOT_PARENT_ID);
    EXPECT_EQ(image.catalog[1].thread.name, "Disc");
    EXPECT_EQ(image.mdb.dir_count, 0u);
}

TEST(HfsFormat, LargeTreesGetMapNodes) {
    // A 2 MiB catalog has 4096 nodes: more than the header's map covers.
    hybrid_layout layout = small_layout(2, 40000);
    layout.extents_tree_bytes = 1 << 20;
    hfs_error error;
    ASSERT_TRUE(format_volume(layout, "Big", error)) << error.text;
    hfs_volume volume;
    ASSERT_TRUE(mount_volume(layout, volume)) << volume.error.text;
    EXPECT_EQ(volume.catalog_tree.map_nodes, std::vector<uint32_t>{1});
    EXPECT_EQ(volume.catalog_tree.total_nodes, 4096u);
    EXPECT_EQ(volume.catalog_tree.free_nodes, 4096u - 3);  // header, map node, root leaf
    EXPECT_EQ(volume.catalog_tree.first_leaf, 2u);
    EXPECT_TRUE(volume.extents_tree.map_nodes.empty());  // 2048 nodes fit the header map
    const uint8_t* map = &layout.tail_buffer[(1 << 20) + 512];
    EXPECT_EQ(map[8], BTREE_MAP_NODE);
    EXPECT_EQ(get_be16(map + 510), 14u);
    EXPECT_EQ(get_be16(map + 508), 0x1FAu);
    EXPECT_EQ(get_be32(&layout.tail_buffer[1 << 20]), 1u);  // header's forward link
}

}  // namespace
}  // namespace dp
