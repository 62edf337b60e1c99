// HFS on-disk records (Inside Macintosh: Files, "Data Organization on
// Volumes"): the master directory block, extent records, B*-tree node
// descriptors and header records, catalog keys and records. Host-form
// structs with encoders into zeroed big-endian buffers at named offsets, and
// checked decoders.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "support/field_layout.hpp"

namespace dp {

// Master directory block, volume block 2.
namespace hfs_mdb_off {
constexpr size_t signature = 0;         // 16: "BD"
constexpr size_t created = 2;           // 32: creation date
constexpr size_t modified = 6;          // 32: last modification date
constexpr size_t attributes = 10;       // 16: volume attributes
constexpr size_t root_files = 12;       // 16: files in the root folder
constexpr size_t bitmap_start = 14;     // 16: first bitmap block
constexpr size_t alloc_ptr = 16;        // 16: start of the next allocation search
constexpr size_t alloc_blocks = 18;     // 16: number of allocation blocks
constexpr size_t alloc_size = 20;       // 32: allocation block size
constexpr size_t clump_size = 24;       // 32: default clump size
constexpr size_t first_alloc = 28;      // 16: first allocation block, in 512-byte blocks
constexpr size_t next_node_id = 30;     // 32: next unused catalog node ID
constexpr size_t free_blocks = 34;      // 16: free allocation blocks
constexpr size_t volume_name = 36;      // 28: length byte and up to 27 characters
constexpr size_t backup_date = 64;      // 32: last backup date
constexpr size_t backup_seq = 68;       // 16: backup sequence number
constexpr size_t write_count = 70;      // 32: volume write count
constexpr size_t xt_clump = 74;         // 32: extents tree clump size
constexpr size_t ct_clump = 78;         // 32: catalog tree clump size
constexpr size_t root_dirs = 82;        // 16: folders in the root folder
constexpr size_t file_count = 84;       // 32: files on the volume
constexpr size_t dir_count = 88;        // 32: folders on the volume (root not counted)
constexpr size_t finder_info = 92;      // 8 x 32: word 0 the blessed folder
constexpr size_t vc_size = 124;         // 16: volume cache size
constexpr size_t vbm_cache_size = 126;  // 16: bitmap cache size
constexpr size_t ctl_cache_size = 128;  // 16: common cache size
constexpr size_t xt_size = 130;         // 32: extents tree size
constexpr size_t xt_extents = 134;      // 12: extents tree extent record
constexpr size_t ct_size = 146;         // 32: catalog tree size
constexpr size_t ct_extents = 150;      // 12: catalog tree extent record
constexpr size_t used = 162;
static_assert(
    misplaced_field({{signature, 2},      {created, 4},        {modified, 4},     {attributes, 2},
                     {root_files, 2},     {bitmap_start, 2},   {alloc_ptr, 2},    {alloc_blocks, 2},
                     {alloc_size, 4},     {clump_size, 4},     {first_alloc, 2},  {next_node_id, 4},
                     {free_blocks, 2},    {volume_name, 28},   {backup_date, 4},  {backup_seq, 2},
                     {write_count, 4},    {xt_clump, 4},       {ct_clump, 4},     {root_dirs, 2},
                     {file_count, 4},     {dir_count, 4},      {finder_info, 32}, {vc_size, 2},
                     {vbm_cache_size, 2}, {ctl_cache_size, 2}, {xt_size, 4},      {xt_extents, 12},
                     {ct_size, 4},        {ct_extents, 12}},
                    used) == FIELDS_IN_PLACE);
}  // namespace hfs_mdb_off

// drAtrb bits.
constexpr uint16_t HFS_ATTR_HW_LOCKED = 0x0080;
constexpr uint16_t HFS_ATTR_UNMOUNTED = 0x0100;
constexpr uint16_t HFS_ATTR_SW_LOCKED = 0x8000;
constexpr uint16_t HFS_SIGNATURE = 0x4244;
constexpr uint32_t HFS_ROOT_PARENT_ID = 1;
constexpr uint32_t HFS_ROOT_ID = 2;
constexpr uint32_t HFS_EXTENTS_FILE_ID = 3;
constexpr uint32_t HFS_CATALOG_FILE_ID = 4;
constexpr uint32_t HFS_FIRST_USER_ID = 16;
constexpr size_t HFS_MAX_NAME = 31;
constexpr size_t HFS_MAX_VOLUME_NAME = 27;

struct hfs_extent {
    uint16_t start = 0;  // first allocation block
    uint16_t count = 0;  // number of allocation blocks
};
using hfs_extent_record = std::array<hfs_extent, 3>;
constexpr size_t HFS_EXTENT_RECORD_SIZE = 12;

void encode_extent_record(uint8_t* p, const hfs_extent_record& record);
hfs_extent_record decode_extent_record(const uint8_t* p);

struct hfs_mdb {
    uint16_t signature = HFS_SIGNATURE;
    uint32_t created = 0;
    uint32_t modified = 0;
    uint16_t attributes = 0;
    uint16_t root_files = 0;
    uint16_t bitmap_start = 3;
    uint16_t alloc_ptr = 0;
    uint16_t alloc_blocks = 0;
    uint32_t alloc_size = 0;
    uint32_t clump_size = 0;
    uint16_t first_alloc = 0;
    uint32_t next_node_id = 0;
    uint16_t free_blocks = 0;
    std::string volume_name;
    uint32_t backup_date = 0;
    uint16_t backup_seq = 0;
    uint32_t write_count = 0;
    uint32_t xt_clump = 0;
    uint32_t ct_clump = 0;
    uint16_t root_dirs = 0;
    uint32_t file_count = 0;
    uint32_t dir_count = 0;
    std::array<uint32_t, 8> finder_info = {};
    uint32_t xt_size = 0;
    hfs_extent_record xt_extents = {};
    uint32_t ct_size = 0;
    hfs_extent_record ct_extents = {};
};

// Encodes into a zeroed 512-byte block.
void encode_mdb(uint8_t* block, const hfs_mdb& mdb);
hfs_mdb decode_mdb(const uint8_t* block);

// B*-tree nodes.
constexpr size_t BTREE_NODE_SIZE = 512;
constexpr size_t BTREE_MAX_RECORDS = 35;
namespace btree_node_off {
constexpr size_t forward = 0;    // 32: next node of the same level
constexpr size_t backward = 4;   // 32: previous node of the same level
constexpr size_t type = 8;       // 8: node type
constexpr size_t height = 9;     // 8: level, leaves are 1
constexpr size_t records = 10;   // 16: number of records
constexpr size_t reserved = 12;  // 16
constexpr size_t first_record = 14;
static_assert(
    misplaced_field(
        {{forward, 4}, {backward, 4}, {type, 1}, {height, 1}, {records, 2}, {reserved, 2}},
        first_record) == FIELDS_IN_PLACE);
}  // namespace btree_node_off
constexpr uint8_t BTREE_INDEX_NODE = 0x00;
constexpr uint8_t BTREE_HEADER_NODE = 0x01;
constexpr uint8_t BTREE_MAP_NODE = 0x02;
constexpr uint8_t BTREE_LEAF_NODE = 0xFF;

// Header record of node 0, offsets within the record (which is at 14).
namespace btree_header_off {
constexpr size_t depth = 0;         // 16
constexpr size_t root = 2;          // 32
constexpr size_t leaf_records = 6;  // 32
constexpr size_t first_leaf = 10;   // 32
constexpr size_t last_leaf = 14;    // 32
constexpr size_t node_size = 18;    // 16: 512
constexpr size_t max_key = 20;      // 16: maximum key length
constexpr size_t total_nodes = 22;  // 32
constexpr size_t free_nodes = 26;   // 32
constexpr size_t reserved = 30;     // 76
constexpr size_t size = 106;
static_assert(misplaced_field({{depth, 2},
                               {root, 4},
                               {leaf_records, 4},
                               {first_leaf, 4},
                               {last_leaf, 4},
                               {node_size, 2},
                               {max_key, 2},
                               {total_nodes, 4},
                               {free_nodes, 4},
                               {reserved, 76}},
                              size) == FIELDS_IN_PLACE);
}  // namespace btree_header_off
constexpr size_t BTREE_USER_RECORD = 120;  // user record, zero
constexpr size_t BTREE_USER_RECORD_SIZE = 128;
constexpr size_t BTREE_MAP_RECORD = 248;  // 256 bytes: node map of the header node
constexpr size_t BTREE_HEADER_MAP_BYTES = 256;
constexpr size_t BTREE_MAP_NODE_BYTES = 492;  // map record of a map node
constexpr size_t BTREE_MAP_NODE_FREE = 0x01FA;

struct btree_header {
    uint16_t depth = 0;
    uint32_t root = 0;
    uint32_t leaf_records = 0;
    uint32_t first_leaf = 0;
    uint32_t last_leaf = 0;
    uint16_t node_size = BTREE_NODE_SIZE;
    uint16_t max_key = 0;
    uint32_t total_nodes = 0;
    uint32_t free_nodes = 0;
};
void encode_btree_header(uint8_t* record, const btree_header& header);
btree_header decode_btree_header(const uint8_t* record);

// The header node of an empty B*-tree file of `blocks` nodes, as the
// "Desktop DB" data fork starts.
void encode_desktop_header_node(uint8_t* node, uint32_t blocks);

// Catalog keys.
namespace catalog_key_off {
constexpr size_t key_length = 0;  // 8: length of the rest of the key
constexpr size_t reserved = 1;    // 8
constexpr size_t parent = 2;      // 32: parent folder ID
constexpr size_t name = 6;        // length byte and characters
static_assert(misplaced_field({{key_length, 1}, {reserved, 1}, {parent, 4}}, name) ==
              FIELDS_IN_PLACE);
}  // namespace catalog_key_off
constexpr size_t CATALOG_INDEX_KEY_LENGTH = 37;
constexpr size_t CATALOG_MIN_KEY_LENGTH = 6;

// Extents keys: a length byte and 7 key bytes.
constexpr size_t EXTENTS_KEY_LENGTH = 7;
namespace extents_key_off {
constexpr size_t key_length = 0;   // 8: 7
constexpr size_t fork_type = 1;    // 8: 0x00 data, 0xFF resource
constexpr size_t file_id = 2;      // 32
constexpr size_t first_block = 6;  // 16: first fork allocation block covered
static_assert(misplaced_field({{key_length, 1}, {fork_type, 1}, {file_id, 4}, {first_block, 2}},
                              EXTENTS_KEY_LENGTH + 1) == FIELDS_IN_PLACE);
}  // namespace extents_key_off

struct catalog_key {
    uint32_t parent = 0;
    std::string name;  // Macintosh Roman bytes
};

// A leaf key: key length 6 + name length rounded up to odd, so the key with
// its length byte is even. Names over 31 characters are stored empty.
std::vector<uint8_t> encode_catalog_leaf_key(const catalog_key& key);
// An index key: always key length 37 with a 32-byte name field.
std::vector<uint8_t> encode_catalog_index_key(const catalog_key& key);
// Decodes a key at the start of `record` of `size` bytes; false when the
// key does not fit.
bool decode_catalog_key(const uint8_t* record, size_t size, catalog_key& key);
// Offset of the data after the key of a record (key length byte included,
// rounded up to even).
inline size_t record_data_offset(const uint8_t* record) {
    return (1 + record[0] + 1) & ~size_t{1};
}

// Catalog data records.
constexpr uint8_t CATALOG_FOLDER = 1;
constexpr uint8_t CATALOG_FILE = 2;
constexpr uint8_t CATALOG_FOLDER_THREAD = 3;
constexpr uint8_t CATALOG_FILE_THREAD = 4;

namespace folder_off {
constexpr size_t type = 0;           // 8: 1
constexpr size_t flags = 2;          // 16
constexpr size_t valence = 4;        // 16: items in the folder
constexpr size_t id = 6;             // 32: folder ID
constexpr size_t created = 10;       // 32
constexpr size_t modified = 14;      // 32
constexpr size_t backed_up = 18;     // 32
constexpr size_t window_rect = 22;   // 4 x 16: top, left, bottom, right
constexpr size_t finder_flags = 30;  // 16
constexpr size_t icon_v = 32;        // 16
constexpr size_t icon_h = 34;        // 16
constexpr size_t view = 36;          // 16
constexpr size_t scroll_v = 38;      // 16
constexpr size_t scroll_h = 40;      // 16
constexpr size_t size = 70;
static_assert(misplaced_field({{type, 1},
                               unused(1),
                               {flags, 2},
                               {valence, 2},
                               {id, 4},
                               {created, 4},
                               {modified, 4},
                               {backed_up, 4},
                               {window_rect, 8},
                               {finder_flags, 2},
                               {icon_v, 2},
                               {icon_h, 2},
                               {view, 2},
                               {scroll_v, 2},
                               {scroll_h, 2},
                               unused(28)},
                              size) == FIELDS_IN_PLACE);
}  // namespace folder_off

namespace file_off {
constexpr size_t type = 0;            // 8: 2
constexpr size_t flags = 2;           // 8: bit 0 locked
constexpr size_t file_type = 3;       // 8: 0
constexpr size_t fd_type = 4;         // 4 characters
constexpr size_t fd_creator = 8;      // 4 characters
constexpr size_t finder_flags = 12;   // 16
constexpr size_t icon_v = 14;         // 16
constexpr size_t icon_h = 16;         // 16
constexpr size_t folder = 18;         // 16
constexpr size_t id = 20;             // 32: file ID
constexpr size_t data_start = 24;     // 16
constexpr size_t data_length = 26;    // 32: logical length
constexpr size_t data_physical = 30;  // 32
constexpr size_t rsrc_start = 34;     // 16
constexpr size_t rsrc_length = 36;    // 32
constexpr size_t rsrc_physical = 40;  // 32
constexpr size_t created = 44;        // 32
constexpr size_t modified = 48;       // 32
constexpr size_t backed_up = 52;      // 32
constexpr size_t finder_xinfo = 56;   // 16 bytes
constexpr size_t clump = 72;          // 16
constexpr size_t data_extents = 74;   // 12
constexpr size_t rsrc_extents = 86;   // 12
constexpr size_t reserved = 98;       // 32
constexpr size_t size = 102;
static_assert(misplaced_field({{type, 1},
                               unused(1),
                               {flags, 1},
                               {file_type, 1},
                               {fd_type, 4},
                               {fd_creator, 4},
                               {finder_flags, 2},
                               {icon_v, 2},
                               {icon_h, 2},
                               {folder, 2},
                               {id, 4},
                               {data_start, 2},
                               {data_length, 4},
                               {data_physical, 4},
                               {rsrc_start, 2},
                               {rsrc_length, 4},
                               {rsrc_physical, 4},
                               {created, 4},
                               {modified, 4},
                               {backed_up, 4},
                               {finder_xinfo, 16},
                               {clump, 2},
                               {data_extents, HFS_EXTENT_RECORD_SIZE},
                               {rsrc_extents, HFS_EXTENT_RECORD_SIZE},
                               {reserved, 4}},
                              size) == FIELDS_IN_PLACE);
}  // namespace file_off

namespace thread_off {
constexpr size_t type = 0;     // 8: 3 folder thread
constexpr size_t parent = 10;  // 32: parent ID
constexpr size_t name = 14;    // length byte and characters, 32 bytes
constexpr size_t size = 46;
static_assert(misplaced_field({{type, 1}, unused(9), {parent, 4}, {name, 32}}, size) ==
              FIELDS_IN_PLACE);
}  // namespace thread_off

constexpr uint16_t FILE_FLAG_LOCKED = 0x01;

struct catalog_folder {
    uint16_t flags = 0;
    uint16_t valence = 0;
    uint32_t id = 0;
    uint32_t created = 0, modified = 0, backed_up = 0;
    std::array<int16_t, 4> window_rect = {};
    uint16_t finder_flags = 0;
    int16_t icon_v = 0, icon_h = 0;
    int16_t view = 0;
    int16_t scroll_v = 0, scroll_h = 0;
};

struct catalog_file {
    uint8_t flags = 0;
    std::array<char, 4> type = {};
    std::array<char, 4> creator = {};
    uint16_t finder_flags = 0;
    int16_t icon_v = 0, icon_h = 0;
    uint32_t id = 0;
    uint32_t data_length = 0, data_physical = 0;
    uint32_t rsrc_length = 0, rsrc_physical = 0;
    uint32_t created = 0, modified = 0, backed_up = 0;
    uint16_t clump = 0;
    hfs_extent_record data_extents = {};
    hfs_extent_record rsrc_extents = {};
};

struct catalog_thread {
    uint32_t parent = 0;
    std::string name;
};

void encode_folder_record(uint8_t* p, const catalog_folder& folder);
void encode_file_record(uint8_t* p, const catalog_file& file);
void encode_thread_record(uint8_t* p, const catalog_thread& thread);
// Decoders check the record type and that `size` bytes hold the record.
bool decode_folder_record(const uint8_t* p, size_t size, catalog_folder& folder);
bool decode_file_record(const uint8_t* p, size_t size, catalog_file& file);
bool decode_thread_record(const uint8_t* p, size_t size, catalog_thread& thread);

// Macintosh dates: seconds since 1904-01-01 in local time.
constexpr uint32_t MAC_EPOCH_OFFSET = 2082844800u;
// Seconds east of UTC now, daylight saving included (0 if it cannot be told).
long local_utc_offset(time_t now);
uint32_t mac_date(time_t unix_time, long utc_offset);
time_t unix_date(uint32_t mac, long utc_offset);

}  // namespace dp
