// Exact bytes of every volume-level descriptor and of the file set
// descriptor for a fixed layout: the expected sector is a zero sector with
// the standard's fields patched in, and the tag is read back on its own.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/sectors.hpp"
#include "udf/udf_file_structures.hpp"
#include "udf/udf_volume_descriptors.hpp"
#include "unit/udf/udf_test_support.hpp"

namespace {

using bytes = std::vector<uint8_t>;
using patch = std::pair<size_t, bytes>;

// Multi-byte fields are little-endian, low byte first: le16(0x102) gives 02 01.
bytes le16(unsigned v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
bytes cat(bytes a, const bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
bytes text(const std::string& s) {
    return {s.begin(), s.end()};
}
// Only the type byte 0 and the 23 characters are built here. The rest of the field must be zero,
// which the zero sector in expect_body supplies.
bytes charspec() {
    return cat({0}, text("OSTA Compressed Unicode"));
}
// A 32-byte identifier: flags at 0, the name from 1, the suffix from 24. The name may take at most
// 23 bytes, or the suffix overwrites its end; the suffix may take at most 8, or the copy runs past
// the vector.
bytes regid(const std::string& id, uint8_t flags = 0, bytes suffix = {}) {
    bytes r(32, 0);
    r[0] = flags;
    std::copy(id.begin(), id.end(), r.begin() + 1);
    std::copy(suffix.begin(), suffix.end(), r.begin() + 24);
    return r;
}
bytes implementation() {
    return regid("*discpress");
}
// The suffix holds the UDF revision, 0x0102 with its low byte first, then a byte of domain flags.
bytes domain() {
    return regid("*OSTA UDF Compliant", 0, {0x02, 0x01, 0x03});
}
// A dstring of `size` bytes holding compression 8 and an ASCII text.
bytes dstring(const std::string& s, size_t size) {
    // The last byte counts the compression byte as well as the text: "CDROM" in 32 bytes puts 8 at
    // 0, the letters at 1 to 5 and 6 at 31. The text must fit in size - 2 bytes, or the count
    // overwrites it.
    bytes d(size, 0);
    d[0] = 8;
    std::copy(s.begin(), s.end(), d.begin() + 1);
    d[size - 1] = static_cast<uint8_t>(s.size() + 1);
    return d;
}
// 2023-11-14 22:13:20 in UTC as a type 1 timestamp.
const bytes TIMESTAMP = {0x00, 0x10, 0xe7, 0x07, 11, 14, 22, 13, 20, 0, 0, 0};

// Compares bytes 16.. of the sector with a zero sector carrying `patches`.
void expect_body(const uint8_t* sector, const std::vector<patch>& patches) {
    // A byte no patch names must be zero, so a field the builder should leave empty is checked
    // too. Patches are applied in order, and each must end inside the sector.
    bytes expected(dp::SECTOR_SIZE, 0);
    for (const patch& p : patches)
        std::copy(p.second.begin(), p.second.end(), expected.begin() + p.first);
    // The first 16 bytes are the tag, which the tests check with expect_tag. A mismatch leaves
    // only this helper, so the calling test goes on.
    for (size_t i = 16; i < dp::SECTOR_SIZE; ++i) ASSERT_EQ(sector[i], expected[i]) << "byte " << i;
}

// One fixed volume shared by the tests. The layout values are picked so that derived fields differ
// from their inputs and can be told apart in the expected bytes.
struct descriptor_fixture : testing::Test {
    dp::udf_volume_info info;
    dp::udf_layout layout;
    uint8_t sector[dp::SECTOR_SIZE];

    descriptor_fixture() {
        info.volume_name = udf_test::ucs2("CDROM");
        info.volume_set = udf_test::ucs2("0000000100000002");
        // The year counts from 1900, so 123 is 2023; the final 0 is the offset from UTC. It is the
        // same moment as TIMESTAMP.
        const uint8_t date[7] = {123, 11, 14, 22, 13, 20, 0};
        std::copy(date, date + 7, info.creation_date);
        layout.udf_main_seq_start = 32;
        layout.udf_reserve_seq_start = 48;
        layout.udf_integrity_start = 64;
        layout.udf_partition_start = 257;
        layout.udf_last_file_entry = 270;
        layout.udf_partition_end = 300;
        layout.udf_file_count = 5;
        layout.udf_dir_count = 3;
        // A nonzero fill makes any byte a builder fails to write show up in expect_body, where a
        // zeroed buffer would hide it.
        std::fill(sector, sector + sizeof sector, 0xcc);
    }
};

// Bytes 16 to 23 have no patch and so must be zero: the descriptor sequence number starts at 0
// here and goes up by one through the next four descriptors, to 4 for unallocated space.
TEST_F(descriptor_fixture, primary_volume_descriptor) {
    dp::build_udf_primary(sector, 32, info);
    udf_test::expect_tag(sector, 1, 32, 512);
    expect_body(sector, {{24, dstring("CDROM", 32)},
                         {56, le16(1)},
                         {58, le16(1)},
                         {60, le16(2)},
                         {62, le16(2)},
                         {64, le32(1)},
                         {68, le32(1)},
                         {72, dstring("0000000100000002", 128)},
                         {200, charspec()},
                         {264, charspec()},
                         {376, TIMESTAMP},
                         {388, implementation()}});
}

TEST_F(descriptor_fixture, implementation_use_volume_descriptor) {
    dp::build_udf_implementation_use(sector, 33, info);
    udf_test::expect_tag(sector, 4, 33, 512);
    expect_body(sector, {{16, le32(1)},
                         {20, regid("*UDF LV Info", 0, {0x02, 0x01})},
                         {52, charspec()},
                         {116, dstring("CDROM", 128)},
                         {352, implementation()}});
}

// The partition's length is its end less its start, 300 - 257 = 43 sectors, so the end is
// exclusive.
TEST_F(descriptor_fixture, partition_descriptor) {
    dp::build_udf_partition(sector, 34, layout);
    udf_test::expect_tag(sector, 5, 34, 512);
    expect_body(sector, {{16, le32(2)},
                         {20, le16(1)},
                         {24, regid("+NSR02", 2)},
                         {184, le32(1)},
                         {188, le32(257)},
                         {192, le32(43)},
                         {196, implementation()}});
}

// The length 446 is 440 bytes of fixed fields plus one partition map of 6 bytes, the size also
// stored at 264. The extent at 248 is two blocks from block 0 of the partition; the one at 432 is
// the two-sector integrity sequence at sector 64.
TEST_F(descriptor_fixture, logical_volume_descriptor) {
    dp::build_udf_logical_volume(sector, 35, info, layout);
    udf_test::expect_tag(sector, 6, 35, 446);
    expect_body(sector, {{16, le32(3)},
                         {20, charspec()},
                         {84, dstring("CDROM", 128)},
                         {212, le32(2048)},
                         {216, domain()},
                         {248, cat(le32(4096), le32(0))},
                         {264, le32(6)},
                         {268, le32(1)},
                         {272, implementation()},
                         {432, cat(le32(4096), le32(64))},
                         {440, {1, 6, 1, 0, 0, 0}}});
}

TEST_F(descriptor_fixture, unallocated_space_and_terminating_descriptors) {
    dp::build_udf_unallocated_space(sector, 36);
    udf_test::expect_tag(sector, 7, 36, 24);
    expect_body(sector, {{16, le32(4)}});
    // The sector still holds the previous descriptor, so the empty patch list also proves that its
    // le32(4) at byte 16 was cleared.
    dp::build_udf_terminating(sector, 37);
    udf_test::expect_tag(sector, 8, 37, 512);
    expect_body(sector, {});
}

// The next unique id at 40 is the last file entry plus one, 270 + 1 = 271. The 46 at 76 is the
// size of the implementation area from byte 88: a 32-byte identifier, two 4-byte counts and three
// 2-byte revisions, ending at 134.
TEST_F(descriptor_fixture, logical_volume_integrity_descriptor) {
    dp::build_udf_integrity(sector, 64, info, layout);
    udf_test::expect_tag(sector, 9, 64, 134);
    expect_body(sector, {{16, TIMESTAMP},
                         {28, le32(1)},
                         {40, le32(271)},
                         {72, le32(1)},
                         {76, le32(46)},
                         {84, le32(43)},
                         {88, implementation()},
                         {120, le32(5)},
                         {124, le32(3)},
                         {128, cat(le16(0x102), cat(le16(0x102), le16(0x102)))}});
}

// Each extent is a byte length and then a sector: 32768 is 16 sectors of 2048, the size
// build_udf_volume_sequence returns. The main sequence comes first, then the reserve.
TEST_F(descriptor_fixture, anchor_volume_descriptor_pointer) {
    dp::build_udf_anchor(sector, 256, layout);
    udf_test::expect_tag(sector, 2, 256, 512);
    expect_body(sector, {{16, cat(le32(32768), le32(32))}, {24, cat(le32(32768), le32(48))}});
}

// The tag location is 0 because it counts from the start of the partition, not of the volume. The
// last argument, 2, comes back at 404 as the block of the root directory's file entry.
TEST_F(descriptor_fixture, file_set_descriptor) {
    dp::build_udf_file_set(sector, info, 2);
    udf_test::expect_tag(sector, 256, 0, 512);
    expect_body(sector, {{16, TIMESTAMP},
                         {28, le16(3)},
                         {30, le16(3)},
                         {32, le32(1)},
                         {36, le32(1)},
                         {48, charspec()},
                         {112, dstring("CDROM", 128)},
                         {240, charspec()},
                         {304, dstring("CDROM", 32)},
                         {400, cat(le32(2048), le32(2))},
                         {416, domain()}});
}

// Built at the reserve start, 48, so the tags must carry 48 to 53: a sequence copied from the main
// one at 32 without new locations would fail. The ten sectors after the terminator stay zero.
TEST_F(descriptor_fixture, sequences_place_each_descriptor_at_its_own_sector) {
    bytes seq = dp::build_udf_volume_sequence(48, info, layout);
    ASSERT_EQ(seq.size(), 16 * dp::SECTOR_SIZE);
    const unsigned ids[] = {1, 4, 5, 6, 7, 8};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_EQ(dp::get_le32(&seq[i * dp::SECTOR_SIZE + 12]), 48 + i) << ids[i];
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(dp::get_le16(&seq[i * dp::SECTOR_SIZE]), ids[i]);
    EXPECT_EQ(bytes(seq.begin() + 6 * dp::SECTOR_SIZE, seq.end()), bytes(10 * dp::SECTOR_SIZE, 0));

    bytes integrity = dp::build_udf_integrity_sequence(64, info, layout);
    // Two sectors match the 4096 bytes the logical volume descriptor gives for this extent; the
    // terminator takes the second, at 65.
    ASSERT_EQ(integrity.size(), 2 * dp::SECTOR_SIZE);
    udf_test::expect_tag(integrity.data(), 9, 64, 134);
    udf_test::expect_tag(integrity.data() + dp::SECTOR_SIZE, 8, 65, 512);
}

}  // namespace
