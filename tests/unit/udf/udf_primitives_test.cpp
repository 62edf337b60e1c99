/*
 * Checks the building blocks of UDF descriptors one at a time: CRC and tag, compressed Unicode
 * text, file names, timestamps, identifiers and allocation descriptors. Expected bytes are mostly
 * written out by hand, and a bitwise CRC backs up the table-driven one. Output buffers are often
 * filled with 0xcc first, so a byte that a function forgets to write shows up. The tests share no
 * state, but inside a test a buffer is sometimes reused on purpose to show that old content gets
 * cleared.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "udf/udf_fields.hpp"
#include "udf/udf_tag.hpp"
#include "unit/udf/udf_test_support.hpp"

namespace {

using udf_test::bytes_of;
using udf_test::text_bytes;
using udf_test::ucs2;

// The empty string gives the start value 0, which sets this CRC apart from variants with the same
// polynomial that start at 0xffff.
TEST(udf_crc, known_crc_itu_t_vectors) {
    struct row {
        std::string data;
        uint16_t crc;
    };
    const row rows[] = {
        {"", 0x0000},
        {"\x70\x6a\x77", 0x3299},  // the example of ECMA-167 1/7.2.6
        {"123456789", 0x31c3},     // the CRC-16/XMODEM check value
        {"A", 0x58e5},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> b = text_bytes(r.data);
        EXPECT_EQ(dp::udf_crc(b.data(), b.size()), r.crc) << r.data;
    }
    // Every byte value against the bitwise form (the whole table).
    std::vector<uint8_t> all(512);
    // 7 has no factor in common with 256, so each run of 256 steps passes through every byte value
    // once, and the 512 bytes hold each value twice.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
    EXPECT_EQ(dp::udf_crc(all.data(), all.size()), udf_test::bitwise_crc(all.data(), all.size()));
}

TEST(udf_tag, checksum_skips_its_own_byte) {
    uint8_t tag[16];
    // The values are large enough to make the sum wrap: without byte 4 they add up to 356, and the
    // checksum keeps 356 - 256 = 100.
    for (int i = 0; i < 16; ++i) tag[i] = static_cast<uint8_t>(0x10 + i);
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum += tag[i];
    EXPECT_EQ(dp::udf_tag_checksum(tag), sum & 0xff);
    tag[4] = 0xee;  // changing the checksum byte changes nothing
    EXPECT_EQ(dp::udf_tag_checksum(tag), sum & 0xff);
}

TEST(udf_tag, fills_every_field_over_the_given_length) {
    std::vector<uint8_t> d(2048, 0);
    // Nonzero bytes behind the tag give the CRC something to cover, as it would be 0 over zeros
    // whatever the length.
    for (size_t i = 16; i < 100; ++i) d[i] = static_cast<uint8_t>(i);
    dp::udf_tag(d.data(), dp::UDF_TAG_FILE_ENTRY, 0x01020304, 100);
    udf_test::expect_tag(d.data(), 261, 0x01020304, 100);
    // Exact bytes of the fixed part.
    EXPECT_EQ(bytes_of(d.data(), 4), (std::vector<uint8_t>{0x05, 0x01, 0x02, 0x00}));
    // The CRC length leaves out the tag, 100 - 16 = 84, and the location is stored low byte first.
    EXPECT_EQ(bytes_of(d.data() + 10, 6), (std::vector<uint8_t>{84, 0, 4, 3, 2, 1}));
    // Bytes past the length are not covered.
    uint16_t crc = dp::get_le16(d.data() + 8);
    // Byte 100 is the first one outside the length, so a CRC running one byte too far would
    // change. The second call also writes over a tag that is already filled in.
    d[100] = 0xff;
    dp::udf_tag(d.data(), dp::UDF_TAG_FILE_ENTRY, 0x01020304, 100);
    EXPECT_EQ(dp::get_le16(d.data() + 8), crc);
}

// OSTA compressed Unicode in a room of L bytes.
TEST(udf_dstring, compression_and_cuts) {
    struct row {
        const char* what;
        std::vector<uint8_t> text;  // UCS-2
        size_t room;
        std::vector<uint8_t> expected;
    };
    std::vector<uint8_t> latin = {0x00, 'a', 0x00, 0xe9};  // "aé"
    std::vector<uint8_t> wide = {0x00, 'a', 0x20, 0xac};   // "a€"
    // The compression depends only on the characters that could fit at one byte each, which are
    // `room` - 1. With room 4 the wide character is among them and forces 16, and then only one
    // whole character fits. With room 2 just the "a" is looked at, so 8 stays.
    const row rows[] = {
        {"ASCII, compression 8", ucs2("abc"), 31, {8, 'a', 'b', 'c'}},
        {"8-bit character stays compression 8", latin, 31, {8, 'a', 0xe9}},
        {"one wide character switches to 16", wide, 31, {16, 0x00, 'a', 0x20, 0xac}},
        {"compression 8 cut at L - 1 characters", ucs2("abcdef"), 4, {8, 'a', 'b', 'c'}},
        {"compression 16 cut to an even count below L", wide, 4, {16, 0x00, 'a'}},
        {"wide character beyond the cut keeps 8", wide, 2, {8, 'a'}},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> out(r.room, 0xcc);
        size_t n = dp::udf_compress(out.data(), r.room, r.text);
        // The return value counts the compression byte, so cutting the buffer there leaves exactly
        // what was written.
        out.resize(n);
        EXPECT_EQ(out, r.expected) << r.what;
    }
    // At most 1024 bytes of the text are used.
    std::vector<uint8_t> out(600);
    // 1024 bytes are 512 characters, and the compression byte makes 513. The room of 600 is large
    // enough not to be the limit.
    EXPECT_EQ(dp::udf_compress(out.data(), out.size(), ucs2(std::string(700, 'x'))), 513u);
}

TEST(udf_dstring, field_keeps_its_length_in_the_last_byte) {
    uint8_t field[32];
    memset(field, 0xcc, sizeof field);
    dp::udf_put_dstring(field, sizeof field, ucs2("CDROM"));
    std::vector<uint8_t> expected(32, 0);
    const uint8_t head[] = {8, 'C', 'D', 'R', 'O', 'M'};
    memcpy(expected.data(), head, sizeof head);
    // The compression byte and five letters; the length byte itself is not counted.
    expected[31] = 6;
    EXPECT_EQ(bytes_of(field, 32), expected);
    // A 32-character name fills 30 characters and the compression byte.
    dp::udf_put_dstring(field, sizeof field, ucs2(std::string(32, 'z')));
    EXPECT_EQ(field[31], 31);
    EXPECT_EQ(field[30], 'z');
    // An empty text leaves the field zero.
    dp::udf_put_dstring(field, sizeof field, {});
    // The field was full of "z" before this call, so old text has to be cleared and the length
    // byte set to 0.
    EXPECT_EQ(bytes_of(field, 32), std::vector<uint8_t>(32, 0));
}

// UDF names keep every character but "/" and NUL, whatever Joliet replaces,
// and are not cut to Joliet's limit.
TEST(udf_dstring, names_keep_what_udf_allows) {
    dp::charset_registry registry;
    dp::register_builtin_charsets(registry);
    // The built-in character sets must be registered first, because the result of the lookup is
    // dereferenced unchecked.
    const dp::charset& latin1 = *dp::find_charset(registry, "iso8859-1");
    // Writes 16-bit characters high byte first, the order in which udf_name_ucs2 returns them.
    auto chars = [](std::initializer_list<unsigned> values) {
        std::vector<uint8_t> out;
        for (unsigned v : values) {
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v & 0xFF));
        }
        return out;
    };
    struct row {
        std::string name;
        std::vector<uint8_t> ucs2;
    } rows[] = {
        {"caf\xc3\xa9", chars({'c', 'a', 'f', 0xe9})},  // UTF-8 é is one character
        {"caf\xe9", chars({'c', 'a', 'f', 0xe9})},      // Latin-1 é
        {";:*?\\", chars({';', ':', '*', '?', '\\'})},
        {"a/b", chars({'a', '_', 'b'})},
        {"\x01\x7f", chars({1, 0x7f})},
        {"\xe2\x82\xac", chars({0x20ac})},
        {std::string("a\0b", 3), chars({'a'})},
        {"ab\xe2\x82", chars({'a', 'b', 0xe2, '_'})},  // no UTF-8: Latin-1, 0x82 unmapped
        {"\xf0\x9f\x98\x80", chars({'_'})},            // past 16 bits
    };
    // A name is read as UTF-8 if it is valid throughout, otherwise as a whole in the given
    // character set. A NUL ends it, and "/" or a character that cannot be represented becomes "_".
    for (const row& r : rows) EXPECT_EQ(dp::udf_name_ucs2(r.name, latin1), r.ucs2) << r.name;
    EXPECT_EQ(dp::udf_name_ucs2(std::string(80, 'n'), latin1).size(), 160u);
    // 254 characters and the compression byte make 255, the most that a one-byte identifier length
    // can state.
    EXPECT_EQ(dp::udf_name_ucs2(std::string(300, 'n'), latin1).size(), 2 * 254u);
}

// 7-byte ISO9660 dates to type 1 timestamps with the zone in minutes.
TEST(udf_timestamp, from_recording_dates) {
    struct row {
        std::vector<uint8_t> date;
        std::vector<uint8_t> expected;
    };
    // The first two bytes join type 1 in the top four bits with the zone in the lower twelve. For
    // -5 h that is 4096 - 300 = 3796 = 0xed4, and with the type 0x1ed4, stored as d4 1e. The year
    // is 1900 plus the first date byte: 99 gives 1999 = 0x07cf.
    const row rows[] = {
        {{123, 11, 14, 22, 13, 20, 0}, {0x00, 0x10, 0xe7, 0x07, 11, 14, 22, 13, 20, 0, 0, 0}},
        // +1 h: 4 units of 15 minutes, 60 minutes.
        {{70, 1, 1, 0, 0, 0, 4}, {0x3c, 0x10, 0xb2, 0x07, 1, 1, 0, 0, 0, 0, 0, 0}},
        // -5 h: -300 minutes as 12-bit two's complement, 0xed4.
        {{99, 12, 31, 23, 59, 58, static_cast<uint8_t>(-20)},
         {0xd4, 0x1e, 0xcf, 0x07, 12, 31, 23, 59, 58, 0, 0, 0}},
    };
    for (const row& r : rows) {
        uint8_t out[12];
        memset(out, 0xcc, sizeof out);
        dp::udf_put_timestamp(out, r.date.data());
        EXPECT_EQ(bytes_of(out, 12), r.expected);
    }
}

TEST(udf_identifiers, charspec_regids_and_allocation_descriptors) {
    uint8_t cs[64];
    dp::udf_put_charspec(cs);
    EXPECT_EQ(cs[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(cs + 1), 23), "OSTA Compressed Unicode");
    EXPECT_EQ(bytes_of(cs + 24, 40), std::vector<uint8_t>(40, 0));

    uint8_t id[32];
    dp::udf_put_domain_id(id);
    EXPECT_EQ(id[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 1)), "*OSTA UDF Compliant");
    EXPECT_EQ(bytes_of(id + 24, 8), (std::vector<uint8_t>{0x02, 0x01, 3, 0, 0, 0, 0, 0}));
    // The same buffer is used again, so the longer domain text and its suffix have to be cleared:
    // "*discpress" ends at byte 10 and the 21 bytes behind it must be zero.
    dp::udf_put_implementation_id(id);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id + 1)), "*discpress");
    EXPECT_EQ(bytes_of(id + 11, 21), std::vector<uint8_t>(21, 0));

    uint8_t ad[16];
    memset(ad, 0xcc, sizeof ad);
    // The arguments land in order: the length 4096 at 0, the block 7 at 4 and the partition 1 at
    // 8. The six bytes behind are cleared.
    dp::udf_put_long_ad(ad, 4096, 7, 1);
    EXPECT_EQ(bytes_of(ad, 16),
              (std::vector<uint8_t>{0, 0x10, 0, 0, 7, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
    // The short form has no partition number and takes 8 bytes, so only those are compared.
    dp::udf_put_short_ad(ad, 0x3ffff800, 0x10203);
    EXPECT_EQ(bytes_of(ad, 8),
              (std::vector<uint8_t>{0x00, 0xf8, 0xff, 0x3f, 0x03, 0x02, 0x01, 0x00}));
}

}  // namespace
