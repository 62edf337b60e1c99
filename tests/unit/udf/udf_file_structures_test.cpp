// Exact bytes of file entries and file identifier descriptors.
#include "udf/udf_file_structures.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/sectors.hpp"
#include "unit/udf/udf_test_support.hpp"

namespace {

using bytes = std::vector<uint8_t>;
using udf_test::bytes_of;

// DATE and TIMESTAMP are one moment in two forms: 123 years after 1900 becomes 2023, stored as e7
// 07.
const uint8_t DATE[7] = {123, 11, 14, 22, 13, 20, 0};
const bytes TIMESTAMP = {0x00, 0x10, 0xe7, 0x07, 11, 14, 22, 13, 20, 0, 0, 0};

// Distinct numbers show which field lands where: 13 in the tag, 20 in the first extent, and 270
// (0x10e) as 0e 01 at byte 160.
dp::udf_file_entry_fields file_fields(uint64_t length) {
    dp::udf_file_entry_fields f;
    f.location = 13;
    f.first_block = 20;
    f.data_length = length;
    f.date = DATE;
    f.link_count = 1;
    f.unique_id = 270;
    return f;
}

// The length 184 is 176 fixed bytes plus one 8-byte extent. 5000 is 0x1388, stored as 88 13, and
// rounds up to 3 blocks.
TEST(udf_file_entry, exact_bytes_of_a_file) {
    std::vector<uint8_t> s(dp::SECTOR_SIZE, 0);
    ASSERT_EQ(dp::build_udf_file_entry(s.data(), file_fields(5000)), 184u);
    udf_test::expect_tag(s.data(), 261, 13, 184);
    // ICB tag: no prior entries, strategy 4, one entry, type 5, flags 0x230.
    EXPECT_EQ(bytes_of(&s[16], 20),
              (bytes{0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x30, 0x02}));
    EXPECT_EQ(bytes_of(&s[36], 20),
              (bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x84, 0x10,
                     0,    0,    1,    0,    0,    0,    0,    0,    0,    0}));
    EXPECT_EQ(bytes_of(&s[56], 16), (bytes{0x88, 0x13, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
    for (size_t at : {72, 84, 96}) EXPECT_EQ(bytes_of(&s[at], 12), TIMESTAMP) << at;
    EXPECT_EQ(bytes_of(&s[108], 20),
              (bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The identifier starts at 128 with its flags byte, so the name is read from 129 up to the
    // zero padding after it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&s[129])), "*discpress");
    EXPECT_EQ(bytes_of(&s[160], 24), (bytes{0x0e, 0x01, 0, 0, 0,    0,    0, 0, 0,  0, 0, 0,
                                            8,    0,    0, 0, 0x88, 0x13, 0, 0, 20, 0, 0, 0}));
    EXPECT_EQ(bytes(s.begin() + 184, s.end()), bytes(dp::SECTOR_SIZE - 184, 0));
}

// An empty file gets no extent at all, so the entry ends at 176 and records 0 blocks.
TEST(udf_file_entry, directory_and_empty_file) {
    std::vector<uint8_t> s(dp::SECTOR_SIZE, 0);
    dp::udf_file_entry_fields f = file_fields(0);
    EXPECT_EQ(dp::build_udf_file_entry(s.data(), f), 176u);
    EXPECT_EQ(dp::get_le32(&s[172]), 0u);
    EXPECT_EQ(dp::get_le32(&s[64]), 0u);
    udf_test::expect_tag(s.data(), 261, 13, 176);

    f.data_length = 120;
    f.directory = true;
    f.link_count = 3;
    s.assign(dp::SECTOR_SIZE, 0);
    dp::build_udf_file_entry(s.data(), f);
    EXPECT_EQ(s[27], 4);
    // A file's 0x1084 grants read to owner, group and others; a directory adds execute for each,
    // 0x0421, giving 0x14a5.
    EXPECT_EQ(dp::get_le32(&s[44]), 0x14a5u);
    EXPECT_EQ(dp::get_le16(&s[48]), 3u);
}

// An extent length has 30 bits, so the largest one in whole blocks is 0x3ffff800 bytes, or 0x7ffff
// blocks. Three of them leave 6144 bytes of 3 GiB for a fourth, and each starts where the one
// before ends.
TEST(udf_file_entry, large_data_is_split_into_extents_that_follow_each_other) {
    std::vector<uint8_t> s(dp::SECTOR_SIZE, 0);
    uint64_t three_gib = 3ull << 30;
    ASSERT_EQ(dp::build_udf_file_entry(s.data(), file_fields(three_gib)), 176u + 32);
    EXPECT_EQ(dp::get_le32(&s[172]), 32u);
    EXPECT_EQ(dp::get_le32(&s[64]), 1572864u);  // blocks recorded
    const uint32_t lengths[] = {0x3ffff800, 0x3ffff800, 0x3ffff800, 6144};
    const uint32_t blocks[] = {20, 20 + 0x7ffff, 20 + 2 * 0x7ffff, 20 + 3 * 0x7ffff};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(dp::get_le32(&s[176 + 8 * i]), lengths[i]) << i;
        EXPECT_EQ(dp::get_le32(&s[180 + 8 * i]), blocks[i]) << i;
    }
}

// The empty name marks the parent entry: its flags are 0x0a, directory plus parent, where a named
// directory has only 0x02.
TEST(udf_file_ident, exact_bytes_of_parent_and_named_entries) {
    bytes out(64, 0);
    ASSERT_EQ(dp::build_udf_file_ident(out.data(), 3, {}, true, 2, 0), 40u);
    udf_test::expect_tag(out.data(), 257, 3, 40);
    EXPECT_EQ(bytes_of(&out[16], 24),
              (bytes{1, 0, 0x0a, 0, 0, 8, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    std::fill(out.begin(), out.end(), 0);
    const bytes name = {8, 'a', 'b', 'c'};
    // 38 fixed bytes plus 4 of name make 42, padded to 44. The name length counts the compression
    // byte, and 263 is stored as 07 01.
    ASSERT_EQ(dp::build_udf_file_ident(out.data(), 4, name, false, 6, 263), 44u);
    udf_test::expect_tag(out.data(), 257, 4, 44);
    EXPECT_EQ(bytes_of(&out[16], 28), (bytes{1, 0, 0, 4, 0, 8, 0, 0, 6, 0,   0,   0,   0, 0,
                                             0, 0, 7, 1, 0, 0, 0, 0, 8, 'a', 'b', 'c', 0, 0}));

    std::fill(out.begin(), out.end(), 0);
    EXPECT_EQ(dp::build_udf_file_ident(out.data(), 4, bytes{8, 'd'}, true, 9, 266), 40u);
    EXPECT_EQ(out[18], 0x02);
}

// The length is 38 plus the name, rounded up: 3 gives 41 and so 44, while 6 gives 44 with no
// padding.
TEST(udf_file_ident, lengths_round_to_four) {
    const size_t cases[][2] = {{0, 40}, {1, 40}, {2, 40}, {3, 44}, {6, 44}, {255, 296}};
    for (const auto& c : cases) EXPECT_EQ(dp::udf_file_ident_length(c[0]), c[1]) << c[0];
}

}  // namespace
