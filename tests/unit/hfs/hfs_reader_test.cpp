// The checked volume reader on damaged volumes: every row is refused with a
// message instead of a read past the bytes.
#include <gtest/gtest.h>

#include "hfs_test_support.hpp"
#include "support/encoders.hpp"

namespace dp {
namespace {

using namespace hfs_test;

// Gives each case a fresh, valid volume to damage. EXPECT_TRUE is used because the ASSERT macros
// need a function returning void.
std::vector<uint8_t> empty_volume() {
    hybrid_layout layout = small_layout();
    hfs_error error;
    EXPECT_TRUE(format_volume(layout, "Disc", error));
    return assemble_image(layout, layout.header_blocks, {});
}

TEST(HfsReader, DamagedVolumesAreRefused) {
    constexpr size_t mdb = 1024;
    // Four blocks precede allocation block 0, and each allocation block is four blocks long, so
    // this is 12 * 512 = 6144. Node 1, the root leaf, follows 512 bytes later; in node 0 the
    // header record starts at byte 14.
    constexpr size_t catalog = (4 + 4 * 2) * 512;  // allocation block 2
    struct row {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        size_t keep;  // bytes of the volume given to the reader, 0 for all
        const char* error;
    } rows[] = {
        {"truncated", 0, {}, 1000, "volume too small for a master directory block"},
        {"signature", mdb, {0x48, 0x2B}, 0, "not a Macintosh HFS volume"},
        {"catalog past the end",
         mdb + hfs_mdb_off::ct_extents,
         {0xFF, 0x00},
         0,
         "b*-tree node 0 lies outside the volume"},
        {"allocation size",
         mdb + hfs_mdb_off::alloc_size,
         {0, 0, 1, 0},
         0,
         "b*-tree node 0 lies outside the volume"},
        {"header type", catalog + 8, {0xFF}, 0, "malformed b*-tree header node"},
        {"node size", catalog + 14 + 18, {0x04, 0x00}, 0, "unsupported b*-tree node size"},
        {"first leaf zero", catalog + 14 + 10, {0, 0, 0, 9}, 0, "malformed b*-tree node 9"},
        {"first leaf past the tree",
         catalog + 14 + 10,
         {0, 0, 0, 99},
         0,
         "b*-tree node 99 lies outside the volume"},
        {"no first leaf", catalog + 14 + 10, {0, 0, 0, 0}, 0, "catalog leaf record count mismatch"},
        {"leaf links to itself",
         catalog + 512,
         {0, 0, 0, 1},
         0,
         "catalog records out of order in node 1"},
        {"record count", catalog + 512 + 10, {0, 9}, 0, "malformed b*-tree node 1"},
        {"leaf count", catalog + 14 + 6, {0, 0, 0, 3}, 0, "catalog leaf record count mismatch"},
        {"key order",
         catalog + 512 + 14 + 2,
         {0, 0, 0, 9},
         0,
         "catalog records out of order in node 1"},
    };
    // Several rows rely on the untouched part of the volume. A self-linked leaf is caught because
    // its first key comes round again after a higher one, and a parent of 9 in the first key
    // exceeds the 2 in the next.
    for (const auto& r : rows) {
        std::vector<uint8_t> bytes = empty_volume();
        std::copy(r.bytes.begin(), r.bytes.end(), bytes.begin() + r.at);
        hfs_image image;
        std::string error;
        EXPECT_FALSE(read_hfs_image(bytes.data(), r.keep ? r.keep : bytes.size(), image, error))
            << r.what;
        // Matching the exact message shows that the intended check refused the volume, not an
        // earlier or later one.
        EXPECT_EQ(error, r.error) << r.what;
    }
    // A chain that reaches a well-formed node of another type.
    std::vector<uint8_t> bytes = empty_volume();
    set_be32(&bytes[catalog + 14 + 10], 2);      // first leaf: node 2
    // With no records, the single offset entry at the node's end marks where free space begins,
    // just after the 14-byte descriptor. The type byte is left at zero.
    set_be16(&bytes[catalog + 1024 + 510], 14);  // an empty index node
    // The map's high bit stands for node 0, so 0x20 marks node 2 as used and turns 0xC0 into 0xE0.
    bytes[catalog + 248] |= 0x20;
    hfs_image image;
    std::string error;
    EXPECT_FALSE(read_hfs_image(bytes.data(), bytes.size(), image, error));
    EXPECT_EQ(error, "catalog leaf chain reaches a non-leaf node");
}

}  // namespace
}  // namespace dp
