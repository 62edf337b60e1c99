// The UDF volume structures (ECMA-167 part 3 with the OSTA UDF 1.02
// conventions): the volume descriptor sequence, the logical volume integrity
// descriptor and the anchor volume descriptor pointer. Each is built in a
// zeroed 2048-byte sector whose tag carries the descriptor's own sector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/field_layout.hpp"
#include "udf/udf_fields.hpp"
#include "udf/udf_layout.hpp"
#include "udf/udf_tag.hpp"

namespace dp {

// Primary volume descriptor (ECMA-167 3/10.1).
namespace udf_pvd {
constexpr size_t sequence_number = 16;        // 32 bits
constexpr size_t descriptor_number = 20;      // 32 bits
constexpr size_t volume_id = 24;              // dstring, 32
constexpr size_t volume_seqno = 56;           // 16 bits
constexpr size_t max_volume_seqno = 58;       // 16 bits
constexpr size_t interchange_level = 60;      // 16 bits
constexpr size_t max_interchange_level = 62;  // 16 bits
constexpr size_t charset_list = 64;           // 32 bits
constexpr size_t max_charset_list = 68;       // 32 bits
constexpr size_t volume_set_id = 72;          // dstring, 128
constexpr size_t descriptor_charset = 200;    // charspec
constexpr size_t explanatory_charset = 264;   // charspec
constexpr size_t recording_time = 376;        // timestamp
constexpr size_t implementation_id = 388;     // regid
constexpr size_t length = 512;
constexpr size_t volume_id_length = 32;
constexpr size_t volume_set_id_length = 128;
static_assert(misplaced_field({unused(udf_tag_field::length),
                               {sequence_number, 4},
                               {descriptor_number, 4},
                               {volume_id, volume_id_length},
                               {volume_seqno, 2},
                               {max_volume_seqno, 2},
                               {interchange_level, 2},
                               {max_interchange_level, 2},
                               {charset_list, 4},
                               {max_charset_list, 4},
                               {volume_set_id, volume_set_id_length},
                               {descriptor_charset, UDF_CHARSPEC_LENGTH},
                               {explanatory_charset, UDF_CHARSPEC_LENGTH},
                               unused(48),
                               {recording_time, UDF_TIMESTAMP_LENGTH},
                               {implementation_id, UDF_REGID_LENGTH},
                               unused(92)},
                              length) == FIELDS_IN_PLACE);
}  // namespace udf_pvd

// Implementation use volume descriptor with the UDF LV information
// (ECMA-167 3/10.4, OSTA UDF 2.2.7).
namespace udf_iuvd {
constexpr size_t sequence_number = 16;        // 32 bits
constexpr size_t implementation_id = 20;      // regid "*UDF LV Info"
constexpr size_t lvi_charset = 52;            // charspec
constexpr size_t logical_volume_id = 116;     // dstring, 128
constexpr size_t lv_info1 = 244;              // dstring, 36
constexpr size_t lv_info2 = 280;              // dstring, 36
constexpr size_t lv_info3 = 316;              // dstring, 36
constexpr size_t lv_implementation_id = 352;  // regid
constexpr size_t length = 512;
constexpr size_t logical_volume_id_length = 128;
static_assert(misplaced_field({unused(udf_tag_field::length),
                               {sequence_number, 4},
                               {implementation_id, UDF_REGID_LENGTH},
                               {lvi_charset, UDF_CHARSPEC_LENGTH},
                               {logical_volume_id, logical_volume_id_length},
                               {lv_info1, 36},
                               {lv_info2, 36},
                               {lv_info3, 36},
                               {lv_implementation_id, UDF_REGID_LENGTH},
                               unused(128)},
                              length) == FIELDS_IN_PLACE);
}  // namespace udf_iuvd

// Partition descriptor (ECMA-167 3/10.5).
namespace udf_pd {
constexpr size_t sequence_number = 16;     // 32 bits
constexpr size_t flags = 20;               // 16 bits
constexpr size_t number = 22;              // 16 bits
constexpr size_t contents = 24;            // regid "+NSR02"
constexpr size_t access_type = 184;        // 32 bits
constexpr size_t start = 188;              // 32 bits, absolute sector
constexpr size_t blocks = 192;             // 32 bits
constexpr size_t implementation_id = 196;  // regid
constexpr size_t length = 512;
constexpr uint8_t contents_flags = 2;
constexpr unsigned allocated = 1;
constexpr unsigned read_only = 1;
static_assert(misplaced_field({unused(udf_tag_field::length),
                               {sequence_number, 4},
                               {flags, 2},
                               {number, 2},
                               {contents, UDF_REGID_LENGTH},
                               unused(128),
                               {access_type, 4},
                               {start, 4},
                               {blocks, 4},
                               {implementation_id, UDF_REGID_LENGTH},
                               unused(284)},
                              length) == FIELDS_IN_PLACE);
}  // namespace udf_pd

// Logical volume descriptor (ECMA-167 3/10.6) with one type 1 partition map.
namespace udf_lvd {
constexpr size_t sequence_number = 16;     // 32 bits
constexpr size_t descriptor_charset = 20;  // charspec
constexpr size_t logical_volume_id = 84;   // dstring, 128
constexpr size_t block_size = 212;         // 32 bits
constexpr size_t domain_id = 216;          // regid
constexpr size_t contents_use = 248;       // long_ad of the file set descriptor
constexpr size_t map_table_length = 264;   // 32 bits
constexpr size_t partition_maps = 268;     // 32 bits
constexpr size_t implementation_id = 272;  // regid
constexpr size_t integrity_extent = 432;   // extent_ad
constexpr size_t map_type = 440;           // 8 bits
constexpr size_t map_length = 441;         // 8 bits
constexpr size_t map_volume_seqno = 442;   // 16 bits
constexpr size_t map_partition = 444;      // 16 bits
constexpr size_t length = 446;
constexpr size_t logical_volume_id_length = 128;
constexpr unsigned type1_map_length = 6;
static_assert(misplaced_field({unused(udf_tag_field::length),
                               {sequence_number, 4},
                               {descriptor_charset, UDF_CHARSPEC_LENGTH},
                               {logical_volume_id, logical_volume_id_length},
                               {block_size, 4},
                               {domain_id, UDF_REGID_LENGTH},
                               {contents_use, 16},
                               {map_table_length, 4},
                               {partition_maps, 4},
                               {implementation_id, UDF_REGID_LENGTH},
                               unused(128),
                               {integrity_extent, 8},
                               {map_type, 1},
                               {map_length, 1},
                               {map_volume_seqno, 2},
                               {map_partition, 2}},
                              length) == FIELDS_IN_PLACE);
}  // namespace udf_lvd

// Unallocated space descriptor (ECMA-167 3/10.8), without extents.
namespace udf_usd {
constexpr size_t sequence_number = 16;  // 32 bits
constexpr size_t descriptors = 20;      // 32 bits
constexpr size_t length = 24;
static_assert(
    misplaced_field({unused(udf_tag_field::length), {sequence_number, 4}, {descriptors, 4}},
                    length) == FIELDS_IN_PLACE);
}  // namespace udf_usd

// Terminating descriptor (ECMA-167 3/10.9): a tag and zeros.
namespace udf_td {
constexpr size_t length = 512;
}  // namespace udf_td

// Logical volume integrity descriptor (ECMA-167 3/10.10, OSTA UDF 2.2.6)
// for one partition.
namespace udf_lvid {
constexpr size_t recording_time = 16;             // timestamp
constexpr size_t integrity_type = 28;             // 32 bits
constexpr size_t next_extent = 32;                // extent_ad
constexpr size_t unique_id = 40;                  // 64 bits, the logical volume header
constexpr size_t partitions = 72;                 // 32 bits
constexpr size_t implementation_use_length = 76;  // 32 bits
constexpr size_t free_space = 80;                 // 32 bits per partition
constexpr size_t size_table = 84;                 // 32 bits per partition
constexpr size_t implementation_id = 88;          // regid
constexpr size_t files = 120;                     // 32 bits
constexpr size_t directories = 124;               // 32 bits
constexpr size_t min_read_revision = 128;         // 16 bits
constexpr size_t min_write_revision = 130;        // 16 bits
constexpr size_t max_write_revision = 132;        // 16 bits
constexpr size_t length = 134;
constexpr unsigned close = 1;
constexpr unsigned implementation_use_bytes = 46;
static_assert(misplaced_field({unused(udf_tag_field::length),
                               {recording_time, UDF_TIMESTAMP_LENGTH},
                               {integrity_type, 4},
                               {next_extent, 8},
                               {unique_id, 8},
                               unused(24),
                               {partitions, 4},
                               {implementation_use_length, 4},
                               {free_space, 4},
                               {size_table, 4},
                               {implementation_id, UDF_REGID_LENGTH},
                               {files, 4},
                               {directories, 4},
                               {min_read_revision, 2},
                               {min_write_revision, 2},
                               {max_write_revision, 2}},
                              length) == FIELDS_IN_PLACE);
}  // namespace udf_lvid

// Anchor volume descriptor pointer (ECMA-167 3/10.2).
namespace udf_avdp {
constexpr size_t main_sequence = 16;     // extent_ad
constexpr size_t reserve_sequence = 24;  // extent_ad
constexpr size_t length = 512;
static_assert(misplaced_field({unused(udf_tag_field::length),
                               {main_sequence, 8},
                               {reserve_sequence, 8},
                               unused(480)},
                              length) == FIELDS_IN_PLACE);
}  // namespace udf_avdp

// Sectors of one volume descriptor sequence, and of the integrity sequence.
constexpr uint32_t UDF_SEQUENCE_SECTORS = 16;
constexpr uint32_t UDF_INTEGRITY_SECTORS = 2;

void build_udf_primary(uint8_t* sector, uint32_t location, const udf_volume_info& info);
void build_udf_implementation_use(uint8_t* sector, uint32_t location, const udf_volume_info& info);
void build_udf_partition(uint8_t* sector, uint32_t location, const udf_layout& layout);
void build_udf_logical_volume(uint8_t* sector, uint32_t location, const udf_volume_info& info,
                              const udf_layout& layout);
void build_udf_unallocated_space(uint8_t* sector, uint32_t location);
void build_udf_terminating(uint8_t* sector, uint32_t location);
void build_udf_integrity(uint8_t* sector, uint32_t location, const udf_volume_info& info,
                         const udf_layout& layout);
void build_udf_anchor(uint8_t* sector, uint32_t location, const udf_layout& layout);

// The 16 sectors of a volume descriptor sequence starting at `first`: the
// primary, implementation use, partition, logical volume, unallocated
// space and terminating descriptors, then ten zero sectors.
std::vector<uint8_t> build_udf_volume_sequence(uint32_t first, const udf_volume_info& info,
                                               const udf_layout& layout);

// The two sectors of the integrity sequence starting at `first`.
std::vector<uint8_t> build_udf_integrity_sequence(uint32_t first, const udf_volume_info& info,
                                                  const udf_layout& layout);

}  // namespace dp
