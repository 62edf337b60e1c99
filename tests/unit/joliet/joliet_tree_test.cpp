/*
 * Checks how Joliet names are measured, converted, ordered and sized, on small trees built by
 * hand. A test takes a root from make_root, adds entries, sets names or flags where needed, and
 * calls one of the Joliet functions. The finish functions leave their results in the entries' and
 * directories' joliet_ fields and in joliet_results, where the checks read them. Options set in a
 * test body still reach the naming that the fixture built earlier.
 */
#include "joliet/joliet_tree.hpp"

#include <gtest/gtest.h>

#include "support/diagnostics.hpp"
#include "unit/joliet/joliet_test_tree.hpp"

namespace dp {
namespace {

using iso_test::add_file;
using iso_test::add_subdir;
using iso_test::make_root;
using joliet_test::naming_fixture;
using joliet_test::ucs2;

// A name, the limit in characters, and the bytes its Joliet form takes.
struct length_case {
    const char* what;
    std::string name;
    int limit;
    int bytes;
};

// Each counted character takes two bytes, so 70 letters under a limit of 64 give 128. UTF-8 is
// recognized although the input set is iso8859-1: E9 has the form of a three-byte lead, so it
// forms one character with the two bytes after it, while A9 and FF lead nothing and count singly.
const length_case LENGTH_CASES[] = {
    {"ascii", "abc", 64, 6},
    {"cut at the limit", std::string(70, 'x'), 64, 128},
    {"cut at the long limit", std::string(120, 'x'), 103, 206},
    {"cut at the UDF limit", std::string(300, 'x'), 255, 510},
    {"two-byte UTF-8 is one character", "\xC3\xA9t\xC3\xA9", 64, 6},
    {"three-byte UTF-8 is one character", "\xE6\x97\xA5\xE6\x9C\xAC", 64, 4},
    {"incomplete sequence ends the name", "ab\xC3", 64, 4},
    {"Latin-1 E9 swallows the next two bytes", "\xE9t\xE9", 64, 2},
    {"other high bytes count one each", "\xA9\xFF", 64, 4},
    {"a NUL ends the name", std::string("ab\0cd", 5), 64, 4},
};

class name_bytes_test : public naming_fixture, public testing::WithParamInterface<length_case> {};

TEST_P(name_bytes_test, counts_characters_up_to_the_limit) {
    const length_case& c = GetParam();
    EXPECT_EQ(joliet_name_bytes(c.name, naming->input, c.limit), c.bytes) << c.what;
}

INSTANTIATE_TEST_SUITE_P(cases, name_bytes_test, testing::ValuesIn(LENGTH_CASES));

using joliet_tree_test = naming_fixture;

TEST_F(joliet_tree_test, identifiers_replace_forbidden_characters_and_mark_dots) {
    tree_dir* root = make_root(tree);
    tree_entry* odd = add_file(tree, root, "x");
    odd->source_name = "a:b*c";
    EXPECT_EQ(joliet_identifier(*naming, *odd), ucs2("a_b_c"));
    // The first two entries of a directory are "." and "..", whose identifiers are one byte long
    // instead of two bytes per character.
    EXPECT_EQ(joliet_identifier(*naming, *root->entries), std::vector<uint8_t>{0x00});
    EXPECT_EQ(joliet_identifier(*naming, *root->entries->next_in_dir), std::vector<uint8_t>{0x01});
}

TEST_F(joliet_tree_test, orders_dots_first_then_by_character_values) {
    tree_dir* root = make_root(tree);
    for (const char* name : {"b", "\xC3\xA9", "B", "a;1", "a", "ab"}) add_file(tree, root, name);
    joliet_results out;
    EXPECT_EQ(finish_joliet_directory(*naming, tree, root, out), 0);
    // "B" (42 hex) precedes "a" (61 hex), and E9 comes last. "a;1" precedes "ab" because ";" sorts
    // ahead of other characters.
    std::vector<std::string> want = {".", "..", "B", "a", "a;1", "ab", "b", "\xC3\xA9"};
    EXPECT_EQ(joliet_names(root), want);
}

TEST_F(joliet_tree_test, dvd_video_puts_video_ts_ifo_after_the_dots) {
    opts.dvd_video = 1;
    tree_dir* root = make_root(tree);
    add_file(tree, root, "A.VOB");
    add_file(tree, root, "VIDEO_TS.IFO");
    joliet_results out;
    finish_joliet_directory(*naming, tree, root, out);
    std::vector<std::string> want = {".", "..", "VIDEO_TS.IFO", "A.VOB"};
    EXPECT_EQ(joliet_names(root), want);
}

TEST_F(joliet_tree_test, sizes_records_directories_and_the_path_table) {
    opts.max_joliet_name = 103;
    tree_dir* root = make_root(tree);
    add_subdir(tree, root, "sub");  // path record 8 + 6
    tree_entry* hidden = add_file(tree, root, "hidden");
    hidden->entry_flags |= ENTRY_NO_JOLIET;
    // Dots 68, then 34 + 2 * 100 = 234 per file: the ninth file would pass
    // the end of the first sector and moves to the next one; "sub" (40)
    // sorts last.
    for (char c = 'a'; c < 'a' + 9; ++c) add_file(tree, root, std::string(100, c));
    joliet_results out;
    ASSERT_EQ(finish_joliet_tree(*naming, tree, out), 0);
    // The root's path table record takes 10 bytes: 8 fixed ones, a one-byte identifier and a pad
    // byte.
    EXPECT_EQ(out.path_table_bytes, 10u + 14u);
    // The hidden file is left out of the chain, and its record of 46 bytes is missing from the
    // directory size below.
    EXPECT_EQ(hidden->joliet_next, nullptr);
    EXPECT_EQ(root->entries->joliet_record_length, 34);
    EXPECT_EQ(root->first_child->self_entry->joliet_record_length, 34 + 6);
    EXPECT_EQ(root->joliet_size, 2048u + 234u + 40u);
    EXPECT_EQ(root->first_child->joliet_size, 68u);
}

TEST_F(joliet_tree_test, names_equal_within_the_limit_clash) {
    // The two names share their first 64 characters, so the default limit cuts them to the same
    // identifier.
    std::string common(64, 'n');
    tree_dir* root = make_root(tree);
    add_file(tree, root, common + "-one")->set_whole_path("src/one");
    add_file(tree, root, common + "-two")->set_whole_path("src/two");
    iso_test::captured_messages messages;
    joliet_results out;
    EXPECT_EQ(finish_joliet_tree(*naming, tree, out), 1);
    EXPECT_NE(messages.text().find("Error: src/one and src/two have the same Joliet name"),
              std::string::npos)
        << messages.text();

    // The same tree is finished again: with 103 characters the difference at the 66th one counts,
    // and the clash is gone.
    opts.max_joliet_name = 103;
    joliet_results long_out;
    EXPECT_EQ(finish_joliet_tree(*naming, tree, long_out), 0);
}

TEST_F(joliet_tree_test, names_that_become_equal_identifiers_clash) {
    tree_dir* root = make_root(tree);
    // Both names turn into "a_b", so the clash shows only in the converted form.
    add_file(tree, root, "a:b");
    add_file(tree, root, "a*b");
    iso_test::captured_messages messages;
    joliet_results out;
    EXPECT_EQ(finish_joliet_tree(*naming, tree, out), 1);
}

TEST_F(joliet_tree_test, relocation_dir_counts_for_the_path_table_but_is_not_ordered) {
    tree_dir* root = make_root(tree);
    tree_dir* moved = add_subdir(tree, root, "rr_moved");
    moved->status_flags |= DIR_NO_JOLIET;
    moved->self_entry->entry_flags |= ENTRY_NO_JOLIET;
    tree.relocation_dir = moved;
    add_subdir(tree, moved, "deep");  // a relocated directory: 8 + 8
    joliet_results out;
    ASSERT_EQ(finish_joliet_tree(*naming, tree, out), 0);
    // The root gives 10 and "deep" 16. A record for "rr_moved" itself would take 8 + 16 bytes and
    // is not in the sum.
    EXPECT_EQ(out.path_table_bytes, 10u + 16u);
    EXPECT_EQ(moved->joliet_entries, nullptr);
    EXPECT_EQ(moved->first_child->joliet_size, 68u);
}

}  // namespace
}  // namespace dp
