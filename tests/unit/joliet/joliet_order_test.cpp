// The key-based Joliet sort against the pairwise comparison: names where the
// order is subtle (case, ";", characters Joliet replaces, bytes that decode
// differently by position, names equal up to the limit, other input sets,
// Macintosh names) must end up exactly where std::sort with
// compare_joliet_order puts them, ties included.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "joliet/joliet_tree.hpp"
#include "unit/joliet/joliet_test_tree.hpp"

namespace dp {
namespace {

using iso_test::add_file;
using iso_test::make_root;
using joliet_test::naming_fixture;

std::vector<std::string> subtle_names() {
    std::string long64(64, 'L');
    std::string long103(103, 'M');
    std::vector<std::string> names = {
        "b",
        "B",
        "a",
        "A",
        "ab",
        "aB",
        "Ab",
        // ";" sorts first and ends the comparison
        "a;1",
        "a;2",
        "a;",
        "a;;",
        "a",
        "a.b;1",
        "a.b;2",
        "a.b",
        ";",
        ";x",
        "a;1;2",
        "ab;1",
        // characters Joliet replaces with "_", and "_" itself
        "a*b",
        "a?b",
        "a:b",
        "a\\b",
        "a_b",
        "a\x01"
        "b",
        "a\x7F"
        "b",
        "a/b",
        "a`b",
        "a^b",
        // two- and three-byte UTF-8, decoded again inside the sequence
        "\xC3\xA9",
        "\xC3\xA9t\xC3\xA9",
        "e",
        "\xC3\xA8",
        "\xC3\xAA",
        "\xE6\x97\xA5",
        "\xE6\x97\xA5\xE6\x9C\xAC",
        "\xE2\x82\xAC",
        "\xE2\x82\xAC;1",
        "\xC3\xA9;1",
        // the same text as Latin-1 bytes and as UTF-8; bytes of the set
        "\xE9",
        "\xE9t\xE9",
        "\xA9",
        "\xFF",
        "\x80",
        "\xBF",
        "\xF0\x9F\x98\x80",
        "\xC0\x80",
        // incomplete sequences
        "ab\xC3",
        "ab\xE6\x97",
        "\xC3",
        "\xE6",
        "ab\xC3;1",
        // names equal within a limit and different behind it
        long64,
        long64 + "a",
        long64 + "b",
        long64 + "A",
        long64 + ";1",
        long103,
        long103 + "z",
        long103 + "Z",
        long103 + "\xC3\xA9",
        std::string(63, 'L') + "\xC3\xA9",
        // around the part of a name the sort converts ahead
        std::string(32, 'K'),
        std::string(32, 'K') + "a",
        std::string(32, 'K') + ";1",
        std::string(31, 'K') + ";",
        std::string(31, 'K') + "\xC3\xA9",
        std::string(31, 'K') + "a",
        std::string(33, 'K'),
        std::string(32, 'K') + "\xC3\xA9",
        std::string(31, 'K') + "\xC3",
        // many equal keys, so that the sort's handling of ties shows
        "t;1",
        "t;2",
        "t;3",
        "t;4",
        "t;5",
        "t;6",
        "t;7",
        "t;8",
        "u*",
        "u?",
        "u:",
        "u\\",
        "u\x02",
        "u\x1F",
        "u/",
        "u;",
        "VIDEO_TS.IFO",
        "VIDEO_TS.BUP",
        "video_ts.ifo",
    };
    return names;
}

class joliet_order_test : public naming_fixture {
   protected:
    // Entries of a fresh root named by `names` (plus "." and "..") in list
    // order.
    std::vector<tree_entry*> entries_named(const std::vector<std::string>& names) {
        image_tree& t = *trees_.emplace_back(std::make_unique<image_tree>());
        tree_dir* root = make_root(t);
        for (const std::string& n : names) add_file(t, root, "x")->source_name = n;
        std::vector<tree_entry*> out;
        for (tree_entry* e = root->entries; e; e = e->next_in_dir) out.push_back(e);
        return out;
    }

