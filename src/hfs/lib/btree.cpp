/*
 * Reads, searches and grows B*-trees held in the allocation blocks of a volume. A lookup goes down
 * from the root to one leaf; an insertion takes the same path recursively, splits full nodes on
 * the way back up and adds a new root when the old one splits. The btree holds the counters and
 * the node bitmap, against which read_node and write_node check node numbers. These change in
 * memory first and reach the disk in full through write_tree_header. Call make_room before
 * insert_record, which takes free nodes but does not grow the file.
 */
#include "hfs/lib/btree.hpp"

#include <cerrno>
#include <cstring>

#include "hfs/lib/catalog_order.hpp"
#include "hfs/lib/hfs_volume.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

using record_bytes = std::vector<uint8_t>;

bool fail(btree& tree, int code, const char* text) {
    return hfs_fail(tree.volume->error, code, text);
}

bool is_catalog(const btree& tree) {
    return tree.file_id == HFS_CATALOG_FILE_ID;
}

size_t min_key_length(const btree& tree) {
    return is_catalog(tree) ? CATALOG_MIN_KEY_LENGTH : EXTENTS_KEY_LENGTH;
}

// Bits run from the top of each byte: node 10 is byte 1, mask 0x80 >> 2 = 0x20. A node past the
// end of the map counts as unallocated.
bool map_bit(const btree& tree, uint32_t n) {
    return n / 8 < tree.node_map.size() && (tree.node_map[n / 8] & (0x80 >> (n % 8)));
}

// Node n is 512-byte block n of the tree file, reached through its first
// extent only: a node beyond it is the catalog overflow condition.
bool node_block(btree& tree, uint32_t n, uint32_t& block, uint32_t& sub) {
    // With 8 nodes per allocation block, node 19 lies in block 19 / 8 = 2 of the tree file, at
    // sub-block 19 % 8 = 3.
    uint32_t lpa = blocks_per_alloc(*tree.volume);
    uint32_t fab = n / lpa;
    const hfs_extent& first = tree.tree_file.extents[0];
    if (fab >= first.count)
        return fail(tree, HFS_CATALOG_OVERFLOW,
                    "Possible Catalog file overflow - please report error");
    block = first.start + fab;
    sub = n % lpa;
    return true;
}

// Makes no range or bitmap check, which is what open_tree needs while the map is still being
// loaded. After that, nodes are read through read_node.
bool read_raw(btree& tree, uint32_t n, uint8_t* bytes) {
    uint32_t block = 0, sub = 0;
    return node_block(tree, n, block, sub) && read_alloc_block(*tree.volume, block, sub, bytes);
}

// Each record costs its bytes plus a 2-byte offset, and one more offset marks the free space. Ten
// records of 300 bytes in all and a new one of 40 need 340 bytes, 2 * (10 + 1 + 1) = 24 bytes of
// offsets and the node header.
bool fits(const std::vector<record_bytes>& records, size_t extra_size, size_t extra_count) {
    size_t used = btree_node_off::first_record + extra_size;
    for (const auto& r : records) used += r.size();
    return used + 2 * (records.size() + extra_count + 1) <= BTREE_NODE_SIZE;
}

// The index record that points at `child`, whose first record is `first`.
record_bytes index_record(const btree& tree, const record_bytes& first, uint32_t child) {
    record_bytes out;
    if (is_catalog(tree)) {
        catalog_key key;
        decode_catalog_key(first.data(), first.size(), key);
        out = encode_catalog_index_key(key);
    } else {
        out.assign(first.begin(), first.begin() + record_data_offset(first.data()));
    }
    size_t at = out.size();
    out.resize(at + 4);
    set_be32(&out[at], child);
    return out;
}

uint32_t child_of(const record_bytes& record) {
    return get_be32(&record[record_data_offset(record.data())]);
}

// Last record whose key is not above `key`, -1 if none; true when equal.
bool search_node(const btree& tree, tree_node& node, const uint8_t* key) {
    // Scans from the end, so the first hit is the highest key not above the one sought. Among keys
    // 10, 20 and 30, a search for 25 stops at index 1 and returns false; a search for 5 leaves -1.
    for (int i = static_cast<int>(node.records.size()) - 1; i >= 0; --i) {
        int d = tree.compare(node.records[i].data(), key);
        if (d <= 0) {
            node.record_index = i;
            return d == 0;
        }
    }
    node.record_index = -1;
    return false;
}

