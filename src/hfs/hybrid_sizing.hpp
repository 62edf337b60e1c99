// Sizing of the HFS side of a hybrid image: the allocation block size, the
// B*-tree sizes and the -hfs-parms keys. Sizes are in 512-byte blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace dp {

constexpr int32_t DEFAULT_CATALOG_FACTOR = 2;
constexpr int32_t DEFAULT_MAX_EXTENTS_TREE = 4194304;
constexpr int32_t DEFAULT_CATALOG_LOOPS = 4;
// Volumes below 800 KiB are padded up to it.
constexpr int32_t MIN_HYBRID_BLOCKS = 1600;

struct hfs_parms {
    int32_t catalog_factor = DEFAULT_CATALOG_FACTOR;      // CTC
    int32_t max_extents_tree = DEFAULT_MAX_EXTENTS_TREE;  // MAX_XTCSIZE
    int32_t catalog_loops = DEFAULT_CATALOG_LOOPS;        // CTC_LOOP
};

// Reads CTC, MAX_XTCSIZE and CTC_LOOP (any case, "KEY=number"); absent
// keys and zero values keep their defaults.
hfs_parms read_hfs_parms(const std::string& text);

// Allocation block size in bytes for a volume of `blocks`: 2048 more for
// every 128 MiB.
int32_t hybrid_alloc_size(int64_t blocks);

// Size in bytes of the extents tree for a volume of `blocks` with
// allocation blocks of `alloc_size` bytes: a whole number of them.
int32_t hybrid_extents_tree_bytes(int64_t blocks, int32_t alloc_size, int32_t max_extents_tree);

// The volume grown by five allocation blocks, the extents tree and a
// catalog `catalog_factor` times its size, all of `alloc_size`.
int64_t hybrid_grown_blocks(int64_t blocks, int32_t alloc_size, int32_t catalog_factor,
                            int32_t max_extents_tree);

struct hybrid_size {
    int64_t blocks = 0;  // the volume given to the formatter
    int32_t alloc_size = 0;
    int32_t extents_tree_bytes = 0;
};

// The data on a grid of `alloc_size` bytes, in blocks; false when it cannot
// be laid out on one.
using hybrid_regrid = std::function<bool(int32_t alloc_size, int64_t& blocks)>;

// Sizes the volume from `blocks` of data on the 2048-byte grid: grown by
// the trees and the overhead; when that calls for a larger allocation
// block, the data is put on its grid (`regrid`) and sized again. The
// extents tree comes out in whole allocation blocks of the size the volume
// is formatted with, and the volume grown by what that rounding adds.
// Nothing when `regrid` fails.
std::optional<hybrid_size> size_hybrid_volume(int64_t blocks, int32_t catalog_factor,
                                              int32_t max_extents_tree,
                                              const hybrid_regrid& regrid);

}  // namespace dp
