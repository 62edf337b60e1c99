// Every named field offset against the layout published in ECMA-167 and
// OSTA UDF 1.02.
#include <gtest/gtest.h>

#include "udf/udf_fields.hpp"
#include "udf/udf_file_structures.hpp"
#include "udf/udf_tag.hpp"
#include "udf/udf_volume_descriptors.hpp"

namespace {

// One check: the offset the program uses beside the same offset typed in by hand. Taking the
// second number from the headers as well would compare a constant with itself.
struct offset_row {
    // Printed when the row fails, as two bare numbers would not tell which field moved.
    const char* field;
    // Taken from the constants that the headers under test declare.
    size_t actual;
    // A literal, counted in bytes from the start of the structure that the label names.
    size_t published;
};

// Offsets count from the start of the descriptor and include its 16-byte tag, so body fields start
// at 16 or later; the regid suffix is the exception and counts from the start of the identifier.
// Neighbouring rows can be checked by field width: the 32-byte PVD volume identifier at 24 ends at
// 56, where the sequence number starts. The LVID rows from the size table on hold for one
// partition only, since both tables take 4 bytes per partition: 80 + 4 = 84 and 84 + 4 = 88. A
// constant without a row here is not checked.
const offset_row OFFSETS[] = {
    {"tag identifier", dp::udf_tag_field::identifier, 0},
    {"tag version", dp::udf_tag_field::version, 2},
    {"tag checksum", dp::udf_tag_field::checksum, 4},
    {"tag serial", dp::udf_tag_field::serial, 6},
    {"tag CRC", dp::udf_tag_field::crc, 8},
    {"tag CRC length", dp::udf_tag_field::crc_length, 10},
    {"tag location", dp::udf_tag_field::location, 12},
    {"regid suffix", dp::udf_regid::suffix, 24},
    {"PVD volume identifier", dp::udf_pvd::volume_id, 24},
    {"PVD volume sequence number", dp::udf_pvd::volume_seqno, 56},
    {"PVD interchange level", dp::udf_pvd::interchange_level, 60},
    {"PVD character set list", dp::udf_pvd::charset_list, 64},
    {"PVD volume set identifier", dp::udf_pvd::volume_set_id, 72},
    {"PVD descriptor character set", dp::udf_pvd::descriptor_charset, 200},
    {"PVD explanatory character set", dp::udf_pvd::explanatory_charset, 264},
    {"PVD recording time", dp::udf_pvd::recording_time, 376},
    {"PVD implementation identifier", dp::udf_pvd::implementation_id, 388},
    {"IUVD implementation identifier", dp::udf_iuvd::implementation_id, 20},
    {"IUVD LVI character set", dp::udf_iuvd::lvi_charset, 52},
    {"IUVD logical volume identifier", dp::udf_iuvd::logical_volume_id, 116},
    {"IUVD LV info 1", dp::udf_iuvd::lv_info1, 244},
    {"IUVD implementation identifier (LV info)", dp::udf_iuvd::lv_implementation_id, 352},
    {"PD partition flags", dp::udf_pd::flags, 20},
    {"PD partition contents", dp::udf_pd::contents, 24},
    {"PD access type", dp::udf_pd::access_type, 184},
    {"PD starting location", dp::udf_pd::start, 188},
    {"PD length", dp::udf_pd::blocks, 192},
    {"PD implementation identifier", dp::udf_pd::implementation_id, 196},
    {"LVD descriptor character set", dp::udf_lvd::descriptor_charset, 20},
    {"LVD logical volume identifier", dp::udf_lvd::logical_volume_id, 84},
    {"LVD logical block size", dp::udf_lvd::block_size, 212},
    {"LVD domain identifier", dp::udf_lvd::domain_id, 216},
    {"LVD contents use", dp::udf_lvd::contents_use, 248},
    {"LVD map table length", dp::udf_lvd::map_table_length, 264},
    {"LVD number of partition maps", dp::udf_lvd::partition_maps, 268},
    {"LVD implementation identifier", dp::udf_lvd::implementation_id, 272},
    {"LVD integrity sequence extent", dp::udf_lvd::integrity_extent, 432},
    {"LVD partition maps", dp::udf_lvd::map_type, 440},
    {"USD number of descriptors", dp::udf_usd::descriptors, 20},
    {"LVID integrity type", dp::udf_lvid::integrity_type, 28},
    {"LVID contents use", dp::udf_lvid::unique_id, 40},
    {"LVID number of partitions", dp::udf_lvid::partitions, 72},
    {"LVID length of implementation use", dp::udf_lvid::implementation_use_length, 76},
    {"LVID free space table", dp::udf_lvid::free_space, 80},
    {"LVID size table (one partition)", dp::udf_lvid::size_table, 84},
    {"LVID implementation use (one partition)", dp::udf_lvid::implementation_id, 88},
    {"AVDP main sequence", dp::udf_avdp::main_sequence, 16},
    {"AVDP reserve sequence", dp::udf_avdp::reserve_sequence, 24},
    {"FSD interchange level", dp::udf_fsd::interchange_level, 28},
    {"FSD LVI character set", dp::udf_fsd::lvi_charset, 48},
    {"FSD logical volume identifier", dp::udf_fsd::logical_volume_id, 112},
    {"FSD file set character set", dp::udf_fsd::file_set_charset, 240},
    {"FSD file set identifier", dp::udf_fsd::file_set_id, 304},
    {"FSD copyright file identifier", dp::udf_fsd::copyright_file_id, 336},
    {"FSD abstract file identifier", dp::udf_fsd::abstract_file_id, 368},
    {"FSD root directory ICB", dp::udf_fsd::root_icb, 400},
    {"FSD domain identifier", dp::udf_fsd::domain_id, 416},
    {"FE ICB tag", dp::udf_fe::icb_prior_entries, 16},
    {"FE file type", dp::udf_fe::icb_file_type, 27},
    {"FE ICB flags", dp::udf_fe::icb_flags, 34},
    {"FE uid", dp::udf_fe::uid, 36},
    {"FE permissions", dp::udf_fe::permissions, 44},
    {"FE link count", dp::udf_fe::link_count, 48},
    {"FE information length", dp::udf_fe::information_length, 56},
    {"FE logical blocks recorded", dp::udf_fe::blocks_recorded, 64},
    {"FE access time", dp::udf_fe::access_time, 72},
    {"FE modification time", dp::udf_fe::modification_time, 84},
    {"FE attribute time", dp::udf_fe::attribute_time, 96},
    {"FE checkpoint", dp::udf_fe::checkpoint, 108},
    {"FE extended attribute ICB", dp::udf_fe::extended_attr_icb, 112},
    {"FE implementation identifier", dp::udf_fe::implementation_id, 128},
    {"FE unique ID", dp::udf_fe::unique_id, 160},
    {"FE length of extended attributes", dp::udf_fe::extended_attr_length, 168},
    {"FE length of allocation descriptors", dp::udf_fe::allocation_length, 172},
    {"FE allocation descriptors", dp::udf_fe::allocation, 176},
    {"FID file version number", dp::udf_fid::version, 16},
    {"FID characteristics", dp::udf_fid::characteristics, 18},
    {"FID identifier length", dp::udf_fid::identifier_length, 19},
    {"FID ICB", dp::udf_fid::icb, 20},
    {"FID implementation use length", dp::udf_fid::implementation_use_length, 36},
    {"FID identifier", dp::udf_fid::identifier, 38},
};

// Offsets and lengths are compared as plain numbers, without building a descriptor. Whether the
// builders put the right values at these places is left to the tests that compare exact bytes.
TEST(udf_offsets, match_the_published_layouts) {
    // EXPECT_EQ lets the loop go on after a mismatch, so one run names each field that is off. A
    // field that moves usually shifts those behind it, and the first row reported is then the one
    // to look at.
    for (const offset_row& row : OFFSETS) EXPECT_EQ(row.actual, row.published) << row.field;
    // Descriptor lengths.
    EXPECT_EQ(dp::udf_pvd::length, 512u);
    // The length decides how much the tag's CRC covers, which is the length less the 16 tag bytes:
    // 430 here. A second partition map would need a larger value.
    EXPECT_EQ(dp::udf_lvd::length, 446u);  // 440 and one 6-byte type 1 map
    // The tag, a 4-byte sequence number and the 4-byte count at 20 make 24, with no allocation
    // descriptors behind them.
    EXPECT_EQ(dp::udf_usd::length, 24u);
    // The 46 bytes are a 32-byte identifier, two 4-byte counts and three 2-byte revisions.
    EXPECT_EQ(dp::udf_lvid::length, 134u);  // 88 and 46 implementation use bytes
    EXPECT_EQ(dp::udf_fsd::length, 512u);
}

}  // namespace
