// Sizing of the hybrid's HFS volume, the -hfs-parms keys and the names
// tried after a clash.
#include "hfs/hybrid_sizing.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "hfs/hybrid_build.hpp"
#include "hfs/lib/hfs_volume.hpp"

namespace dp {
namespace {

TEST(HybridSizing, WorkedExample) {
    EXPECT_EQ(hybrid_alloc_size(100000), 2048);
    EXPECT_EQ(hybrid_extents_tree_bytes(100000, 2048, DEFAULT_MAX_EXTENTS_TREE), 798720);
    EXPECT_EQ(hybrid_grown_blocks(100000, 2048, 2, DEFAULT_MAX_EXTENTS_TREE), 104700);
}

TEST(HybridSizing, AllocationBlockGrowsEvery128MiB) {
    const struct {
        int64_t blocks;
        int32_t alloc;
    } cases[] = {{1600, 2048}, {262143, 2048}, {262144, 4096}, {266240, 4096}, {524288, 6144}};
    for (const auto& c : cases) EXPECT_EQ(hybrid_alloc_size(c.blocks), c.alloc) << c.blocks;
}

TEST(HybridSizing, ExtentsTreeIsCappedAndWholeAllocationBlocks) {
    // A 1 GiB volume (18432-byte blocks): 8386560 bytes uncapped, cut to
    // 1 MiB, then rounded up to 57 allocation blocks.
    EXPECT_EQ(hybrid_extents_tree_bytes(2097152, 18432, 1048576), 1050624);
    for (int64_t n : {1600, 50000, 300000, 2097152})
        EXPECT_EQ(hybrid_extents_tree_bytes(n, hybrid_alloc_size(n), DEFAULT_MAX_EXTENTS_TREE) %
                      hybrid_alloc_size(n),
                  0)
            << n;
}

// One file of `bytes` after `head` sectors of metadata, on a grid of
// `alloc` bytes, in 512-byte blocks.
int64_t one_file_blocks(int64_t bytes, int64_t head, int32_t alloc) {
    int64_t lpa = alloc / 512;
    return (bytes + alloc - 1) / alloc * lpa + (4 * head + lpa - 1) / lpa * lpa;
}

// Trees near multiples of 128 MiB, where growing the volume moves it to the
// next allocation block size: the sizing and the formatter must agree on
// the allocation block, and the volume must format.
TEST(HybridSizing, VolumesAroundAllocationSizeStepsFormat) {
    const double mib[] = {127, 127.25, 127.5, 127.75, 128, 255.25, 255.5, 255.75, 383.5, 383.75};
    for (double m : mib) {
        auto bytes = static_cast<int64_t>(m * 1048576);
        const int64_t head = 30;
        int regrids = 0;
        std::optional<hybrid_size> size =
            size_hybrid_volume(one_file_blocks(bytes, head, 2048), DEFAULT_CATALOG_FACTOR,
                               DEFAULT_MAX_EXTENTS_TREE, [&](int32_t alloc, int64_t& blocks) {
                                   ++regrids;
                                   blocks = one_file_blocks(bytes, head, alloc);
                                   return true;
                               });
        ASSERT_TRUE(size) << m;
        EXPECT_EQ(size->extents_tree_bytes % size->alloc_size, 0) << m;
        EXPECT_GE(size->alloc_size, hybrid_alloc_size(size->blocks)) << m;
        EXPECT_GE(size->blocks, one_file_blocks(bytes, head, size->alloc_size)) << m;
        EXPECT_LE(regrids, 3) << m;

        hybrid_layout layout;
        layout.volume_blocks = static_cast<int32_t>(size->blocks);
        layout.alloc_size = size->alloc_size;
        layout.extents_tree_bytes = size->extents_tree_bytes;
        layout.catalog_factor = DEFAULT_CATALOG_FACTOR;
        layout.clock_override = 946684800;
        hfs_error error;
        EXPECT_TRUE(format_volume(layout, "CDROM", error)) << m << " MiB: " << error.text;
    }
}

TEST(HybridSizing, AFailedRegridStopsTheSizing) {
    EXPECT_FALSE(size_hybrid_volume(262000, DEFAULT_CATALOG_FACTOR, DEFAULT_MAX_EXTENTS_TREE,
                                    [](int32_t, int64_t&) { return false; }));
}

// Data that fills 65536 allocation blocks whatever their size (as that
// many small files do) never fits: each larger allocation block calls for
// a larger one still, until the volume would pass the largest block count.
TEST(HybridSizing, DataThatNeverFitsStopsAtTheLargestVolume) {
    int regrids = 0;
    int32_t largest = 0;
    std::optional<hybrid_size> size =
        size_hybrid_volume(262144, DEFAULT_CATALOG_FACTOR, DEFAULT_MAX_EXTENTS_TREE,
                           [&](int32_t alloc, int64_t& blocks) {
                               largest = alloc;
                               blocks = int64_t{65536} * (alloc / 512);
                               return ++regrids < 20000;
                           });
    EXPECT_FALSE(size);
    EXPECT_LT(regrids, 20000);
    EXPECT_LE(largest, hybrid_alloc_size(INT32_MAX));
}

TEST(HybridParms, KeysAnyCaseDefaultsForAbsentOrZero) {
    const struct {
        const char* text;
        int32_t ctc, max, loops;
    } cases[] = {
        {"", 2, 4194304, 4},
        {"ctc=8,ctc_loop=1", 8, 4194304, 1},
        {"CTC=3,MAX_XTCSIZE=1048576", 3, 1048576, 4},
        {"CTC_LOOP=0", 2, 4194304, 4},
        {"ctc=0", 2, 4194304, 4},
        {"junk", 2, 4194304, 4},
    };
    for (const auto& c : cases) {
        hfs_parms p = read_hfs_parms(c.text);
        EXPECT_EQ(p.catalog_factor, c.ctc) << c.text;
        EXPECT_EQ(p.max_extents_tree, c.max) << c.text;
        EXPECT_EQ(p.catalog_loops, c.loops) << c.text;
    }
}

TEST(HybridClashNames, UnderscoresUntilFullThenCounter) {
    std::string name = std::string(29, 'n');
    int room = 31 - 29;
    int counter = 1;
    const char* expected[] = {"_", "__", "_1", "_2"};
    for (const char* tail : expected) {
        next_clash_name(name, room, counter);
        ASSERT_LE(name.size(), 31u);
        EXPECT_EQ(name.substr(name.size() - std::string(tail).size()), tail);
    }
    EXPECT_EQ(name.size(), 31u);
    for (int i = 0; i < 8; ++i) next_clash_name(name, room, counter);
    EXPECT_EQ(name, std::string(28, 'n') + "_10");
}

}  // namespace
}  // namespace dp