    std::vector<std::unique_ptr<image_tree>> trees_;

    static int sign(int v) { return (v > 0) - (v < 0); }

    // A sort by keys leaves every entry where the comparison's sort does.
    void expect_same_order(const std::vector<tree_entry*>& entries, const std::string& what) {
        std::vector<tree_entry*> want = entries;
        std::sort(want.begin(), want.end(), [&](const tree_entry* a, const tree_entry* b) {
            return compare_joliet_order(*naming, a, b) < 0;
        });
        std::vector<tree_entry*> got = entries;
        sort_joliet_order(*naming, got);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], want[i])
                << what << ": position " << i << " holds \"" << got[i]->source_name
                << "\" instead of \"" << want[i]->source_name << "\"";
    }

    // The same in list order, reversed and shuffled.
    void expect_same_order_in_any_arrangement(const std::string& what) {
        std::vector<std::string> names = subtle_names();
        expect_same_order(entries_named(names), what + ", list order");
        std::reverse(names.begin(), names.end());
        expect_same_order(entries_named(names), what + ", reversed");
        std::mt19937 shuffle_seed(15);
        for (int round = 0; round < 5; ++round) {
            std::shuffle(names.begin(), names.end(), shuffle_seed);
            expect_same_order(entries_named(names), what + ", shuffled");
        }
    }
};

TEST_F(joliet_order_test, keys_compare_like_the_pairwise_comparison) {
    std::vector<tree_entry*> entries = entries_named(subtle_names());
    std::vector<std::vector<uint32_t>> keys;
    for (const tree_entry* e : entries) {
        keys.emplace_back();
        append_joliet_order_key(keys.back(), e->source_name, naming->input);
    }
    // "." and ".." (the first two) rank by themselves; compare the names.
    for (size_t i = 2; i < entries.size(); ++i)
        for (size_t j = 2; j < entries.size(); ++j) {
            int by_keys = keys[i] < keys[j] ? -1 : keys[j] < keys[i] ? 1 : 0;
            EXPECT_EQ(by_keys, sign(compare_joliet_order(*naming, entries[i], entries[j])))
                << "\"" << entries[i]->source_name << "\" against \"" << entries[j]->source_name
                << "\"";
        }
}

TEST_F(joliet_order_test, sorts_like_the_pairwise_comparison_in_latin1) {
    expect_same_order_in_any_arrangement("iso8859-1");
}

TEST_F(joliet_order_test, sorts_like_the_pairwise_comparison_in_other_input_sets) {
    for (const char* set : {"cp437", "koi8-r", "cp874", "cp10000", "iso8859-7"}) {
        const charset* input = find_charset(registry, set);
        ASSERT_NE(input, nullptr) << set;
        naming = std::make_unique<joliet_naming>(joliet_naming{opts, *input, nullptr, {}});
        expect_same_order_in_any_arrangement(set);
    }
}

TEST_F(joliet_order_test, sorts_like_the_pairwise_comparison_with_dvd_video_and_long_names) {
    opts.dvd_video = 1;
    opts.max_joliet_name = 103;
    expect_same_order_in_any_arrangement("dvd-video, joliet-long");
}

TEST_F(joliet_order_test, sorts_macintosh_names_in_their_own_set) {
    // Every third entry takes a Macintosh name read in cp10000; two of them
    // equal other entries' source names.
    opts.mac_name = 1;
    std::vector<std::string> mac_names = {"a", "\x8E", "zz;1", "\xA5x", "B", "\xE9"};
    naming = std::make_unique<joliet_naming>(
        joliet_naming{opts, naming->input, find_charset(registry, "cp10000"),
                      [&](const tree_entry& e) -> const std::string* {
                          if (e.source_name.empty()) return nullptr;
                          auto pick = static_cast<unsigned char>(e.source_name.back());
                          if (pick % 3 != 0) return nullptr;
                          return &mac_names[pick % mac_names.size()];
                      }});
    expect_same_order_in_any_arrangement("mac names");
}

}  // namespace
}  // namespace dp
