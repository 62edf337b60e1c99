// The UDF file structures inside the partition (ECMA-167 part 4 with the
// OSTA UDF 1.02 conventions): the file set descriptor, file entries with
// short allocation descriptors, and file identifier descriptors. Locations
// are logical blocks relative to the partition start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "support/field_layout.hpp"
#include "support/sectors.hpp"
#include "udf/udf_fields.hpp"
#include "udf/udf_layout.hpp"
#include "udf/udf_tag.hpp"

namespace dp {

// File set descriptor (ECMA-167 4/14.1).
namespace udf_fsd {
constexpr size_t recording_time = 16;         // timestamp
constexpr size_t interchange_level = 28;      // 16 bits
constexpr size_t max_interchange_level = 30;  // 16 bits
constexpr size_t charset_list = 32;           // 32 bits
constexpr size_t max_charset_list = 36;       // 32 bits
constexpr size_t file_set_number = 40;        // 32 bits
constexpr size_t descriptor_number = 44;      // 32 bits
constexpr size_t lvi_charset = 48;            // charspec
constexpr size_t logical_volume_id = 112;     // dstring, 128
constexpr size_t file_set_charset = 240;      // charspec
constexpr size_t file_set_id = 304;           // dstring, 32
constexpr size_t copyright_file_id = 336;     // dstring, 32
constexpr size_t abstract_file_id = 368;      // dstring, 32
constexpr size_t root_icb = 400;              // long_ad
constexpr size_t domain_id = 416;             // regid
constexpr size_t length = 512;
constexpr size_t logical_volume_id_length = 128;
constexpr size_t file_set_id_length = 32;
constexpr unsigned interchange_level_value = 3;
static_assert(misplaced_field({unused(udf_tag_field::length),
                               {recording_time, UDF_TIMESTAMP_LENGTH},
                               {interchange_level, 2},
                               {max_interchange_level, 2},
                               {charset_list, 4},
                               {max_charset_list, 4},
                               {file_set_number, 4},
                               {descriptor_number, 4},
                               {lvi_charset, UDF_CHARSPEC_LENGTH},
                               {logical_volume_id, logical_volume_id_length},
                               {file_set_charset, UDF_CHARSPEC_LENGTH},
                               {file_set_id, file_set_id_length},
                               {copyright_file_id, 32},
                               {abstract_file_id, 32},
                               {root_icb, 16},
                               {domain_id, UDF_REGID_LENGTH},
                               unused(64)},
                              length) == FIELDS_IN_PLACE);
}  // namespace udf_fsd

// File entry (ECMA-167 4/14.9) with its ICB tag (4/14.6).
namespace udf_fe {
constexpr size_t icb_prior_entries = 16;      // 32 bits
constexpr size_t icb_strategy = 20;           // 16 bits
constexpr size_t icb_strategy_param = 22;     // 16 bits
constexpr size_t icb_max_entries = 24;        // 16 bits
constexpr size_t icb_file_type = 27;          // 8 bits
constexpr size_t icb_parent = 28;             // lb_addr, 6 bytes
constexpr size_t icb_flags = 34;              // 16 bits
constexpr size_t uid = 36;                    // 32 bits
constexpr size_t gid = 40;                    // 32 bits
constexpr size_t permissions = 44;            // 32 bits
constexpr size_t link_count = 48;             // 16 bits
constexpr size_t record_format = 50;          // 8 bits
constexpr size_t record_attributes = 51;      // 8 bits
constexpr size_t record_length = 52;          // 32 bits
constexpr size_t information_length = 56;     // 64 bits
constexpr size_t blocks_recorded = 64;        // 64 bits
constexpr size_t access_time = 72;            // timestamp
constexpr size_t modification_time = 84;      // timestamp
constexpr size_t attribute_time = 96;         // timestamp
constexpr size_t checkpoint = 108;            // 32 bits
constexpr size_t extended_attr_icb = 112;     // long_ad
constexpr size_t implementation_id = 128;     // regid
constexpr size_t unique_id = 160;             // 64 bits
constexpr size_t extended_attr_length = 168;  // 32 bits
constexpr size_t allocation_length = 172;     // 32 bits
constexpr size_t allocation = 176;            // short_ad each
constexpr unsigned strategy_4 = 4;
constexpr unsigned type_directory = 4;
constexpr unsigned type_file = 5;
// Short allocation descriptors, non-relocatable, archive, contiguous.
constexpr unsigned flags_value = 0x0230;
constexpr uint32_t no_id = 0xffffffff;
// Read and execute for owner, group and others; read alone for files.
constexpr uint32_t directory_permissions = 0x14a5;
constexpr uint32_t file_permissions = 0x1084;
static_assert(misplaced_field({unused(udf_tag_field::length),
                               {icb_prior_entries, 4},
                               {icb_strategy, 2},
                               {icb_strategy_param, 2},
                               {icb_max_entries, 2},
                               unused(1),
                               {icb_file_type, 1},
                               {icb_parent, 6},
                               {icb_flags, 2},
                               {uid, 4},
                               {gid, 4},
                               {permissions, 4},
                               {link_count, 2},
                               {record_format, 1},
                               {record_attributes, 1},
                               {record_length, 4},
                               {information_length, 8},
                               {blocks_recorded, 8},
                               {access_time, UDF_TIMESTAMP_LENGTH},
                               {modification_time, UDF_TIMESTAMP_LENGTH},
                               {attribute_time, UDF_TIMESTAMP_LENGTH},
                               {checkpoint, 4},
                               {extended_attr_icb, 16},
                               {implementation_id, UDF_REGID_LENGTH},
                               {unique_id, 8},
                               {extended_attr_length, 4},
                               {allocation_length, 4}},
                              allocation) == FIELDS_IN_PLACE);
}  // namespace udf_fe

// File identifier descriptor (ECMA-167 4/14.4).
namespace udf_fid {
constexpr size_t version = 16;                    // 16 bits
constexpr size_t characteristics = 18;            // 8 bits
constexpr size_t identifier_length = 19;          // 8 bits
constexpr size_t icb = 20;                        // long_ad
constexpr size_t icb_unique_id = 32;              // 32 bits, in the long_ad's implementation use
constexpr size_t implementation_use_length = 36;  // 16 bits
constexpr size_t identifier = 38;                 // compressed name
constexpr uint8_t directory = 0x02;
constexpr uint8_t parent = 0x08;
// The parent entry's descriptor, without a name.
constexpr size_t parent_length = 40;
static_assert(misplaced_field({unused(udf_tag_field::length),
                               {version, 2},
                               {characteristics, 1},
                               {identifier_length, 1},
                               {icb, 12},
                               {icb_unique_id, 4},
                               {implementation_use_length, 2}},
                              identifier) == FIELDS_IN_PLACE);
}  // namespace udf_fid

// Longest extent of one short allocation descriptor: 1 GiB less one block.
constexpr uint64_t UDF_MAX_EXTENT = 0x3ffff800;
// The largest file one file entry describes: its sector holds the entry's
// fixed part and up to 234 short allocation descriptors of UDF_MAX_EXTENT.
constexpr uint64_t UDF_MAX_FILE_ADS = (SECTOR_SIZE - udf_fe::allocation) / UDF_SHORT_AD_LENGTH;
constexpr uint64_t UDF_MAX_FILE_BYTES = UDF_MAX_FILE_ADS * UDF_MAX_EXTENT;
// The room of a file identifier as this program fills it: the identifier
// length is one byte (ECMA-167 4/14.4.4), so at most 255 bytes.
constexpr size_t UDF_FILE_IDENT_ROOM = 255;

struct udf_file_entry_fields {
    uint32_t location = 0;          // the entry's own logical block
    uint32_t first_block = 0;       // first logical block of the data
    uint64_t data_length = 0;       // bytes
    const uint8_t* date = nullptr;  // 7-byte ISO9660 date
    bool directory = false;
    uint16_t link_count = 1;
    uint64_t unique_id = 0;
};

// The file set descriptor at block 0 with its root directory ICB.
void build_udf_file_set(uint8_t* sector, const udf_volume_info& info, uint32_t root_block);

// Fills a zeroed sector with a file entry; returns its descriptor length
// (176 bytes and 8 per allocation descriptor).
size_t build_udf_file_entry(uint8_t* sector, const udf_file_entry_fields& fields);

// Length of a file identifier descriptor with an identifier of n bytes.
size_t udf_file_ident_length(size_t identifier_length);

// Writes a file identifier descriptor at `out` (zeroed, room for it) that
// starts in logical block `location`; `identifier` is the compressed name,
// empty for the parent entry. Returns its length.
size_t build_udf_file_ident(uint8_t* out, uint32_t location, std::span<const uint8_t> identifier,
                            bool directory, uint32_t target_block, uint32_t unique_id);

}  // namespace dp
