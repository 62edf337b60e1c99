/*
 * Checks the pattern lists and the sort weights, first by calling the readers and the queries
 * directly, then through settings, the pattern_filters view and a real directory scan. Each test
 * gets a new fixture with empty lists and its own temporary directory, where write_file puts the
 * list files it reads. A file that cannot be used ends in a program_exit exception after a
 * message, so those tests capture the messages and compare whole texts. The program name is a
 * global that begins these messages, which is why the fixture sets it and puts it back.
 */
#include "scan/pattern_lists.hpp"

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "tree/directories.hpp"
#include "unit/tree/names_test_support.hpp"

namespace dp {
namespace {

// A temporary directory for list files and small source trees.
class pattern_lists_test : public ::testing::Test {
   protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a string literal.
        char templ[] = "/tmp/pattern_lists_test.XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        base = templ;
        // The name is shared with every other test in the process. The old value is kept for
        // TearDown, and the fixed one makes the message prefix predictable.
        saved_name = program_name;
        program_name = "discpress";
    }
    void TearDown() override {
        program_name = saved_name;
        // FTW_DEPTH reports a directory after its contents, so remove finds it empty. FTW_PHYS
        // keeps the walk from following links out of the tree. The 16 limits the descriptors nftw
        // holds at once, not the depth it can reach.
        nftw(
            base.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    std::string at(const std::string& rel) const { return base + "/" + rel; }
    // Writes the text byte for byte, with no newline added, and returns the full path so that the
    // call can stand where a reader or a settings list wants a path. The open is checked with
    // EXPECT because ASSERT returns without a value and cannot be used in a function that returns
    // a string.
    std::string write_file(const std::string& rel, const std::string& text) {
        FILE* f = fopen(at(rel).c_str(), "w");
        EXPECT_NE(f, nullptr);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return at(rel);
    }

    std::string base;
    std::string saved_name;
    pattern_lists lists;
};

TEST_F(pattern_lists_test, matching_follows_shell_rules_with_the_path_name_flag) {
    struct row {
        const char* pattern;
        const char* text;
        bool match;
    } rows[] = {
        {"*.o", "main.o", true},
        {"*.o", "src/main.o", false},  // "*" never crosses a "/"
        {"src/*.c", "src/a.c", true},
        {"src/*.c", "src/sub/a.c", false},
        {"/tmp/src/*.c", "/tmp/src/a.c", true},
        {"file?", "file1", true},
        {"file?", "file/", false},
        {"[ab]*", "beta", true},
        {"[ab]*", "gamma", false},
        {"", "", true},  // an empty line in a list file matches only ""
        {"", "x", false},
        {"dir/file name", "dir/file name", true},
    };
    for (const row& r : rows) {
        // A new set of lists for each row, so a match can come from that row's pattern alone.
        pattern_lists one;
        ASSERT_EQ(add_pattern(one, r.pattern, LIST_EXCLUDED), 1);
        EXPECT_EQ(matches_list(one, r.text, LIST_EXCLUDED), r.match)
            << r.pattern << " against " << r.text;
    }
}

TEST_F(pattern_lists_test, lists_are_kept_apart_and_numbers_beyond_four_are_ignored) {
    EXPECT_EQ(add_pattern(lists, "*.o", LIST_HIDE_ISO), 1);
    // A number outside the lists is no error: add_pattern answers 0 and stores nothing, and
    // matches_list below answers false.
    EXPECT_EQ(add_pattern(lists, "*.o", 5), 0);
    EXPECT_EQ(add_pattern(lists, "*.o", -1), 0);
    // One pattern went into one list, so exactly one turn of this loop may answer true. A pattern
    // stored in a neighbouring list would show up here.
    for (int list = 0; list < PATTERN_LIST_COUNT; ++list) {
        EXPECT_EQ(list_in_use(lists, list), list == LIST_HIDE_ISO) << list;
        EXPECT_EQ(matches_list(lists, "a.o", list), list == LIST_HIDE_ISO) << list;
    }
    EXPECT_FALSE(matches_list(lists, "a.o", 5));
    release_list(lists, LIST_HIDE_ISO);
    EXPECT_FALSE(list_in_use(lists, LIST_HIDE_ISO));
    EXPECT_FALSE(matches_list(lists, "a.o", LIST_HIDE_ISO));
}

// These words are built into the "Can't open ... file list" messages tested further down, so
// changing one changes a message. The number just past the last list gives an empty string and not
// a null pointer, which EXPECT_STREQ would tell apart.
TEST_F(pattern_lists_test, kind_names_are_the_message_texts) {
    EXPECT_STREQ(pattern_kind_name(LIST_EXCLUDED), "excluded");
    EXPECT_STREQ(pattern_kind_name(LIST_HIDE_ISO), "excluded ISO-9660");
    EXPECT_STREQ(pattern_kind_name(LIST_HIDE_JOLIET), "excluded Joliet");
    EXPECT_STREQ(pattern_kind_name(LIST_HIDDEN_ATTR), "hidden attribute ISO-9660");
    EXPECT_STREQ(pattern_kind_name(LIST_HIDE_HFS), "excluded HFS");
    EXPECT_STREQ(pattern_kind_name(PATTERN_LIST_COUNT), "");
}

TEST_F(pattern_lists_test, a_list_file_adds_every_line_without_its_newline) {
    // Four patterns come out of this text: the empty line between the first two newlines is kept
    // as an empty pattern, and the end of the file closes the last line just as a newline would.
    std::string path = write_file("list", "*.o\n\nsrc/*.c\nlast-without-newline");
    read_pattern_file(lists, path, LIST_HIDDEN_ATTR);
    const std::vector<std::string> expected = {"*.o", "", "src/*.c", "last-without-newline"};
    EXPECT_EQ(lists.patterns[LIST_HIDDEN_ATTR], expected);
    EXPECT_TRUE(matches_list(lists, "", LIST_HIDDEN_ATTR));
    EXPECT_TRUE(matches_list(lists, "last-without-newline", LIST_HIDDEN_ATTR));
}

TEST_F(pattern_lists_test, a_line_longer_than_one_read_becomes_two_patterns) {
    // One read takes at most LIST_LINE_LIMIT - 1 characters. Of the LIST_LINE_LIMIT + 10 letters
    // that leaves 11 for the second read, which also meets the newline and drops it.
    std::string long_line(LIST_LINE_LIMIT + 10, 'a');
    read_pattern_file(lists, write_file("list", long_line + "\n"), LIST_EXCLUDED);
    ASSERT_EQ(lists.patterns[LIST_EXCLUDED].size(), 2u);
    EXPECT_EQ(lists.patterns[LIST_EXCLUDED][0].size(), LIST_LINE_LIMIT - 1);
    EXPECT_EQ(lists.patterns[LIST_EXCLUDED][1].size(), 11u);
}

TEST_F(pattern_lists_test, unopenable_list_files_stop_the_program_with_the_kind_and_path) {
    struct row {
        int list;
        const char* text;
    } rows[] = {
        {LIST_EXCLUDED, "Can't open excluded file list "},
        {LIST_HIDE_ISO, "Can't open excluded ISO-9660 file list "},
        {LIST_HIDDEN_ATTR, "Can't open hidden attribute ISO-9660 file list "},
    };
    for (const row& r : rows) {
        // Declared inside the loop so that each row is compared with its own message and not with
        // the text of the rows before it.
        captured_messages messages;
        std::string missing = at("missing");
        try {
            read_pattern_file(lists, missing, r.list);
            // Reached only when the call returned normally, which would mean that the list file's
            // failure to open was passed over.
            ADD_FAILURE() << "no stop for list " << r.list;
        } catch (const program_exit& e) {
            EXPECT_EQ(e.status, ENOENT);
        }
        EXPECT_EQ(messages.text(),
                  "discpress: " + system_error_text(ENOENT) + ". " + r.text + missing + "\n");
    }
}

// The cut is made at whichever blank comes last, space or tab: "a b\t-7" is cut at the tab, "a\tb
// 5" at the space. What follows is read as a number up to the first character that does not fit,
// so "42abc" gives 42 and "many" gives 0, and values too large for 32 bits stop at INT32_MAX or
// INT32_MIN.
TEST_F(pattern_lists_test, sort_lines_split_at_the_last_blank) {
    struct row {
        const char* line;
        const char* pattern;
        int32_t weight;
    } rows[] = {
        {"dir/file name 100", "dir/file name", 100},  // inner spaces stay in the pattern
        {"a b\t-7", "a b", -7},                       // a tab after the last space
        {"a\tb 5", "a\tb", 5},                        // the last space after a tab
        {"only\t+12", "only", 12},                    // tab alone, leading sign
        {"name many", "name", 0},                     // no number gives 0
        {"name 42abc", "name", 42},                   // the number stops at a non-digit
        {"name ", "name", 0},
        {"big 99999999999", "big", INT32_MAX},  // held at the 32-bit ends
        {"small -99999999999", "small", INT32_MIN},
    };
    for (const row& r : rows) {
        std::string pattern;
        // A value that no row expects, so a split that forgot to write the weight would fail the
        // comparison.
        int32_t weight = 1234;
        ASSERT_TRUE(split_sort_line(r.line, pattern, weight)) << r.line;
        EXPECT_EQ(pattern, r.pattern) << r.line;
        EXPECT_EQ(weight, r.weight) << r.line;
    }
    std::string pattern;
    int32_t weight = 0;
    // A line without a blank has no weight to cut off, and the answer is false. read_sort_file
    // turns such a line into a fatal format error.
    EXPECT_FALSE(split_sort_line("no-separator", pattern, weight));
    EXPECT_FALSE(split_sort_line("", pattern, weight));
}

TEST_F(pattern_lists_test, the_reserved_weight_is_stored_one_higher) {
    // INT32_MIN is never handed back as a stored weight. It is raised by one on both ways in, the
    // direct call here and the line of a sort file below.
    ASSERT_EQ(add_weight(lists, "a", INT32_MIN), 1);
    EXPECT_EQ(weight_of(lists, "a", 0), INT32_MIN + 1);
    read_sort_file(lists, write_file("sort", "b -2147483648\n"));
    EXPECT_EQ(weight_of(lists, "b", 0), INT32_MIN + 1);
}

TEST_F(pattern_lists_test, the_newest_matching_sort_record_wins) {
    // All three lines match /src/big, and the last one gives 30 even though the second names the
    // path exactly: the order of reading decides, not how precise a pattern is.
    read_sort_file(lists, write_file("sort", "/src/* 10\n/src/big 20\n/src/* 30\n"));
    EXPECT_EQ(weight_of(lists, "/src/big", -1), 30);  // the later line
    EXPECT_EQ(weight_of(lists, "/src/small", -1), 30);
    EXPECT_EQ(weight_of(lists, "/src/sub/x", -1), -1);  // no match: the default
    read_sort_file(lists, write_file("sort2", "/src/big 5\n"));
    EXPECT_EQ(weight_of(lists, "/src/big", -1), 5);  // a later file is tried first
    release_weights(lists);
    EXPECT_EQ(weight_of(lists, "/src/big", -1), -1);
}

TEST_F(pattern_lists_test, bad_or_missing_sort_files_stop_the_program) {
    {
        captured_messages messages;
        // The valid first line does not save the file. The message quotes the offending line on a
        // second line of its own, after a tab.
        std::string path = write_file("sort", "good 1\nbad-line\n");
        EXPECT_THROW(read_sort_file(lists, path), program_exit);
        EXPECT_EQ(messages.text(), "discpress: Incorrect sort file format\n\tbad-line\n");
    }
    {
        captured_messages messages;
        EXPECT_THROW(read_sort_file(lists, at("missing")), program_exit);
        EXPECT_EQ(messages.text(), "discpress: " + system_error_text(ENOENT) +
                                       ". Can't open sort file list " + at("missing") + "\n");
    }
}

TEST_F(pattern_lists_test, settings_fill_each_list_and_the_sort_list) {
    settings opts;
    // Single patterns and list files are two ways into the same lists: "*.o" comes from a setting
    // and "*.tmp" from a file, and both must end in LIST_EXCLUDED.
    opts.exclude_patterns = {"*.o"};
    opts.exclude_lists = {write_file("ex", "*.tmp\n")};
    opts.hide_patterns = {"secret"};
    opts.hidden_lists = {write_file("hidden", "quiet\n")};
    opts.hide_joliet_patterns = {"j"};
    opts.hide_hfs_patterns = {"h"};
    // With two -sort files the later one's lines are tried first.
    opts.sort_files = {write_file("sort", "/a 3\n/b 1\n"), write_file("sort2", "/b 7\n")};
    fill_pattern_lists(lists, opts);
    EXPECT_TRUE(matches_list(lists, "x.o", LIST_EXCLUDED));
    EXPECT_TRUE(matches_list(lists, "x.tmp", LIST_EXCLUDED));
    EXPECT_TRUE(matches_list(lists, "secret", LIST_HIDE_ISO));
    EXPECT_TRUE(matches_list(lists, "quiet", LIST_HIDDEN_ATTR));
    EXPECT_TRUE(matches_list(lists, "j", LIST_HIDE_JOLIET));
    EXPECT_TRUE(matches_list(lists, "h", LIST_HIDE_HFS));
    EXPECT_EQ(weight_of(lists, "/a", 0), 3);
    EXPECT_EQ(weight_of(lists, "/b", 0), 7);

    release_pattern_lists(lists);
    for (int list = 0; list < PATTERN_LIST_COUNT; ++list) EXPECT_FALSE(list_in_use(lists, list));
    EXPECT_TRUE(lists.weights.empty());
}

// A list not in use matches nothing and, without sort records, a path keeps
// its weight; the filters read the lists as they are when asked.
TEST_F(pattern_lists_test, filters_answer_only_from_lists_in_use) {
    // Made while the lists are empty and used again after patterns are added. The later answers
    // change with the lists, so this object refers to them and they must outlive it.
    const pattern_filters filters(lists);
    for (const char* text : {"a.o", "a.c", "hello", "/w/x"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(filters.excluded(text));
        EXPECT_FALSE(filters.hidden_iso(text));
        EXPECT_FALSE(filters.hidden_attr(text));
        EXPECT_FALSE(filters.hidden_joliet(text));
        EXPECT_FALSE(filters.hidden_hfs(text));
        EXPECT_EQ(filters.sort_weight(text, 3), 3);
    }

    add_pattern(lists, "*.o", LIST_EXCLUDED);
    add_pattern(lists, "h*", LIST_HIDE_HFS);
    add_weight(lists, "/w/*", 9);
    // "hello" fits the pattern "h*", which was added to the HFS list alone, so the other hiding
    // questions must still answer false.
    EXPECT_FALSE(filters.hidden_iso("hello"));
    EXPECT_FALSE(filters.hidden_attr("hello"));
    EXPECT_FALSE(filters.hidden_joliet("hello"));
    EXPECT_TRUE(filters.excluded("a.o"));
    EXPECT_FALSE(filters.excluded("a.c"));
    EXPECT_TRUE(filters.hidden_hfs("hello"));
    EXPECT_EQ(filters.sort_weight("/w/x", 1), 9);
    EXPECT_EQ(filters.sort_weight("/v/x", 1), 1);
}

// The hooks through the scanner: exclusion by short name and by full path,
// hiding, the hidden attribute and sort weights.
TEST_F(pattern_lists_test, the_scanner_applies_the_installed_lists) {
    ASSERT_EQ(mkdir(at("src").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(at("src/sub").c_str(), 0755), 0);
    for (const char* f : {"src/a.o", "src/keep.c", "src/drop.c", "src/hide.txt", "src/quiet.txt",
                          "src/sub/heavy", "src/sub/light"})
        write_file(f, "data");
    settings opts;
    opts.sort_files = {"sort"};  // its weights are the ones added below
    image_tree tree;
    scan_state state;
    // "*.o" is matched against the short name, while the next pattern holds slashes and can match
    // nothing but the full path. The scanner has to ask with both forms for a.o and drop.c to be
    // left out.
    add_pattern(lists, "*.o", LIST_EXCLUDED);
    add_pattern(lists, at("src/drop.c"), LIST_EXCLUDED);
    add_pattern(lists, "hide.txt", LIST_HIDE_ISO);
    // This pattern reaches hide.txt as well as quiet.txt through their paths. hide.txt therefore
    // ends with both flags, and quiet.txt with the hidden attribute alone.
    add_pattern(lists, at("src/*.txt"), LIST_HIDDEN_ATTR);
    add_weight(lists, at("src/sub"), 7);
    add_weight(lists, at("src/sub/heavy"), 50);
    const pattern_filters filters(lists);
    // The hooks hold a plain pointer, so the filters object has to live until the scan is over.
    state.hooks.filters = &filters;

    captured_messages messages;
    tree_dir* root =
        find_or_create_dir(opts, tree, state.hooks, nullptr, "", tree.new_entry(), true);
    ASSERT_EQ(scan_directory(opts, tree, state, root, at("src"), root->self_entry), 1);
    auto find = [](tree_dir* dir, const std::string& name) -> tree_entry* {
        for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
            if (e->source_name == name) return e;
        return nullptr;
    };
    EXPECT_EQ(find(root, "a.o"), nullptr);
    EXPECT_EQ(find(root, "drop.c"), nullptr);
    ASSERT_NE(find(root, "keep.c"), nullptr);
    tree_entry* hidden = find(root, "hide.txt");
    tree_entry* quiet = find(root, "quiet.txt");
    ASSERT_NE(hidden, nullptr);
    ASSERT_NE(quiet, nullptr);
    EXPECT_TRUE(hidden->entry_flags & ENTRY_NO_ISO9660);
    EXPECT_TRUE(hidden->entry_flags & ENTRY_HIDDEN_ATTR);
    EXPECT_FALSE(quiet->entry_flags & ENTRY_NO_ISO9660);
    // The hidden attribute is not just an entry flag: it is already set as the existence bit in
    // the ISO record's flags byte when the scan returns.
    EXPECT_EQ(quiet->iso_record[iso_dr::flags] & ISO_FLAG_EXISTENCE, ISO_FLAG_EXISTENCE);
    EXPECT_EQ(find(root, "keep.c")->iso_record[iso_dr::flags] & ISO_FLAG_EXISTENCE, 0);

    // Entries of a weighted directory start from its weight.
    tree_dir* sub = root->first_child;
    ASSERT_NE(sub, nullptr);
    // sub takes 7 from its own record. heavy has a record too and gets 50, light has none and
    // inherits 7, and keep.c lies outside sub and stays at 0.
    EXPECT_EQ(find(root, "sub")->sort_weight, 7);
    EXPECT_EQ(find(sub, "heavy")->sort_weight, 50);
    EXPECT_EQ(find(sub, "light")->sort_weight, 7);
    EXPECT_EQ(find(root, "keep.c")->sort_weight, 0);
}

}  // namespace
}  // namespace dp
