// A checked reader of an HFS volume image: the master directory block, the
// B*-tree headers and every catalog leaf record in leaf order. Every offset
// and length is checked against the bytes given; a damaged volume gives a
// message, never a read past the buffer. Used to verify written volumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hfs/lib/hfs_records.hpp"

namespace dp {

struct hfs_catalog_entry {
    catalog_key key;
    uint8_t type = 0;
    catalog_folder folder;
    catalog_file file;
    catalog_thread thread;
};

struct hfs_image {
    hfs_mdb mdb;
    btree_header extents_header;
    btree_header catalog_header;
    std::vector<hfs_catalog_entry> catalog;  // in leaf order
    uint32_t catalog_leaf_nodes = 0;
};

// `volume` points at block 0 of the HFS volume. False with `error` set
// when the volume is damaged; records out of key order count as damage.
bool read_hfs_image(const uint8_t* volume, size_t size, hfs_image& image, std::string& error);

// Byte offset in the volume of 512-byte block `block` of a file with
// `extents`, or false when the block lies outside them.
bool hfs_file_block_offset(const hfs_mdb& mdb, const hfs_extent_record& extents, uint32_t block,
                           uint64_t& offset);

}  // namespace dp
