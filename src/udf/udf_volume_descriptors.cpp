/*
 * Builds the UDF volume descriptors as whole sectors in memory, taking names and date from the
 * volume information and positions from the layout. Each builder clears its sector, fills the body
 * and calls udf_tag last, because the tag's CRC covers the finished body. The two sequence
 * functions string the builders together at consecutive sectors, while anchors are built singly.
 * The descriptors refer to one another through layout fields, so those fields must be final before
 * anything here runs.
 */
#include "udf/udf_volume_descriptors.hpp"

#include <cstring>

#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "udf/udf_fields.hpp"
#include "udf/udf_tag.hpp"

namespace dp {

namespace {

constexpr unsigned INTERCHANGE_LEVEL = 2;
constexpr unsigned CS0_LIST = 1;  // character set list: CS0 only
// Extents give the full reserved length, including the zero sectors that follow the terminator.
constexpr uint32_t SEQUENCE_BYTES = UDF_SEQUENCE_SECTORS * SECTOR_SIZE;
constexpr uint32_t INTEGRITY_BYTES = UDF_INTEGRITY_SECTORS * SECTOR_SIZE;
// The file set descriptor and its terminator.
constexpr uint32_t FILE_SET_BYTES = 2 * SECTOR_SIZE;

// Fields that a builder does not set therefore read as zero, whatever the buffer held before.
void clear(uint8_t* sector) {
    memset(sector, 0, SECTOR_SIZE);
}

// Sequence numbers of the descriptors within a sequence.
enum sequence_number : unsigned {
    // These numbers must match the positions in SEQUENCE. The terminating descriptor has none, as
    // it consists of a tag alone.
    PRIMARY_SEQ = 0,
    IMPLEMENTATION_USE_SEQ = 1,
    PARTITION_SEQ = 2,
    LOGICAL_VOLUME_SEQ = 3,
    UNALLOCATED_SEQ = 4,
};

// The builders of a sequence's descriptors, in order, each at the next
// sector.
using sequence_builder = void (*)(uint8_t*, uint32_t, const udf_volume_info&, const udf_layout&);
// Position decides the sector: entry 0 goes to the first one, entry 5 to the sixth. The terminator
// must stay last, and the table must not outgrow UDF_SEQUENCE_SECTORS, which sizes the buffer.
const sequence_builder SEQUENCE[] = {
    [](uint8_t* s, uint32_t at, const udf_volume_info& i, const udf_layout&) {
        build_udf_primary(s, at, i);
    },
    [](uint8_t* s, uint32_t at, const udf_volume_info& i, const udf_layout&) {
        build_udf_implementation_use(s, at, i);
    },
    [](uint8_t* s, uint32_t at, const udf_volume_info&, const udf_layout& l) {
        build_udf_partition(s, at, l);
    },
    build_udf_logical_volume,
    [](uint8_t* s, uint32_t at, const udf_volume_info&, const udf_layout&) {
        build_udf_unallocated_space(s, at);
    },
    [](uint8_t* s, uint32_t at, const udf_volume_info&, const udf_layout&) {
        build_udf_terminating(s, at);
    },
};

}  // namespace

// The location is used only for the tag, so the same body serves in the main and the reserve
// sequence.
void build_udf_primary(uint8_t* sector, uint32_t location, const udf_volume_info& info) {
    clear(sector);
    set_le32(sector + udf_pvd::sequence_number, PRIMARY_SEQ);
    set_le32(sector + udf_pvd::descriptor_number, 0);
    udf_put_dstring(sector + udf_pvd::volume_id, udf_pvd::volume_id_length, info.volume_name);
    // Volume 1 of a set of 1.
    set_le16(sector + udf_pvd::volume_seqno, 1);
    set_le16(sector + udf_pvd::max_volume_seqno, 1);
    set_le16(sector + udf_pvd::interchange_level, INTERCHANGE_LEVEL);
    set_le16(sector + udf_pvd::max_interchange_level, INTERCHANGE_LEVEL);
    set_le32(sector + udf_pvd::charset_list, CS0_LIST);
    set_le32(sector + udf_pvd::max_charset_list, CS0_LIST);
    udf_put_dstring(sector + udf_pvd::volume_set_id, udf_pvd::volume_set_id_length,
                    info.volume_set);
    udf_put_charspec(sector + udf_pvd::descriptor_charset);
    udf_put_charspec(sector + udf_pvd::explanatory_charset);
    udf_put_timestamp(sector + udf_pvd::recording_time, info.creation_date);
    udf_put_implementation_id(sector + udf_pvd::implementation_id);
    udf_tag(sector, UDF_TAG_PRIMARY, location, udf_pvd::length);
}

void build_udf_implementation_use(uint8_t* sector, uint32_t location, const udf_volume_info& info) {
    clear(sector);
    set_le32(sector + udf_iuvd::sequence_number, IMPLEMENTATION_USE_SEQ);
    udf_put_regid(sector + udf_iuvd::implementation_id, UDF_LV_INFO_ID);
    // The suffix of this identifier carries the UDF revision.
    set_le16(sector + udf_iuvd::implementation_id + udf_regid::suffix, UDF_REVISION);
    udf_put_charspec(sector + udf_iuvd::lvi_charset);
    // The same name goes into the logical volume descriptor, so the two agree on which volume is
    // described.
    udf_put_dstring(sector + udf_iuvd::logical_volume_id, udf_iuvd::logical_volume_id_length,
                    info.volume_name);
    udf_put_implementation_id(sector + udf_iuvd::lv_implementation_id);
    udf_tag(sector, UDF_TAG_IMPLEMENTATION_USE, location, udf_iuvd::length);
}

void build_udf_partition(uint8_t* sector, uint32_t location, const udf_layout& layout) {
    clear(sector);
    set_le32(sector + udf_pd::sequence_number, PARTITION_SEQ);
    set_le16(sector + udf_pd::flags, udf_pd::allocated);
    // The partition map in the logical volume descriptor refers to the partition by this number,
    // so both must stay 0.
    set_le16(sector + udf_pd::number, 0);
    udf_put_regid(sector + udf_pd::contents, UDF_NSR02_ID, udf_pd::contents_flags);
    set_le32(sector + udf_pd::access_type, udf_pd::read_only);
    // The start is an absolute sector, and blocks inside the partition count from it. The end
    // sector is not included: a start of 257 and an end of 1257 give 1000 blocks.
    set_le32(sector + udf_pd::start, layout.udf_partition_start);
    set_le32(sector + udf_pd::blocks, layout.partition_length());
    udf_put_implementation_id(sector + udf_pd::implementation_id);
    udf_tag(sector, UDF_TAG_PARTITION, location, udf_pd::length);
}

void build_udf_logical_volume(uint8_t* sector, uint32_t location, const udf_volume_info& info,
                              const udf_layout& layout) {
    clear(sector);
    set_le32(sector + udf_lvd::sequence_number, LOGICAL_VOLUME_SEQ);
    udf_put_charspec(sector + udf_lvd::descriptor_charset);
    udf_put_dstring(sector + udf_lvd::logical_volume_id, udf_lvd::logical_volume_id_length,
                    info.volume_name);
    // One UDF block per image sector, so UDF block numbers and sector
    // numbers count the same units.
    set_le32(sector + udf_lvd::block_size, SECTOR_SIZE);
    udf_put_domain_id(sector + udf_lvd::domain_id);
    // The file set descriptor lies at the partition's first block, hence the zeros. The length
    // takes in its terminator as well: two sectors of 2048 bytes, 4096 in all.
    udf_put_long_ad(sector + udf_lvd::contents_use, FILE_SET_BYTES, 0, 0);
    // With a single type 1 map, the whole table is as long as that one map.
    set_le32(sector + udf_lvd::map_table_length, udf_lvd::type1_map_length);
    set_le32(sector + udf_lvd::partition_maps, 1);
    udf_put_implementation_id(sector + udf_lvd::implementation_id);
    // An absolute sector, unlike the file set address above, which is relative to the partition.
    udf_put_extent(sector + udf_lvd::integrity_extent, INTEGRITY_BYTES, layout.udf_integrity_start);
    set_u8(sector + udf_lvd::map_type, 1);
    set_u8(sector + udf_lvd::map_length, udf_lvd::type1_map_length);
    set_le16(sector + udf_lvd::map_volume_seqno, 1);
    set_le16(sector + udf_lvd::map_partition, 0);
    udf_tag(sector, UDF_TAG_LOGICAL_VOLUME, location, udf_lvd::length);
}

void build_udf_unallocated_space(uint8_t* sector, uint32_t location) {
    clear(sector);
    set_le32(sector + udf_usd::sequence_number, UNALLOCATED_SEQ);
    // A count of zero means that no unallocated extents follow.
    set_le32(sector + udf_usd::descriptors, 0);
    udf_tag(sector, UDF_TAG_UNALLOCATED_SPACE, location, udf_usd::length);
}

void build_udf_terminating(uint8_t* sector, uint32_t location) {
    clear(sector);
    udf_tag(sector, UDF_TAG_TERMINATING, location, udf_td::length);
}

void build_udf_integrity(uint8_t* sector, uint32_t location, const udf_volume_info& info,
                         const udf_layout& layout) {
    clear(sector);
    udf_put_timestamp(sector + udf_lvid::recording_time, info.creation_date);
    // Marks the volume as closed, that is, left in a consistent state.
    set_le32(sector + udf_lvid::integrity_type, udf_lvid::close);
    // An empty extent: the integrity sequence does not continue elsewhere.
    udf_put_extent(sector + udf_lvid::next_extent, 0, 0);
    // One past the sector of the last file entry, so 499 gives 500. The value is widened before
    // the addition, which keeps it from wrapping at 32 bits.
    set_le64(sector + udf_lvid::unique_id, uint64_t{layout.udf_last_file_entry} + 1);
    set_le32(sector + udf_lvid::partitions, 1);
    set_le32(sector + udf_lvid::implementation_use_length, udf_lvid::implementation_use_bytes);
    // The free space and size tables hold one number per partition. With one partition each is a
    // single field, and the implementation use area follows them.
    set_le32(sector + udf_lvid::free_space, 0);
    // Must equal the block count in the partition descriptor; both come from partition_length().
    set_le32(sector + udf_lvid::size_table, layout.partition_length());
    udf_put_implementation_id(sector + udf_lvid::implementation_id);
    set_le32(sector + udf_lvid::files, layout.udf_file_count);
    set_le32(sector + udf_lvid::directories, layout.udf_dir_count);
    set_le16(sector + udf_lvid::min_read_revision, UDF_REVISION);
    set_le16(sector + udf_lvid::min_write_revision, UDF_REVISION);
    set_le16(sector + udf_lvid::max_write_revision, UDF_REVISION);
    udf_tag(sector, UDF_TAG_INTEGRITY, location, udf_lvid::length);
}

// The location must be the sector this copy is written to. In a run of anchors the tags therefore
// differ, while the two extents are the same in each.
void build_udf_anchor(uint8_t* sector, uint32_t location, const udf_layout& layout) {
    clear(sector);
    udf_put_extent(sector + udf_avdp::main_sequence, SEQUENCE_BYTES, layout.udf_main_seq_start);
    udf_put_extent(sector + udf_avdp::reserve_sequence, SEQUENCE_BYTES,
                   layout.udf_reserve_seq_start);
    udf_tag(sector, UDF_TAG_ANCHOR, location, udf_avdp::length);
}

// With a first sector of 32, the primary descriptor is tagged 32 and the terminator 37, at byte 5
// * 2048 = 10240 of the buffer. Sectors after the terminator keep the zeros they were created
// with.
std::vector<uint8_t> build_udf_volume_sequence(uint32_t first, const udf_volume_info& info,
                                               const udf_layout& layout) {
    std::vector<uint8_t> sectors(UDF_SEQUENCE_SECTORS * SECTOR_SIZE, 0);
    uint32_t at = first;
    for (sequence_builder build : SEQUENCE) {
        build(&sectors[(at - first) * SECTOR_SIZE], at, info, layout);
        ++at;
    }
    return sectors;
}

// One integrity descriptor and its terminator, tagged first and first + 1, so
// UDF_INTEGRITY_SECTORS must be at least 2.
std::vector<uint8_t> build_udf_integrity_sequence(uint32_t first, const udf_volume_info& info,
                                                  const udf_layout& layout) {
    std::vector<uint8_t> sectors(UDF_INTEGRITY_SECTORS * SECTOR_SIZE, 0);
    build_udf_integrity(sectors.data(), first, info, layout);
    build_udf_terminating(sectors.data() + SECTOR_SIZE, first + 1);
    return sectors;
}

}  // namespace dp
