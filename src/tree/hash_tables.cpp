// The directory and file inode tables: chained hash tables keyed by the
// source device and inode numbers.
#include "tree/hash_tables.hpp"

#include "support/diagnostics.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// Keys that carry no identity (stubs, generated entries, links described
// through Rock Ridge) must never match each other.
bool storable_key(uint64_t device, uint64_t inode) {
    return device != NO_INODE && inode != NO_INODE;
}

}  // namespace

void dir_inode_table::remember_dir_inode(uint64_t device, uint64_t inode) {
    if (!caching_ || !storable_key(device, inode)) return;
    records_.push(record{nullptr, inode, device});
}

bool dir_inode_table::find_dir_inode(uint64_t device, uint64_t inode) const {
    if (!caching_ || !storable_key(device, inode)) return false;
    return records_.find(device, inode) != nullptr;
}

void file_inode_table::remember_file_extent(tree_entry* entry) {
    bool sized = entry->byte_size != 0;
    bool placed = entry->first_sector != 0;
    if (sized != placed)
        fatal("Non zero-length file '%s' assigned zero extent.\n", entry->source_name.c_str());
    if (!caching_ || !storable_key(entry->source_device, entry->source_inode)) return;
    records_.push(record{nullptr, entry});
}

uint64_t file_inode_table::record::inode() const {
    return entry->source_inode;
}

uint64_t file_inode_table::record::device() const {
    return entry->source_device;
}

uint32_t file_inode_table::record::first_sector() const {
    return static_cast<uint32_t>(entry->first_sector);
}

int64_t file_inode_table::record::size() const {
    return entry->byte_size;
}

const file_inode_table::record* file_inode_table::find_file_extent(uint64_t device,
                                                                   uint64_t inode) const {
    if (!caching_ || !storable_key(device, inode)) return nullptr;
    return records_.find(device, inode);
}

}  // namespace dp