// Takes the lowest clear bit, in memory only. It must run before the node is first written,
// because write_node refuses a number whose bit is not set.
bool allocate_node(btree& tree, uint32_t& n) {
    if (tree.free_nodes == 0) return fail(tree, EIO, "b*-tree full");
    // extend_tree raises total_nodes before it lengthens the map, so the scan stops at whichever
    // ends first.
    uint32_t limit = std::min<uint32_t>(tree.total_nodes, tree.node_map.size() * 8);
    for (n = 0; n < limit; ++n) {
        if (!map_bit(tree, n)) {
            tree.node_map[n / 8] |= 0x80 >> (n % 8);
            --tree.free_nodes;
            tree.header_changed = true;
            return true;
        }
    }
    return fail(tree, EIO, "free b*-tree node not found");
}

struct promotion {
    bool split = false;
    record_bytes index;  // index record of the new right node
};

// Split point: from the middle towards the side the new record goes to,
// until that side has room for it.
size_t split_point(const tree_node& node, size_t pos, size_t size) {
    size_t n = node.records.size();
    size_t k = n / 2;
    auto part = [&](size_t from, size_t to) {
        return std::vector<record_bytes>(node.records.begin() + from, node.records.begin() + to);
    };
    // The new record belongs to the right side when pos >= k and to the left otherwise. Neither
    // loop changes that: k stops at pos in the first and at pos + 1 in the second.
    if (pos >= k) {
        while (k < pos && !fits(part(k, n), size, 1)) ++k;
    } else {
        while (k > pos + 1 && !fits(part(0, k), size, 1)) --k;
    }
    return k;
}

bool split_node(btree& tree, tree_node& left, const record_bytes& record, size_t pos,
                promotion& up) {
    tree_node right = left;
    if (!allocate_node(tree, right.number)) return false;
    // The node's records with the new one in its place; the left node
    // keeps the first `cut` of them.
    std::vector<record_bytes> all = left.records;
    all.insert(all.begin() + pos, record);
    size_t k = split_point(left, pos, record.size());
    // `cut` counts in `all`, which holds the new record too. With ten records and k = 5, a new one
    // at position 2 makes the cut 6 (five old ones and the new one on the left); at position 7 the
    // cut stays 5.
    size_t cut = pos >= k ? k : k + 1;
    // The search above never moves the cut past the new record, so a large
    // one among large neighbours can leave its side too full: the cut then
    // goes on past it until both sides fit.
    auto side_fits = [&](size_t from, size_t to) {
        return fits(std::vector<record_bytes>(all.begin() + from, all.begin() + to), 0, 0);
    };
    while (cut + 1 < all.size() && !side_fits(cut, all.size())) ++cut;
    while (cut > 1 && !side_fits(0, cut)) --cut;
    left.records.assign(all.begin(), all.begin() + cut);
    right.records.assign(all.begin() + cut, all.end());
    // Tested before the first write of the split, so a record that cannot be placed leaves this
    // level's nodes on disk as they were.
    if (!fits(left.records, 0, 0) || !fits(right.records, 0, 0))
        return fail(tree, EIO, "b*-tree record too large");
    // Links the new node in after the left one: if 5 was followed by 9 and the new node is 12, the
    // chain becomes 5, 12, 9, and node 9 must then point back to 12.
    right.backward = left.number;
    right.forward = left.forward;
    left.forward = right.number;
    if (right.forward != 0) {
        tree_node next;
        if (!read_node(tree, right.forward, next)) return false;
        next.backward = right.number;
        if (!write_node(tree, next)) return false;
    }
    if (tree.last_leaf == left.number && left.type == BTREE_LEAF_NODE)
        tree.last_leaf = right.number;
    if (!write_node(tree, left) || !write_node(tree, right)) return false;
    up.split = true;
    up.index = index_record(tree, right.records[0], right.number);
    return true;
}

// `up` is left alone when the record fits, so its default of no split tells the caller that there
// is nothing to add above.
bool insert_in_node(btree& tree, tree_node& node, const record_bytes& record, size_t pos,
                    promotion& up) {
    if (node.records.size() < BTREE_MAX_RECORDS && fits(node.records, record.size(), 1)) {
        node.records.insert(node.records.begin() + pos, record);
        return write_node(tree, node);
    }
    return split_node(tree, node, record, pos, up);
}

