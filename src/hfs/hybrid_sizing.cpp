#include "hfs/hybrid_sizing.hpp"

#include <cctype>
#include <cstdint>
#include <cstdio>

#include "support/sectors.hpp"

namespace dp {

namespace {

// The number after "KEY" and one separator character; 0 when absent.
int32_t read_key(const std::string& upper, const char* key) {
    size_t at = upper.find(key);
    if (at == std::string::npos) return 0;
    size_t from = at + std::string(key).size() + 1;
    if (from >= upper.size()) return 0;
    int value = 0;
    if (sscanf(upper.c_str() + from, "%d", &value) != 1) return 0;
    return value;
}

int64_t ceil_div(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

hfs_parms read_hfs_parms(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    hfs_parms p;
    if (int32_t v = read_key(upper, "CTC")) p.catalog_factor = v;
    if (int32_t v = read_key(upper, "MAX_XTCSIZE")) p.max_extents_tree = v;
    if (int32_t v = read_key(upper, "CTC_LOOP")) p.catalog_loops = v;
    return p;
}

int32_t hybrid_alloc_size(int64_t blocks) {
    return static_cast<int32_t>(SECTOR_SIZE * (1 + blocks / 262144));
}

int32_t hybrid_extents_tree_bytes(int64_t blocks, int32_t alloc_size, int32_t max_extents_tree) {
    int64_t ab = alloc_size;
    int64_t lpa = ab / 512;
    int64_t n = blocks / lpa;
    int64_t v = ceil_div(n, 4096);
    int64_t u = (blocks - v - 5) / lpa;
    int64_t c = (u / 128) * ab;
    if (c > max_extents_tree)
        c = max_extents_tree;
    else
        c = c * lpa / (blocks / 65536 + 1);
    return static_cast<int32_t>(ceil_div(c, ab) * ab);
}

int64_t hybrid_grown_blocks(int64_t blocks, int32_t alloc_size, int32_t catalog_factor,
                            int32_t max_extents_tree) {
    int64_t tree = hybrid_extents_tree_bytes(blocks, alloc_size, max_extents_tree);
    return blocks + (5 * int64_t{alloc_size} + (int64_t{catalog_factor} + 1) * tree) / 512;
}

std::optional<hybrid_size> size_hybrid_volume(int64_t blocks, int32_t catalog_factor,
                                              int32_t max_extents_tree,
                                              const hybrid_regrid& regrid) {
    int32_t ab = hybrid_alloc_size(0);  // the grid the data is on: one sector
    for (;;) {
        int32_t own = hybrid_alloc_size(blocks);
        hybrid_size size;
        size.extents_tree_bytes = hybrid_extents_tree_bytes(blocks, own, max_extents_tree);
        size.blocks = hybrid_grown_blocks(blocks, own, catalog_factor, max_extents_tree);
        int32_t needed = hybrid_alloc_size(size.blocks);
        if (needed <= ab) {
            // The trees are sized for the data alone, whose allocation block
            // may be smaller than the one the grown volume is formatted
            // with; the formatter takes them in whole blocks of that one.
            int64_t rounded = ceil_div(size.extents_tree_bytes, ab) * ab;
            size.blocks +=
                (int64_t{catalog_factor} + 1) * (rounded - size.extents_tree_bytes) / 512;
            size.extents_tree_bytes = static_cast<int32_t>(rounded);
            size.alloc_size = ab;
            needed = hybrid_alloc_size(size.blocks);
            if (needed <= ab) return size;
        }
        // The allocation block only grows, so the loop ends: when the data
        // fits on some grid, or when the volume would pass the largest size
        // its 32-bit block count can hold.
        if (needed > hybrid_alloc_size(INT32_MAX) || !regrid(needed, blocks)) return std::nullopt;
        ab = needed;
    }
}

}  // namespace dp
