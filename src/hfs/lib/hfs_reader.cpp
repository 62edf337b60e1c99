/*
 * Reads the catalog of an HFS volume held in memory, stopping at the first fault. Control runs
 * from the master directory block, whose extents locate both trees, through each tree's header
 * node to the first catalog leaf, then along the forward links. Both tree readers share the
 * caller's error string and the decoded directory block, which must be filled in before they are
 * built because each copies its extents from it.
 */
#include "hfs/lib/hfs_reader.hpp"

#include "hfs/lib/btree.hpp"
#include "hfs/lib/catalog_order.hpp"

namespace dp {

namespace {

struct tree_reader {
    const uint8_t* volume;
    size_t size;
    const hfs_mdb& mdb;
    hfs_extent_record extents;
    // Stays 1 until header() has read node 0, so no other node can be fetched before the real
    // count is known.
    uint32_t total_nodes = 1;
    std::string& error;

    bool fail(const std::string& text) {
        error = text;
        return false;
    }

    bool node(uint32_t n, tree_node& out) {
        uint64_t at = 0;
        if (n >= total_nodes || !hfs_file_block_offset(mdb, extents, n, at) ||
            at + BTREE_NODE_SIZE > size)
            return fail("b*-tree node " + std::to_string(n) + " lies outside the volume");
        const char* fault = nullptr;
        if (!unpack_node(volume + at, out, fault))
            return fail(std::string(fault) + " " + std::to_string(n));
        out.number = n;
        return true;
    }

    bool header(btree_header& h) {
        tree_node head;
        if (!node(0, head)) return false;
        // The record size is checked first because decode_btree_header takes no length.
        if (head.type != BTREE_HEADER_NODE || head.records.size() != 3 ||
            head.records[0].size() != btree_header_off::size)
            return fail("malformed b*-tree header node");
        h = decode_btree_header(head.records[0].data());
        if (h.node_size != BTREE_NODE_SIZE) return fail("unsupported b*-tree node size");
        total_nodes = h.total_nodes;
        return true;
    }
};

bool decode_entry(const std::vector<uint8_t>& r, hfs_catalog_entry& e) {
    if (!decode_catalog_key(r.data(), r.size(), e.key)) return false;
    size_t at = record_data_offset(r.data());
    // Leaves at least one byte of data, so the type at d[0] can be read.
    if (at >= r.size()) return false;
    const uint8_t* d = r.data() + at;
    size_t n = r.size() - at;
    e.type = d[0];
    switch (e.type) {
        case CATALOG_FOLDER: return decode_folder_record(d, n, e.folder);
        case CATALOG_FILE: return decode_file_record(d, n, e.file);
        case CATALOG_FOLDER_THREAD: return decode_thread_record(d, n, e.thread);
        default: return false;
    }
}

}  // namespace

bool hfs_file_block_offset(const hfs_mdb& mdb, const hfs_extent_record& extents, uint32_t block,
                           uint64_t& offset) {
    // Also rejects a zero size, so lpa is at least 1 and can be divided by.
    if (mdb.alloc_size < BTREE_NODE_SIZE || mdb.alloc_size % BTREE_NODE_SIZE != 0) return false;
    uint32_t lpa = mdb.alloc_size / BTREE_NODE_SIZE;
    // With alloc_size 1024, lpa is 2 and block 7 is allocation block 3, remainder 1. Extents
    // {10,2} and {20,4} place it in the second, at 21; with first_alloc 5 the offset is 512 * (5 +
    // 42 + 1) = 24576.
    uint32_t fab = block / lpa;
    for (const hfs_extent& e : extents) {
        if (fab < e.count) {
            offset = uint64_t{BTREE_NODE_SIZE} *
                     (mdb.first_alloc + uint64_t{e.start + fab} * lpa + block % lpa);
            return true;
        }
        fab -= e.count;
    }
    return false;
}

bool read_hfs_image(const uint8_t* volume, size_t size, hfs_image& image, std::string& error) {
    if (size < 3 * BTREE_NODE_SIZE) {
        error = "volume too small for a master directory block";
        return false;
    }
    image = hfs_image{};
    image.mdb = decode_mdb(volume + 2 * BTREE_NODE_SIZE);
    if (image.mdb.signature != HFS_SIGNATURE) {
        error = "not a Macintosh HFS volume";
        return false;
    }
    tree_reader extents{volume, size, image.mdb, image.mdb.xt_extents, 1, error};
    tree_reader catalog{volume, size, image.mdb, image.mdb.ct_extents, 1, error};
    if (!extents.header(image.extents_header) || !catalog.header(image.catalog_header))
        return false;
    const btree_header& h = image.catalog_header;
    std::vector<uint8_t> previous;
    uint32_t n = h.depth == 0 ? 0 : h.first_leaf;
    for (uint32_t steps = 0; n != 0; ++steps) {
        tree_node leaf;
        // A chain without repeats visits at most total_nodes nodes, so one step more proves a
        // loop.
        if (steps >= h.total_nodes) return catalog.fail("catalog leaf chain loops");
        if (!catalog.node(n, leaf)) return false;
        if (leaf.type != BTREE_LEAF_NODE)
            return catalog.fail("catalog leaf chain reaches a non-leaf node");
        for (const auto& r : leaf.records) {
            hfs_catalog_entry e;
            if (!decode_entry(r, e))
                return catalog.fail("malformed catalog record in node " + std::to_string(n));
            // previous carries over from node to node, so order is checked across leaf boundaries
            // too; equal keys also fail.
            if (!previous.empty() && compare_catalog_keys(previous.data(), r.data()) >= 0)
                return catalog.fail("catalog records out of order in node " + std::to_string(n));
            previous = r;
            image.catalog.push_back(e);
        }
        ++image.catalog_leaf_nodes;
        n = leaf.forward;
    }
    // Catches a chain that ends early; at depth 0 the count must be 0.
    if (image.catalog.size() != h.leaf_records)
        return catalog.fail("catalog leaf record count mismatch");
    return true;
}

}  // namespace dp