// Goes down one level per call and repairs the index on the way back: a split of the child arrives
// in `below`, and a split of this node is passed on in `up`.
bool insert_below(btree& tree, uint32_t n, const record_bytes& record, promotion& up) {
    tree_node node;
    if (!read_node(tree, n, node)) return false;
    bool exact = search_node(tree, node, record.data());
    if (node.type == BTREE_LEAF_NODE) {
        if (exact) return fail(tree, EEXIST, "b*-tree record already exists");
        return insert_in_node(tree, node, record, node.record_index + 1, up);
    }
    if (node.type != BTREE_INDEX_NODE || node.records.empty())
        return fail(tree, EIO, "unexpected b*-tree node");
    int slot = node.record_index;
    // A key below all those in this node still goes to the leftmost child, whose index record then
    // needs the lower key.
    size_t child_slot = slot < 0 ? 0 : slot;
    promotion below;
    if (!insert_below(tree, child_of(node.records[child_slot]), record, below)) return false;
    if (slot < 0) {
        // The new record is now the first of the leftmost child.
        node.records[0] = index_record(tree, record, child_of(node.records[0]));
        // After a split the insertion further down writes this node, so the changed first key
        // reaches the disk on both paths.
        if (!below.split) return write_node(tree, node);
    }
    if (!below.split) return true;
    // Searched again, now for the first key of the new node. If the children start at 10 and 50
    // and the first one splits at 30, the search gives 0 and the index record goes in at 1.
    search_node(tree, node, below.index.data());
    return insert_in_node(tree, node, below.index, node.record_index + 1, up);
}

// `index` is a place in map_nodes, not a node number. Index 1 covers the bitmap from byte
// BTREE_HEADER_MAP_BYTES + 492 on. The last map node ends the chain with a forward link of 0.
bool write_map_node(btree& tree, size_t index) {
    tree_node map;
    map.number = tree.map_nodes[index];
    map.forward = index + 1 < tree.map_nodes.size() ? tree.map_nodes[index + 1] : 0;
    map.type = BTREE_MAP_NODE;
    size_t from = BTREE_HEADER_MAP_BYTES + index * BTREE_MAP_NODE_BYTES;
    if (from + BTREE_MAP_NODE_BYTES > tree.node_map.size())
        return fail(tree, EIO, "truncated b*-tree map");
    map.records.emplace_back(tree.node_map.begin() + from,
                             tree.node_map.begin() + from + BTREE_MAP_NODE_BYTES);
    return write_node(tree, map);
}

// Grows the tree file by one clump, in a new extent of its own: the first
// access to a node there is the catalog overflow condition.
bool extend_tree(btree& tree) {
    hfs_volume& volume = *tree.volume;
    // Room is made in the extents tree before the catalog grows. The test for the catalog also
    // ends the recursion, since growing the extents tree does not come back to this call.
    if (is_catalog(tree) && !make_room(volume.extents_tree, 1)) return false;
    size_t slot = 0;
    while (slot < tree.tree_file.extents.size() && tree.tree_file.extents[slot].count != 0) ++slot;
    if (slot == tree.tree_file.extents.size())
        return fail(tree, HFS_CATALOG_OVERFLOW,
                    "Possible Catalog file overflow - please report error");
    // A clump of 24576 bytes with 4096-byte blocks asks for 6 blocks, which give 6 * 4096 / 512 =
    // 48 nodes. The counters below go by the count received, not by the one asked for.
    uint32_t blocks = tree.tree_file.clump_size / volume.mdb.alloc_size;
    hfs_extent got;
    if (!allocate_blocks(volume, blocks, got)) return false;
    tree.tree_file.extents[slot] = got;
    uint32_t bytes = got.count * volume.mdb.alloc_size;
    tree.tree_file.physical_length += bytes;
    tree.total_nodes += bytes / BTREE_NODE_SIZE;
    tree.free_nodes += bytes / BTREE_NODE_SIZE;
    tree.header_changed = true;
    volume.volume_flags |= VOLUME_ALT_MDB_REFRESH | VOLUME_MDB_CHANGED;
    // Each map node adds 492 * 8 = 3936 bits but occupies a node itself, taken from the part of
    // the map that exists already.
    while (tree.node_map.size() * 8 < tree.total_nodes) {
        uint32_t n;
        if (!allocate_node(tree, n)) return false;
        tree.map_nodes.push_back(n);
        tree.node_map.resize(tree.node_map.size() + BTREE_MAP_NODE_BYTES, 0);
        // Writes the new map node only. The link to it from the node before is renewed when
        // write_tree_header rewrites the whole chain.
        if (!write_map_node(tree, tree.map_nodes.size() - 1)) return false;
    }
    return true;
}

}  // namespace

