// The HFS library: an in-memory HFS volume kept in the buffers of a
// hybrid_layout. Files and folders are created in the catalog and their
// forks given space; file data is never written through the library, the
// forks are pointed at sectors the image already holds when a file is
// closed. Every operation returns false on failure, with the error code
// and text in the volume's `error` (or the given hfs_error).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "hfs/lib/btree.hpp"
#include "hfs/lib/hfs_error.hpp"
#include "hfs/lib/hfs_records.hpp"
#include "hfs/lib/hybrid_layout.hpp"
#include "hfs/lib/mac_info.hpp"

namespace dp {

struct hfs_volume;

// hfs_volume::volume_flags
constexpr unsigned VOLUME_READ_ONLY = 0x01;
constexpr unsigned VOLUME_MDB_CHANGED = 0x02;
constexpr unsigned VOLUME_ALT_MDB_REFRESH = 0x04;
constexpr unsigned VOLUME_BITMAP_CHANGED = 0x08;

constexpr int HFS_DATA_FORK = 0;
constexpr int HFS_RESOURCE_FORK = 1;

struct hfs_file {
    hfs_volume* volume = nullptr;
    catalog_key key;      // where its record lies in the catalog
    catalog_file record;  // the catalog record
    int fork = HFS_DATA_FORK;
    uint32_t length = 0;   // logical length of the selected fork
    hfs_fork_space space;  // physical length, clump size and extents of the selected fork
    uint32_t position = 0;
    bool changed = false;
};

struct hfs_volume {
    hfs_volume() = default;
    hfs_volume(const hfs_volume&) = delete;
    hfs_volume& operator=(const hfs_volume&) = delete;

    hybrid_layout* layout = nullptr;
    hfs_mdb mdb;
    std::vector<uint8_t> bitmap;  // one bit per allocation block, MSB first
    btree extents_tree;
    btree catalog_tree;
    uint32_t current_folder = HFS_ROOT_ID;
    std::list<hfs_file> open_files;
    unsigned volume_flags = 0;
    int mount_count = 0;
    long utc_offset = 0;  // seconds east of UTC, for Macintosh dates
    hfs_error error;
};

bool format_volume(hybrid_layout& layout, const std::string& name, hfs_error& error);
bool mount_volume(hybrid_layout& layout, hfs_volume& volume);
bool flush_volume(hfs_volume& volume);
// Closes the volume; a non-zero `relocation_point` (512-byte blocks from
// the session start) is where the tail with the trees will lie.
bool unmount_volume(hfs_volume& volume, uint32_t relocation_point, bool lock);

bool create_file(hfs_volume& volume, const std::string& name, const char* type,
                 const char* creator);
// `id`, when given, receives the new folder's node ID.
bool make_folder(hfs_volume& volume, const std::string& name, uint32_t* id = nullptr);
bool read_info(hfs_volume& volume, const std::string& path, mac_info& info);
bool write_info(hfs_volume& volume, const std::string& path, const mac_info& info);

// The open file stays valid until it is closed or the volume unmounted.
hfs_file* open_file(hfs_volume& volume, const std::string& name);
bool select_fork(hfs_file& file, int fork);
bool reserve_fork(hfs_file& file, uint32_t length);
bool write_file_info(hfs_file& file, const mac_info& info);
bool close_file(hfs_file& file, uint32_t data_position, uint32_t rsrc_position);

uint32_t current_folder(const hfs_volume& volume);
bool set_current_folder(hfs_volume& volume, uint32_t id);
bool enter_folder(hfs_volume& volume, const std::string& name);
bool set_blessed_folder(hfs_volume& volume, uint32_t id);

// Block access and allocation, shared by the trees and the forks.
uint32_t blocks_per_alloc(const hfs_volume& volume);
uint32_t mac_now(const hfs_volume& volume);
bool read_alloc_block(hfs_volume& volume, uint32_t block, uint32_t sub_block, uint8_t* out);
bool write_alloc_block(hfs_volume& volume, uint32_t block, uint32_t sub_block, const uint8_t* in);
// Allocates up to `count` contiguous allocation blocks from the next
// allocation search position on.
bool allocate_blocks(hfs_volume& volume, uint32_t count, hfs_extent& got);
void release_blocks(hfs_volume& volume, uint32_t start, uint32_t count);

}  // namespace dp
