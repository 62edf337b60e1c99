// Sizing of the hybrid's HFS volume, the -hfs-parms keys and the names
// tried after a clash.
#include "hfs/hybrid_sizing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "hfs/hybrid_build.hpp"

namespace dp {
namespace {

TEST(HybridSizing, WorkedExample) {
    EXPECT_EQ(hybrid_alloc_size(100000), 2048);
    EXPECT_EQ(hybrid_extents_tree_bytes(100000, DEFAULT_MAX_EXTENTS_TREE), 798720);
    EXPECT_EQ(hybrid_grown_blocks(100000, 2, DEFAULT_MAX_EXTENTS_TREE), 104700);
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
    EXPECT_EQ(hybrid_extents_tree_bytes(2097152, 1048576), 1050624);
    for (int64_t n : {1600, 50000, 300000, 2097152})
        EXPECT_EQ(hybrid_extents_tree_bytes(n, DEFAULT_MAX_EXTENTS_TREE) % hybrid_alloc_size(n), 0)
            << n;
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