// The offset table is read backwards from the end of the node: record i runs from offset i to
// offset i + 1, and the last offset marks the free space. Offsets of 0, 36 and 76 bytes past the
// header give two records, of 36 and 40 bytes.
bool unpack_node(const uint8_t* d, tree_node& node, const char*& fault) {
    namespace o = btree_node_off;
    node.forward = get_be32(d + o::forward);
    node.backward = get_be32(d + o::backward);
    node.type = d[o::type];
    node.height = d[o::height];
    size_t count = get_be16(d + o::records);
    node.records.clear();
    if (count > BTREE_MAX_RECORDS) {
        fault = "too many b*-tree node records";
        return false;
    }
    fault = "malformed b*-tree node";
    size_t table = BTREE_NODE_SIZE - 2 * (count + 1);
    size_t previous = o::first_record;
    for (size_t i = 0; i <= count; ++i) {
        size_t at = get_be16(d + BTREE_NODE_SIZE - 2 * (i + 1));
        // Offsets must begin right after the header, never fall and never reach into the table,
        // which keeps each copy inside the node. Two equal offsets make an empty record, which
        // read_node rejects in leaf and index nodes.
        if ((i == 0 && at != o::first_record) || at < previous || at > table) return false;
        if (i > 0) node.records.emplace_back(d + previous, d + at);
        previous = at;
    }
    return true;
}

bool pack_node(const tree_node& node, uint8_t* d) {
    namespace o = btree_node_off;
    if (node.records.size() > BTREE_MAX_RECORDS || !fits(node.records, 0, 0)) return false;
    std::memset(d, 0, BTREE_NODE_SIZE);
    set_be32(d + o::forward, node.forward);
    set_be32(d + o::backward, node.backward);
    set_u8(d + o::type, node.type);
    set_u8(d + o::height, node.height);
    set_be16(d + o::records, static_cast<unsigned>(node.records.size()));
    size_t at = o::first_record;
    for (size_t i = 0; i < node.records.size(); ++i) {
        set_be16(d + BTREE_NODE_SIZE - 2 * (i + 1), static_cast<unsigned>(at));
        std::memcpy(d + at, node.records[i].data(), node.records[i].size());
        at += node.records[i].size();
    }
    set_be16(d + BTREE_NODE_SIZE - 2 * (node.records.size() + 1), static_cast<unsigned>(at));
    return true;
}

bool read_node(btree& tree, uint32_t n, tree_node& node) {
    if (n != 0 && n >= tree.total_nodes) return fail(tree, EIO, "read nonexistent b*-tree node");
    if (n != 0 && !map_bit(tree, n)) return fail(tree, EIO, "read unallocated b*-tree node");
    uint8_t bytes[BTREE_NODE_SIZE];
    if (!read_raw(tree, n, bytes)) return false;
    const char* fault = nullptr;
    if (!unpack_node(bytes, node, fault)) return fail(tree, EIO, fault);
    node.number = n;
    if (node.type == BTREE_LEAF_NODE || node.type == BTREE_INDEX_NODE) {
        // search_node and child_of read keys and child numbers without checks of their own and
        // rely on this loop: a length byte in range, a key that ends inside the record and, in
        // index nodes, four more bytes.
        for (const auto& r : node.records) {
            bool key_ok = !r.empty() && r[0] >= min_key_length(tree) &&
                          r[0] <= tree.max_key_length && record_data_offset(r.data()) <= r.size();
            bool child_ok =
                node.type != BTREE_INDEX_NODE || record_data_offset(r.data()) + 4 <= r.size();
            if (!key_ok || !child_ok) return fail(tree, EIO, "malformed b*-tree node");
        }
    }
    return true;
}

