// The directory and file inode tables: chained hash tables of 1024 buckets
// keyed by the source device and inode numbers.
#include "tree/hash_tables.hpp"

#include <algorithm>

#include "support/diagnostics.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

constexpr uint32_t INODE_BUCKETS = 1024;

// Keys that carry no identity (stubs, generated entries, links described
// through Rock Ridge) must never match each other.
bool storable_key(uint64_t device, uint64_t inode) {
    return device != NO_INODE && inode != NO_INODE;
}

}  // namespace

uint32_t inode_bucket(uint64_t device, uint64_t inode) {
    uint32_t d = static_cast<uint32_t>(device);
    uint32_t i = static_cast<uint32_t>(inode);
    return (d + i + i / 4 + i * 256) % INODE_BUCKETS;
}

void dir_inode_table::remember_dir_inode(uint64_t device, uint64_t inode) {
    if (!caching_ || !storable_key(device, inode)) return;
    record*& head = buckets_[inode_bucket(device, inode)];
    head = &store_.emplace_back(record{head, inode, device});
}

bool dir_inode_table::find_dir_inode(uint64_t device, uint64_t inode) const {
    if (!caching_ || !storable_key(device, inode)) return false;
    for (const record* r = buckets_[inode_bucket(device, inode)]; r; r = r->next)
        if (r->inode == inode && r->device == device) return true;
    return false;
}

void file_inode_table::remember_file_extent(tree_entry* entry) {
    bool sized = entry->byte_size != 0;
    bool placed = entry->first_sector != 0;
    if (sized != placed)
        fatal("Non zero-length file '%s' assigned zero extent.\n", entry->source_name.c_str());
    if (!caching_ || !storable_key(entry->source_device, entry->source_inode)) return;
    record*& head = buckets_[inode_bucket(entry->source_device, entry->source_inode)];
    head = &store_.emplace_back(record{head, entry->source_inode, entry->source_device,
                                       static_cast<uint32_t>(entry->first_sector), entry->byte_size,
                                       entry});
}

const file_inode_table::record* file_inode_table::find_file_extent(uint64_t device,
                                                                   uint64_t inode) const {
    if (!caching_ || !storable_key(device, inode)) return nullptr;
    for (const record* r = buckets_[inode_bucket(device, inode)]; r; r = r->next)
        if (r->inode == inode && r->device == device) return r;
    return nullptr;
}

void file_inode_table::clear_file_extents() {
    std::fill(buckets_.begin(), buckets_.end(), nullptr);
    store_.clear();
}

}  // namespace dp
