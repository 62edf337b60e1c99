// Checks shared by the UDF tests: a descriptor tag read back with a bitwise
// CRC of its own, and a small tree with its Joliet order and UDF layout.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "charset/charset.hpp"
#include "joliet/joliet_tree.hpp"
#include "settings/settings.hpp"
#include "support/encoders.hpp"
#include "udf/udf_layout.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

namespace udf_test {

// CRC-ITU-T bit by bit (ECMA-167 1/7.2.6), independent of the table.
inline uint16_t bitwise_crc(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// A tag as ECMA-167 3/7.2 lays it out: identifier, version 2, checksum,
// serial 0, CRC and CRC length over `length` - 16 bytes, location.
inline void expect_tag(const uint8_t* d, unsigned id, uint32_t location, size_t length) {
    EXPECT_EQ(dp::get_le16(d + 0), id);
    EXPECT_EQ(dp::get_le16(d + 2), 2u);
    unsigned sum = 0;
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum += d[i];
    EXPECT_EQ(d[4], sum & 0xff);
    EXPECT_EQ(d[5], 0);
    EXPECT_EQ(dp::get_le16(d + 6), 0u);
    EXPECT_EQ(dp::get_le16(d + 10), length - 16);
    EXPECT_EQ(dp::get_le16(d + 8), bitwise_crc(d + 16, length - 16));
    EXPECT_EQ(dp::get_le32(d + 12), location);
}

inline std::vector<uint8_t> bytes_of(const uint8_t* p, size_t n) {
    return {p, p + n};
}

inline std::vector<uint8_t> text_bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Big-endian UCS-2 of an ASCII text.
inline std::vector<uint8_t> ucs2(const std::string& ascii) {
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

// Settings for -udf, iso8859-1 names, a tree to fill, and the UDF layout.
struct udf_fixture : testing::Test {
    dp::settings opts;
    dp::charset_registry registry;
    dp::image_tree tree;
    std::unique_ptr<dp::joliet_naming> naming;
    dp::udf_layout layout;
    dp::tree_dir* root = nullptr;

    udf_fixture() {
        opts.udf = 1;
        opts.max_joliet_name = 255;
        dp::register_builtin_charsets(registry);
        naming = std::make_unique<dp::joliet_naming>(
            dp::joliet_naming{opts, *dp::find_charset(registry, "iso8859-1"), nullptr, {}});
        root = iso_test::make_root(tree);
    }

    // A file with its data at `extent` and `size` bytes.
    dp::tree_entry* add_file(dp::tree_dir* dir, const std::string& name, uint32_t extent,
                             uint32_t size) {
        dp::tree_entry* e = iso_test::add_file(tree, dir, name);
        dp::set_both32(e->iso_record + dp::iso_dr::extent, extent);
        dp::set_both32(e->iso_record + dp::iso_dr::size, size);
        return e;
    }

    void finish_joliet() {
        dp::joliet_results results;
        ASSERT_EQ(dp::finish_joliet_tree(*naming, tree, results), 0);
    }
};

}  // namespace udf_test