bool write_node(btree& tree, const tree_node& node) {
    uint32_t n = node.number;
    if (n != 0 && n >= tree.total_nodes) return fail(tree, EIO, "write nonexistent b*-tree node");
    if (n != 0 && !map_bit(tree, n)) return fail(tree, EIO, "write unallocated b*-tree node");
    uint8_t bytes[BTREE_NODE_SIZE];
    if (!pack_node(node, bytes)) return fail(tree, EIO, "too many b*-tree node records");
    uint32_t block = 0, sub = 0;
    return node_block(tree, n, block, sub) && write_alloc_block(*tree.volume, block, sub, bytes);
}

bool find_record(btree& tree, const uint8_t* key, tree_node& leaf) {
    if (tree.depth == 0) return hfs_fail(tree.volume->error, ENOENT);
    uint32_t n = tree.root_node;
    for (unsigned level = 0; level <= tree.depth; ++level) {
        if (!read_node(tree, n, leaf)) return false;
        bool exact = search_node(tree, leaf, key);
        if (leaf.type == BTREE_LEAF_NODE) return exact || hfs_fail(tree.volume->error, ENOENT);
        if (leaf.type != BTREE_INDEX_NODE) return fail(tree, EIO, "unexpected b*-tree node");
        if (leaf.record_index < 0) return hfs_fail(tree.volume->error, ENOENT);
        n = child_of(leaf.records[leaf.record_index]);
    }
    return fail(tree, EIO, "unexpected b*-tree node");
}

bool insert_record(btree& tree, const record_bytes& record) {
    if (tree.depth == 0) {
        tree_node leaf;
        if (!allocate_node(tree, leaf.number)) return false;
        leaf.type = BTREE_LEAF_NODE;
        leaf.height = 1;
        if (!write_node(tree, leaf)) return false;
        tree.root_node = tree.first_leaf = tree.last_leaf = leaf.number;
        tree.depth = 1;
    }
    promotion up;
    if (!insert_below(tree, tree.root_node, record, up)) return false;
    if (up.split) {
        // The split has already written the old root as the left half, so it is read back for its
        // first key. The new root starts with two records; above a tree of depth 2 it gets height
        // 3.
        tree_node old_root, root;
        if (!read_node(tree, tree.root_node, old_root) || !allocate_node(tree, root.number))
            return false;
        root.type = BTREE_INDEX_NODE;
        root.height = static_cast<uint8_t>(tree.depth + 1);
        root.records = {index_record(tree, old_root.records[0], old_root.number), up.index};
        if (!write_node(tree, root)) return false;
        tree.root_node = root.number;
        ++tree.depth;
    }
    ++tree.leaf_records;
    tree.header_changed = true;
    return true;
}

// An insertion can split one node on each level and add a root, so depth + 1 nodes are reserved
// for each record: with depth 3 and two records, (3 + 1) * 2 = 8. In an empty tree the one node is
// the first leaf.
bool make_room(btree& tree, unsigned count) {
    uint32_t needed = (tree.depth + 1u) * count;
    return tree.free_nodes >= needed || extend_tree(tree);
}

// The extents tree must be in place before the catalog is created, as extend_tree makes room in it
// first.
bool create_tree(btree& tree, hfs_volume& volume, uint32_t file_id, uint32_t clump_size) {
    tree = btree{};
    tree.volume = &volume;
    tree.file_id = file_id;
    tree.tree_file.clump_size = clump_size;
    bool catalog = file_id == HFS_CATALOG_FILE_ID;
    tree.max_key_length = catalog ? CATALOG_INDEX_KEY_LENGTH : EXTENTS_KEY_LENGTH;
    tree.compare = catalog ? compare_catalog_keys : compare_extents_keys;
    tree.node_map.assign(BTREE_HEADER_MAP_BYTES, 0);
    tree.node_map[0] = 0x80;  // the header node
    if (!make_room(tree, 1)) return false;
    // extend_tree counted every node of the clump as free, among them the header node, whose bit
    // was set above.
    --tree.free_nodes;
    return write_tree_header(tree);
}

