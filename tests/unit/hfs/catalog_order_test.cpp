// Catalog name order: the Macintosh Roman weights and key comparison.
#include "hfs/lib/catalog_order.hpp"

#include <gtest/gtest.h>

#include "hfs/lib/hfs_records.hpp"

namespace dp {
namespace {

// Comparisons promise only a sign, so results are reduced to -1, 0 or 1 before matching a row: 7
// gives 1 - 0 = 1, and -7 gives 0 - 1 = -1.
int sign(int v) {
    return (v > 0) - (v < 0);
}

TEST(CatalogOrder, WeightTableFoldsCaseAndKeepsTheEnds) {
    for (int c = 0; c < 0x20; ++c) EXPECT_EQ(mac_roman_weight(c), c);
    for (int c = 0xE0; c < 0x100; ++c) EXPECT_EQ(mac_roman_weight(c), c);
    // Lower case lies 32 above upper case, as with A at 65 and a at 97.
    for (int c = 'A'; c <= 'Z'; ++c)
        EXPECT_EQ(mac_roman_weight(c), mac_roman_weight(c + 32)) << char(c);
    // Accented letters between their base letter and the next one:
    // e < e-acute (0x8E) < e-grave (0x8F) < f; A-umlaut (0x80) with a-umlaut (0x8A).
    EXPECT_LT(mac_roman_weight('e'), mac_roman_weight(0x8E));
    EXPECT_LT(mac_roman_weight(0x8E), mac_roman_weight(0x8F));
    EXPECT_LT(mac_roman_weight(0x8F), mac_roman_weight('f'));
    EXPECT_EQ(mac_roman_weight(0x80), mac_roman_weight(0x8A));
    EXPECT_EQ(mac_roman_weight(0x20), mac_roman_weight(0xCA));  // space and no-break space
}

TEST(CatalogOrder, NamesCompareByWeightThenLength) {
    struct row {
        std::string a, b;
        int expected;
    } rows[] = {
        {"Read Me", "read me", 0},
        {"READ ME", "read me", 0},
        {"a", "B", -1},
        {"b", "A", 1},
        {"abc", "abcd", -1},
        {"", "a", -1},
        {"", "", 0},
        {"Z", "a1", 1},
        {"e", "\x8E", -1},
        {"\x8E", "f", -1},
        {"_", "a", 1},
        {"file10", "file9", -1},
        {"\x80", "\x8A", 0},
        {"~", "a", 1},
    };
    // Each pair is also compared swapped, so an order that holds in one direction only fails.
    // Digits have no numeric meaning: file10 precedes file9 because 1 weighs less than 9 at the
    // fifth character.
    for (const auto& r : rows) {
        EXPECT_EQ(sign(compare_mac_names(r.a, r.b)), r.expected) << r.a << " vs " << r.b;
        EXPECT_EQ(sign(compare_mac_names(r.b, r.a)), -r.expected) << r.b << " vs " << r.a;
    }
}

TEST(CatalogOrder, KeysCompareByParentFirst) {
    auto a = encode_catalog_leaf_key({2, "zzz"});
    auto b = encode_catalog_leaf_key({3, "aaa"});
    auto c = encode_catalog_leaf_key({3, "AAA"});
    // A thread key has an empty name, which puts it ahead of the named keys with the same parent.
    auto thread = encode_catalog_leaf_key({3, ""});
    EXPECT_LT(compare_catalog_keys(a.data(), b.data()), 0);
    EXPECT_EQ(compare_catalog_keys(b.data(), c.data()), 0);
    EXPECT_LT(compare_catalog_keys(thread.data(), b.data()), 0);
    // An index key (full size, zero padded) orders like the leaf key.
    auto index = encode_catalog_index_key({3, "aaa"});
    // The index key is 38 bytes and the leaf key for aaa only 10, so equality requires comparing
    // by the name's own length, not the key's.
    EXPECT_EQ(compare_catalog_keys(index.data(), b.data()), 0);
}

TEST(CatalogOrder, ExtentsKeysByFileForkAndBlock) {
    // The leading 7 counts the bytes after it: one for the fork, four for the file ID and two for
    // the block, high byte first.
    auto key = [](uint8_t fork, uint32_t id, uint16_t block) {
        return std::vector<uint8_t>{7,
                                    fork,
                                    uint8_t(id >> 24),
                                    uint8_t(id >> 16),
                                    uint8_t(id >> 8),
                                    uint8_t(id),
                                    uint8_t(block >> 8),
                                    uint8_t(block)};
    };
    // The file ID outranks the fork, although the fork comes first in the key's bytes.
    EXPECT_LT(compare_extents_keys(key(0xFF, 5, 0).data(), key(0, 6, 0).data()), 0);
    // Fork 0 sorts before fork 0xFF even with a higher block number; read as a signed byte, 0xFF
    // would be -1 and reverse this.
    EXPECT_LT(compare_extents_keys(key(0, 6, 9).data(), key(0xFF, 6, 0).data()), 0);
    EXPECT_LT(compare_extents_keys(key(0, 6, 1).data(), key(0, 6, 2).data()), 0);
    EXPECT_EQ(compare_extents_keys(key(0, 6, 2).data(), key(0, 6, 2).data()), 0);
}

}  // namespace
}  // namespace dp
