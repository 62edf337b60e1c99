// The B*-trees of an HFS volume (the catalog and the extents overflow file):
// 512-byte nodes reached through the tree file's first extent, records kept
// in key order, nodes split on insertion with the index levels above kept up
// to date. Records are never deleted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "hfs/lib/hfs_records.hpp"

namespace dp {

struct hfs_volume;

using key_compare = int (*)(const uint8_t* a, const uint8_t* b);

// Space of one fork or tree file.
struct hfs_fork_space {
    uint32_t physical_length = 0;
    uint32_t clump_size = 0;
    hfs_extent_record extents = {};
};

struct btree {
    hfs_volume* volume = nullptr;
    uint32_t file_id = 0;
    hfs_fork_space tree_file;
    uint16_t depth = 0;
    uint32_t root_node = 0;
    uint32_t leaf_records = 0;
    uint32_t first_leaf = 0;
    uint32_t last_leaf = 0;
    uint16_t node_size = BTREE_NODE_SIZE;
    uint16_t max_key_length = 0;
    uint32_t total_nodes = 0;
    uint32_t free_nodes = 0;
    std::vector<uint8_t> node_map;    // header map, then 492 bytes per map node
    std::vector<uint32_t> map_nodes;  // the chain of map nodes from the header
    key_compare compare = nullptr;
    bool header_changed = false;
};

struct tree_node {
    uint32_t number = 0;
    uint32_t forward = 0;
    uint32_t backward = 0;
    uint8_t type = 0;
    uint8_t height = 0;
    std::vector<std::vector<uint8_t>> records;  // key and data of each record
    int record_index = -1;  // last record whose key is not above the key searched
};

// An empty tree of one clump (`clump_size` bytes) with its header node.
bool create_tree(btree& tree, hfs_volume& volume, uint32_t file_id, uint32_t clump_size);
// Opens a tree whose file is described by `space`: reads its header and map.
bool open_tree(btree& tree, hfs_volume& volume, uint32_t file_id, const hfs_fork_space& space);
bool write_tree_header(btree& tree);

bool read_node(btree& tree, uint32_t number, tree_node& node);
bool write_node(btree& tree, const tree_node& node);
// The leaf holding the record with `key`, its index in node.record_index;
// ENOENT when there is none.
bool find_record(btree& tree, const uint8_t* key, tree_node& leaf);
// Inserts `record` (key followed by data) in key order.
bool insert_record(btree& tree, const std::vector<uint8_t>& record);
// Makes sure `count` records can be inserted without running out of nodes.
bool make_room(btree& tree, unsigned count);
// Calls `visit` with every leaf record in key order; stops early when it
// returns false.
bool walk_leaves(btree& tree, const std::function<bool(const std::vector<uint8_t>&)>& visit);

// Node bytes to and from the in-memory form (checked).
bool unpack_node(const uint8_t* bytes, tree_node& node, const char*& fault);
bool pack_node(const tree_node& node, uint8_t* bytes);

}  // namespace dp