// Node 0 holds three records: the header fields, a zero-filled user record and the first part of
// the bitmap. The rest of the bitmap goes to the map nodes. header_changed is cleared last, so a
// failed write leaves it set.
bool write_tree_header(btree& tree) {
    tree_node header;
    header.forward = tree.map_nodes.empty() ? 0 : tree.map_nodes[0];
    header.type = BTREE_HEADER_NODE;
    record_bytes head(btree_header_off::size, 0);
    btree_header h;
    h.depth = tree.depth;
    h.root = tree.root_node;
    h.leaf_records = tree.leaf_records;
    h.first_leaf = tree.first_leaf;
    h.last_leaf = tree.last_leaf;
    h.max_key = tree.max_key_length;
    h.total_nodes = tree.total_nodes;
    h.free_nodes = tree.free_nodes;
    encode_btree_header(head.data(), h);
    header.records = {
        head, record_bytes(BTREE_USER_RECORD_SIZE, 0),
        record_bytes(tree.node_map.begin(), tree.node_map.begin() + BTREE_HEADER_MAP_BYTES)};
    if (!write_node(tree, header)) return false;
    for (size_t i = 0; i < tree.map_nodes.size(); ++i)
        if (!write_map_node(tree, i)) return false;
    tree.header_changed = false;
    return true;
}

bool open_tree(btree& tree, hfs_volume& volume, uint32_t file_id, const hfs_fork_space& space) {
    tree = btree{};
    tree.volume = &volume;
    tree.file_id = file_id;
    tree.tree_file = space;
    bool catalog = file_id == HFS_CATALOG_FILE_ID;
    tree.compare = catalog ? compare_catalog_keys : compare_extents_keys;
    uint8_t bytes[BTREE_NODE_SIZE];
    tree_node header;
    const char* fault = nullptr;
    if (!read_raw(tree, 0, bytes)) return false;
    bool shaped = unpack_node(bytes, header, fault) && header.type == BTREE_HEADER_NODE &&
                  header.records.size() == 3 &&
                  header.records[0].size() == btree_header_off::size &&
                  header.records[1].size() == BTREE_USER_RECORD_SIZE &&
                  header.records[2].size() == BTREE_HEADER_MAP_BYTES;
    if (!shaped) return fail(tree, EIO, "malformed b*-tree header node");
    btree_header h = decode_btree_header(header.records[0].data());
    if (h.node_size != BTREE_NODE_SIZE) return fail(tree, EIO, "unsupported b*-tree node size");
    tree.depth = h.depth;
    tree.root_node = h.root;
    tree.leaf_records = h.leaf_records;
    tree.first_leaf = h.first_leaf;
    tree.last_leaf = h.last_leaf;
    tree.max_key_length = h.max_key;
    tree.total_nodes = h.total_nodes;
    tree.free_nodes = h.free_nodes;
    tree.node_map = header.records[2];
    for (uint32_t next = header.forward; next != 0;) {
        // A chain that loops would never reach 0, so the number of map nodes is limited by the
        // number of nodes in the tree.
        if (next >= tree.total_nodes || tree.map_nodes.size() > tree.total_nodes)
            return fail(tree, EIO, "malformed b*-tree map node");
        tree_node map;
        if (!read_raw(tree, next, bytes)) return false;
        bool ok = unpack_node(bytes, map, fault) && map.type == BTREE_MAP_NODE &&
                  map.records.size() == 1 && map.records[0].size() == BTREE_MAP_NODE_BYTES;
        if (!ok) return fail(tree, EIO, "malformed b*-tree map node");
        tree.map_nodes.push_back(next);
        tree.node_map.insert(tree.node_map.end(), map.records[0].begin(), map.records[0].end());
        next = map.forward;
    }
    return true;
}

// Returns true also when `visit` stops the walk; false means that a node could not be read or that
// the leaf chain is malformed.
bool walk_leaves(btree& tree, const std::function<bool(const record_bytes&)>& visit) {
    if (tree.depth == 0) return true;
    uint32_t n = tree.first_leaf;
    for (uint32_t steps = 0; n != 0; ++steps) {
        tree_node leaf;
        if (steps > tree.total_nodes) return fail(tree, EIO, "b*-tree leaf chain loops");
        if (!read_node(tree, n, leaf)) return false;
        if (leaf.type != BTREE_LEAF_NODE) return fail(tree, EIO, "unexpected b*-tree node");
        for (const auto& r : leaf.records)
            if (!visit(r)) return true;
        n = leaf.forward;
    }
    return true;
}

}  // namespace dp
