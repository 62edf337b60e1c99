// Directory finishing on small trees built in memory.
#include "tree/finish.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "iso9660/iso9660_format.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "tree/iso_name.hpp"
#include "tree/tree.hpp"
#include "unit/tree/names_test_support.hpp"

namespace dp {
namespace {

// A root with "." and ".." and helpers to add entries the way the scanner
// does (pushed at the head of the list, with a translation-table line).
struct small_tree {
    settings opts;
    image_tree tree;
    // Points to the same directory as tree.root_dir. The tree creates it, so small_tree has
    // nothing to free.
    tree_dir* root;

    small_tree() {
        root = tree.new_dir();
        // The root is its own parent, so a walk up through parent ends here and not at a null
        // pointer.
        root->parent = root;
        root->set_whole_path(tree.paths, "/src");
        tree.root_dir = root;
        add_dots(root);
    }

    // Adds at the head of the list, so the entry added last is the first one finishing meets.
    // Tests that depend on the meeting order therefore add their files in reverse.
    tree_entry* push(tree_dir* dir, const std::string& source, bool is_directory) {
        tree_entry* e = tree.new_entry();
        e->source_name = source;
        e->owner_dir = dir;
        if (is_directory) e->iso_record[iso_dr::flags] = ISO_FLAG_DIRECTORY;
        e->next_in_dir = dir->entries;
        dir->entries = e;
        return e;
    }
    void add_dots(tree_dir* dir) {
        // Pushed as ".." and then ".", which leaves "." ahead of "..". Files added later land in
        // front of both until finishing sorts the list.
        for (const char* dot : {"..", "."}) {
            tree_entry* e = push(dir, dot, true);
            make_iso_name(opts, dot, *e, true);
        }
        // These flags tell finishing that the dot entries exist. AddsMissingDotEntries clears them
        // together with the list to have the dots made again.
        dir->status_flags |= DIR_DOT_ADDED | DIR_DOTDOT_ADDED;
    }
    tree_entry* file(const std::string& source, tree_dir* dir = nullptr) {
        dir = dir ? dir : root;
        tree_entry* e = push(dir, source, false);
        e->share_whole_path(tree.paths, dir->whole_path() + "/" + source);
        // A pending table line holds the type letter, a tab and the source name. Finishing puts
        // the padded ISO9660 name between the letter and the tab.
        e->set_table_text("F\t" + source + "\n");
        make_iso_name(opts, source, *e, false);
        return e;
    }
    // Builds both halves of a subdirectory: the entry in the parent's list and the tree_dir that
    // self_entry ties to it. Finishing needs the two linked, because names are stored in the entry
    // and the children in the tree_dir.
    tree_dir* subdir(const std::string& source, tree_dir* parent = nullptr) {
        parent = parent ? parent : root;
        tree_entry* e = push(parent, source, true);
        e->share_whole_path(tree.paths, parent->whole_path() + "/" + source);
        e->set_table_text("D\t" + source + "\n");
        make_iso_name(opts, source, *e, true);
        tree_dir* d = tree.new_dir();
        d->parent = parent;
        d->self_entry = e;
        d->set_whole_path(tree.paths, e->whole_path());
        d->dir_name = source;
        d->nesting_depth = parent->nesting_depth + 1;
        // Walks the links themselves and not the nodes, so the first child needs no special case.
        // Siblings thus stay in creation order, the opposite of entries, which are pushed at the
        // head.
        tree_dir** link = &parent->first_child;
        while (*link) link = &(*link)->next_sibling;
        *link = d;
        add_dots(d);
        return d;
    }
    // Lists the names in current list order, which is sorted only after finish(). The dot entries
    // have a one-byte name of 0 or 1 that would print as nothing or as a control character, so
    // they are spelled out here.
    std::vector<std::string> names(const tree_dir* dir) const {
        std::vector<std::string> out;
        for (const tree_entry* e = dir->entries; e; e = e->next_in_dir)
            out.push_back(e->iso_record[iso_dr::name_length] == 1 && e->iso_name()[0] < 2
                              ? (e->iso_name()[0] == 0 ? "." : "..")
                              : e->iso_name());
        return out;
    }
    // Returns the status of finish_tree and keeps the path table size for the tests. A fatal error
    // leaves through program_exit, and path_table_bytes then stays as it was.
    int finish() {
        finish_results results;
        int status = finish_tree(opts, tree, root, results);
        path_table_bytes = results.path_table_bytes;
        return status;
    }
    uint32_t path_table_bytes = 0;
};

// The length is 33 plus the name, made even, then plus the Rock Ridge bytes, made even again. For
// {6, 33} that is 39 to 40, then 73 to 74; padding once at the end would give 72.
TEST(FinishTree, RecordLengthsArePaddedToEven) {
    struct row {
        size_t id, rr, expected;
    } rows[] = {{1, 0, 34}, {5, 0, 38}, {6, 0, 40}, {5, 33, 72}, {6, 33, 74}, {6, 34, 74}};
    for (const row& r : rows) EXPECT_EQ(directory_record_length(r.id, r.rr), r.expected) << r.id;
}

// With equal ranks the entry already in the name table gives way, so the file met first is renamed
// and the one met later keeps its name. Short names cut the base to five characters to make room
// for three digits, giving REPOR000; long names have room for REPORT000.
TEST(FinishTree, ClashingNamesGetANumberedName) {
    struct row {
        std::function<void(settings&)> options;
        const char* renamed;
        const char* kept;
    } rows[] = {
        {nullptr, "REPOR000.TXT;1", "REPORT.TXT;1"},
        {[](settings& s) { s.full_iso_names = s.long_iso_names = true; }, "REPORT000.TXT;1",
         "REPORT.TXT;1"},
        {[](settings& s) { s.omit_version = 1; }, "REPOR000.TXT", "REPORT.TXT"},
    };
    for (const row& r : rows) {
        small_tree t;
        // A null row gives an empty std::function, and calling that would throw, hence the test.
        if (r.options) r.options(t.opts);
        tree_entry* later = t.file("report.txt");
        tree_entry* first = t.file("REPORT.TXT");  // head of the list: met first
        // Created before finish() so that it catches the message printed during the renaming.
        captured_messages messages;
        ASSERT_EQ(t.finish(), 0);
        EXPECT_STREQ(first->iso_name(), r.renamed);
        EXPECT_STREQ(later->iso_name(), r.kept);
        // A rename has to refresh the length fields in the record as well as the text, since the
        // new name can be longer or shorter than the old one.
        EXPECT_EQ(first->iso_record[iso_dr::name_length], std::strlen(r.renamed));
        EXPECT_EQ(first->iso_record[iso_dr::length],
                  directory_record_length(std::strlen(r.renamed), 0));
        // The message gives the full path of the renamed file, but only the source name of the
        // file it clashed with.
        EXPECT_EQ(messages.text(),
                  std::string("Using ") + r.renamed + " for  /src/REPORT.TXT (report.txt)\n");
    }
}

// Names that readers would show alike, and names that only look alike to
// a table that stops at the first ";".
TEST(FinishTree, NamesAreUniqueAsReadersShowThem) {
    struct row {
        const char* what;
        bool relaxed;
        const char* first;  // met first (head of the list); "/" ends a directory
        const char* second;
        const char* first_name;  // ISO9660 names after finishing
        const char* second_name;
    } rows[] = {
        // A directory "my docs" and a file "my_docs": MY_DOCS and MY_DOCS.;1
        // both read back as my_docs.
        {"directory first", false, "my docs/", "my_docs", "MY_DO000", "MY_DOCS.;1"},
        {"file first", false, "my_docs", "my docs/", "MY_DO000.;1", "MY_DOCS"},
        {"two files", false, "a", "a.", "A000.;1", "A.;1"},
        // Only a final ";" and digits is a version.
        {"semicolons in names", true, "x;a", "x;b", "X;A.;1", "X;B.;1"},
        {"semicolon clash", true, "x;a", "X;A", "X;A000.;1", "X;A.;1"},
        {"semicolon and digits", true, "x;1", "x", "X;1.;1", "X.;1"},
        {"directories with semicolons", true, "d;a/", "d;b/", "D;A", "D;B"},
    };
    for (const row& r : rows) {
        small_tree t;
        t.opts.relaxed_filenames = r.relaxed;
        // Takes the source by value so that the "/" marker can be cut off without touching the
        // row. For a directory it returns the entry in the parent's list, since that is where the
        // ISO9660 name is.
        auto add = [&](std::string source) {
            if (source.back() != '/') return t.file(source);
            source.pop_back();
            return t.subdir(source)->self_entry;
        };
        // The second entry is added first, because a later push goes to the head and is met
        // earlier.
        tree_entry* second = add(r.second);
        tree_entry* first = add(r.first);
        captured_messages messages;
        ASSERT_EQ(t.finish(), 0) << r.what << messages.text();
        EXPECT_STREQ(first->iso_name(), r.first_name) << r.what;
        EXPECT_STREQ(second->iso_name(), r.second_name) << r.what;
    }
}

// Of the 38 files one keeps A.TXT and 37 are renamed. The suffix counts in base 36: rename 9 is
// 009, rename 10 is 00A, rename 35 is 00Z and rename 36 is 010. Rename n stands at names[3 + n],
// after the two dots and A.TXT, as "." sorts before digits.
TEST(FinishTree, CandidatesCountThroughDigitsAndLetters) {
    small_tree t;
    t.opts.verbose = 0;
    // 38 files named "a.txt", "A.TXT", ... all convert to A.TXT;1.
    std::vector<tree_entry*> files;
    for (int i = 0; i < 38; ++i) files.push_back(t.file(std::string(i % 2 ? "a" : "A") + ".txt"));
    captured_messages messages;
    ASSERT_EQ(t.finish(), 0);
    std::vector<std::string> names = t.names(t.root);
    ASSERT_EQ(names.size(), 40u);
    EXPECT_EQ(names[2], "A.TXT;1");
    EXPECT_EQ(names[3], "A000.TXT;1");
    EXPECT_EQ(names[12], "A009.TXT;1");
    EXPECT_EQ(names[13], "A00A.TXT;1");
    EXPECT_EQ(names[38], "A00Z.TXT;1");
    EXPECT_EQ(names[39], "A010.TXT;1");
    EXPECT_EQ(messages.text(), "");  // verbose 0
}

// The rank decides before the order does: the entry with the lower clash_rank is renamed,
// whichever is met first. Both orders are run because with equal ranks the result would depend on
// the order.
TEST(FinishTree, UserFileYieldsToGeneratedEntry) {
    for (bool generated_first : {false, true}) {
        small_tree t;
        t.opts.verbose = 0;
        tree_entry* generated = nullptr;
        tree_entry* user = nullptr;
        auto make_generated = [&] {
            generated = t.tree.new_entry();
            // Must be set before finish(), which compares the ranks while it resolves the clash.
            // The user's file keeps its default, lower rank.
            generated->clash_rank = 0x8000;
            generated->source_name = "boot.catalog";
            generated->owner_dir = t.root;
            make_iso_name(t.opts, generated->source_name, *generated, false);
            generated->next_in_dir = t.root->entries;
            t.root->entries = generated;
        };
        // The flag says which entry is met first, so the generated entry is pushed last when it is
        // true.
        if (!generated_first) make_generated();
        user = t.file("boot.cat");
        if (generated_first) make_generated();
        ASSERT_EQ(t.finish(), 0);
        EXPECT_STREQ(generated->iso_name(), "BOOT.CAT;1");
        EXPECT_STREQ(user->iso_name(), "BOOT000.CAT;1");
    }
}

TEST(FinishTree, TranslationTableListsEveryEntry) {
    small_tree t;
    t.opts.translation_table = 1;
    // Makes finishing mark the table entry with ENTRY_NO_JOLIET, which is checked below.
    t.opts.hide_joliet_trans_tbl = 1;
    t.subdir("docs");
    t.file("read me.txt");
    tree_entry* catalog = t.file("boot.catalog");
    catalog->entry_flags |= ENTRY_IN_MEMORY;
    // The length is passed explicitly because the content has a zero byte in it, where a plain C
    // string would end.
    catalog->set_whole_path(std::string("\x01\x00\x02", 3));  // content while the line is pending
    ASSERT_EQ(t.finish(), 0);

    std::vector<std::string> names = t.names(t.root);
    ASSERT_EQ(names.size(), 6u);
    EXPECT_EQ(names[2], "BOOT.CAT;1");
    EXPECT_EQ(names[3], "DOCS");
    EXPECT_EQ(names[4], "READ_ME.TXT;1");
    EXPECT_EQ(names[5], "TRANS.TBL;1");
    tree_entry* table =
        t.root->entries->next_in_dir->next_in_dir->next_in_dir->next_in_dir->next_in_dir;
    // The name is padded to 208 characters, so the tab stands in the same column on every line. A
    // line takes 212 bytes plus the source name; the three lines here take 224, 216 and 223,
    // together 663.
    auto line = [](char type, const std::string& iso, const std::string& source) {
        return std::string(1, type) + " " + iso + std::string(208 - iso.size(), ' ') + "\t" +
               source + "\n";
    };
    std::string expected = line('F', "BOOT.CAT;1", "boot.catalog") + line('D', "DOCS", "docs") +
                           line('F', "READ_ME.TXT;1", "read me.txt");
    // The recorded size is the 663 bytes of text, while the buffer is filled with zeros up to a
    // whole 2048-byte sector. A reader of the disc thus doesn't see the padding as part of the
    // file.
    EXPECT_EQ(table->byte_size, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(get_le32(table->iso_record + iso_dr::size), expected.size());
    ASSERT_EQ(table->table_text().size(), 2048u);
    EXPECT_EQ(table->table_text().substr(0, expected.size()), expected);
    EXPECT_EQ(table->table_text()[expected.size()], '\0');
    EXPECT_EQ(table->source_inode, GENERATED_INODE);
    EXPECT_EQ(table->source_device, NO_INODE);
    EXPECT_EQ(table->clash_rank, 0x8000);
    EXPECT_EQ(table->iso_flags(), 0);
    EXPECT_TRUE(table->entry_flags & ENTRY_NO_JOLIET);
    EXPECT_EQ(table->owner_dir, t.root);

    // Lines are released; the in-memory content moved to table_text.
    EXPECT_EQ(catalog->table_text(), std::string("\x01\x00\x02", 3));
    // The content was moved and not copied, so the path field it had been kept in must be empty
    // now.
    EXPECT_FALSE(catalog->has_whole_path());
    // Three steps from "." lead to DOCS, an ordinary entry whose text must be gone once its line
    // is in the table.
    EXPECT_TRUE(t.root->entries->next_in_dir->next_in_dir->next_in_dir->table_text().empty());
    // The subdirectory got a table of its own only if it had lines: none.
    EXPECT_EQ(t.names(t.root->first_child).size(), 2u);
}

// A second entry of the same name would clash with the user's file and force a rename. Finishing
// adds no table to such a directory, so the file keeps TRANS.TBL;1 and the list has just one such
// name.
TEST(FinishTree, SourceFileNamedLikeTheTableSuppressesIt) {
    small_tree t;
    t.opts.translation_table = 1;
    tree_entry* own = t.file("trans.tbl");
    t.file("data.bin");
    ASSERT_EQ(t.finish(), 0);
    EXPECT_STREQ(own->iso_name(), "TRANS.TBL;1");
    EXPECT_EQ(t.names(t.root), (std::vector<std::string>{".", "..", "DATA.BIN;1", "TRANS.TBL;1"}));
}

TEST(FinishTree, NoTranslationTableInTheRelocationDirectory) {
    small_tree t;
    t.opts.translation_table = 1;
    tree_dir* moved = t.subdir("rr_moved");
    // Set before finish(), which recognises the directory by this pointer. The file added next
    // gives it a pending line, so an empty table isn't the reason that none appears.
    t.tree.relocation_dir = moved;
    t.file("x", moved);
    ASSERT_EQ(t.finish(), 0);
    EXPECT_EQ(t.names(moved), (std::vector<std::string>{".", "..", "X.;1"}));
}

// Returns a pointer into the vector, so a caller that makes several entries must reserve room
// first; growth would move the entries and leave the earlier pointers dangling. strlen gives 0 for
// the "." name, whose single byte is zero, so callers set name_length to 1 themselves where it
// matters.
tree_entry* raw_entry(std::vector<tree_entry>& store, const char* iso, uint32_t flags = 0) {
    tree_entry& e = store.emplace_back();
    e.set_iso_name(iso);
    e.iso_record[iso_dr::name_length] = static_cast<uint8_t>(std::strlen(iso));
    e.entry_flags = flags;
    e.source_name = iso;
    return &e;
}

// Two different versions compare as equal, yet a name without a version sorts before the same name
// with one. "." comes before every other character of a name, so A.B precedes AB. Bytes compare as
// unsigned, which puts \xe9 after Z.
TEST(SortEntries, IsoOrderPutsVersionAndDotFirst) {
    struct row {
        const char* a;
        const char* b;
        int expected;
    } rows[] = {
        {"A;1", "A;2", 0},  {"A", "A;1", -1},  {"A;1", "A.B", -1},
        {"A.B", "A_B", -1}, {"A.B", "AB", -1}, {"a", "B", 1},
        {"\xe9", "Z", 1},   {"AB", "A", 1},    {"A.B;1", "A.BC", -1},
    };
    std::vector<tree_entry> store;
    store.reserve(2 * std::size(rows));
    for (const row& r : rows) {
        tree_entry* a = raw_entry(store, r.a);
        tree_entry* b = raw_entry(store, r.b);
        EXPECT_EQ(compare_iso_order(a, b), r.expected) << r.a << " " << r.b;
        // Swapping the arguments must flip the sign exactly. A comparison that isn't symmetric
        // like this would break the sorts that use it.
        EXPECT_EQ(compare_iso_order(b, a), -r.expected) << r.b << " " << r.a;
    }
}

TEST(SortEntries, KeyedSortLeavesEveryEntryWhereTheComparisonsSortDoes) {
    // Names where the order is subtle: versions, dots, "_" (below the
    // letters but above the digits), case, high bytes, prefixes, names
    // equal up to their versions (ties the stable sort keeps in list
    // order), the dots and companions that sort ahead of their data.
    const char* names[] = {"A;1",  "A;2",  "A",       "A.",     "A.;1",   "A.B",    "A.B;1",
                           "A.BC", "A_B",  "AB",      "A0",     "A9;1",   "a",      "B",
                           "\xe9", "\x7f", "Z",       "A.B;2",  "A;",     "A;;",    ";",
                           ".",    "..",   "A..B",    "A.B.C",  "X;1",    "X;2",    "X;3",
                           "X;4",  "X",    "ZETA.;1", "DUP.;1", "DUP.;1", "DUP.;1", "Y.;1"};
    std::vector<tree_entry> store;
    // Room for all names and the two dots, so the pointers kept in entries stay valid.
    store.reserve(std::size(names) + 2);
    std::vector<tree_entry*> entries;
    for (bool dotdot : {false, true}) {
        tree_entry* e = raw_entry(store, dotdot ? "\1" : "");
        // Both dots need length 1: the name byte 0 looks like an empty string to strlen.
        e->iso_record[iso_dr::name_length] = 1;
        entries.push_back(e);
    }
    for (const char* n : names) entries.push_back(raw_entry(store, n));
    // The first DUP names the second as its companion; Y.;1 names the
    // third, a pair of different names.
    tree_entry* dup = entries[2 + 31];
    // The 2 skips the dot entries. Indexes 31, 32 and 33 of names are the three DUP.;1 and 34 is
    // Y.;1. The links are set before any shuffle, while these positions still hold.
    dup->set_companion(entries[2 + 32]);
    entries[2 + 34]->set_companion(entries[2 + 33]);

    // A fixed seed gives the same shuffles on each run with a given library, so a failing round
    // can be repeated.
    std::mt19937 seed(15);
    for (int round = 0; round < 8; ++round) {
        std::vector<tree_entry*> want = entries;
        // The stable sort keeps entries that compare equal in list order, which makes the wanted
        // result unique even for X;1 to X;4.
        std::stable_sort(want.begin(), want.end(), [](const tree_entry* a, const tree_entry* b) {
            return compare_iso_order(a, b) < 0;
        });
        std::vector<tree_entry*> got = entries;
        sort_iso_order(got);
        ASSERT_EQ(got.size(), want.size());
        // Compares pointers and not names, so two entries with the same name in swapped places
        // also count as a mismatch.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], want[i])
                << "round " << round << ", position " << i << ": '" << got[i]->iso_name()
                << "' instead of '" << want[i]->iso_name() << "'";
        // Shuffled at the end of the round, so round 0 checks the order as written and later
        // rounds start from mixed lists, with ties in a new order.
        std::shuffle(entries.begin(), entries.end(), seed);
    }
}

TEST(SortEntries, RelinksDotsFirstAndHiddenLastReversed) {
    settings opts;
    std::vector<tree_entry> store;
    store.reserve(16);
    const char* names[] = {"ZETA.;1", "HID1", "A.TXT;1", "\1",   "A_B.TXT;1",
                           "HID2",    "\0",   "A;1",     "AB.;1"};
    tree_entry* head = nullptr;
    // Appending through tail keeps the list in the order of names, unlike small_tree::push. The
    // reversal of the hidden entries can be seen only if the input order is known.
    tree_entry** tail = &head;
    for (const char* n : names) {
        bool hidden = n[0] == 'H';
        tree_entry* e = raw_entry(store, n, hidden ? ENTRY_NO_ISO9660 : 0);
        // Covers both dots: "\0" came out with length 0 and "\1" already had 1.
        if (n[0] < 2) e->iso_record[iso_dr::name_length] = 1;
        *tail = e;
        tail = &e->next_in_dir;
    }
    // Takes head by reference, since the sort changes which entry comes first.
    ASSERT_EQ(sort_entries(opts, head, false), 0);
    std::vector<std::string> order;
    for (tree_entry* e = head; e; e = e->next_in_dir)
        order.push_back(e->iso_record[iso_dr::name_length] == 1 && e->iso_name()[0] < 2
                            ? std::to_string(e->iso_name()[0])
                            : e->iso_name());
    // AB comes before A_B because "_" has a higher code than the letters. HID1 was listed before
    // HID2 and comes out after it.
    EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "A;1", "A.TXT;1", "AB.;1", "A_B.TXT;1",
                                               "ZETA.;1", "HID2", "HID1"}));
}

// The return value is the number of clashes that count as errors. Equal Rock Ridge names are
// looked for only with Rock Ridge on, and not inside the relocation directory. Under an rr_moved
// path the clash is still reported but not counted, which is why the third row has a message and 0
// errors.
TEST(SortEntries, CountsEqualNames) {
    struct row {
        bool rock_ridge;
        bool in_relocation_dir;
        const char* second_iso;
        const char* whole_name;
        int errors;
        const char* message;
    } rows[] = {
        {false, false, "SAME.;1", "/a/x", 1, "have the same ISO9660 name 'SAME.;1'."},
        {true, false, "OTHER.;1", "/a/x", 1, "have the same Rock Ridge name 'x'."},
        {true, false, "OTHER.;1", "/a/rr_moved/x", 0, "have the same Rock Ridge name 'x'."},
        {true, true, "OTHER.;1", "/a/x", 0, nullptr},
        {false, false, "OTHER.;1", "/a/x", 0, nullptr},
    };
    for (const row& r : rows) {
        settings opts;
        opts.rock_ridge = r.rock_ridge;
        opts.system_use_areas = r.rock_ridge;
        std::vector<tree_entry> store;
        store.reserve(4);
        tree_entry* dot = raw_entry(store, "");
        dot->iso_record[iso_dr::name_length] = 1;
        dot->source_name = ".";
        tree_entry* a = raw_entry(store, "SAME.;1");
        tree_entry* b = raw_entry(store, r.second_iso);
        // The Rock Ridge names are equal in every row, so whether that clash is noticed depends on
        // the options and the path alone.
        a->source_name = b->source_name = "x";
        a->set_whole_path(r.whole_name);
        b->set_whole_path(r.whole_name);
        dot->next_in_dir = a;
        a->next_in_dir = b;
        tree_entry* head = dot;
        captured_messages messages;
        EXPECT_EQ(sort_entries(opts, head, r.in_relocation_dir), r.errors) << r.second_iso;
        std::string text = messages.text();
        if (r.message)
            EXPECT_NE(text.find(r.message), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
    }
}

TEST(SortEntries, CompanionSharesTheNameAndSortsFirst) {
    settings opts;
    opts.rock_ridge = 1;
    opts.system_use_areas = true;
    std::vector<tree_entry> store;
    store.reserve(4);
    tree_entry* dot = raw_entry(store, "");
    dot->iso_record[iso_dr::name_length] = 1;
    tree_entry* data = raw_entry(store, "APP.;1");
    tree_entry* fork = raw_entry(store, "APP.;1");
    // The link goes from the data file to its fork. It allows the equal names, so no clash is
    // counted, and it moves the fork ahead although the list had it last.
    data->set_companion(fork);
    fork->source_name = data->source_name;
    dot->next_in_dir = data;
    data->next_in_dir = fork;
    tree_entry* head = dot;
    EXPECT_EQ(sort_entries(opts, head, false), 0);
    EXPECT_EQ(head->next_in_dir, fork);
    EXPECT_EQ(fork->next_in_dir, data);
}

TEST(SortEntries, TooFewEntriesFail) {
    settings opts;
    std::vector<tree_entry> store;
    tree_entry* head = raw_entry(store, "");
    captured_messages messages;
    EXPECT_EQ(sort_entries(opts, head, false), 1);
    EXPECT_NE(messages.text().find("Directory size too small (. or .. missing ?\?\?)"),
              std::string::npos);
}

TEST(FinishTree, RecordReachingASectorEndMovesToTheNextSector) {
    // "." and ".." take 68 bytes; nine records of 220 then end exactly at
    // 2048, so the ninth starts the next sector. Records of 218 end at 2030.
    struct row {
        int inline_bytes;
        uint32_t size;
    } rows[] = {{182, 2048 + 220}, {180, 68 + 9 * 218}};
    for (const row& r : rows) {
        small_tree t;
        // A name such as A0.;1 has 5 characters, so the record takes 38 bytes plus the inline
        // part: 220 or 218. With 220, eight records end at 1828 and the ninth would end at 2048
        // exactly; it moves, and the size becomes 2268.
        for (int i = 0; i < 9; ++i)
            t.file("a" + std::to_string(i))->rr_inline_length = r.inline_bytes;
        ASSERT_EQ(t.finish(), 0);
        EXPECT_EQ(t.root->iso_size, r.size) << r.inline_bytes;
        EXPECT_EQ(t.root->continuation_bytes, 0u);
    }
}

// An area of "RR" plus a "CE" announcing a continuation of `piece` bytes,
// followed by the piece; with `xa`, a leading XA record.
void give_continuation(tree_entry* e, uint32_t piece, bool xa) {
    std::vector<uint8_t> area;
    // The XA record is 14 bytes with its signature at offset 6, so it doesn't look like a Rock
    // Ridge field. The walk has to step over it to reach "RR".
    if (xa) {
        area.assign(14, 0);
        area[6] = 'X';
        area[7] = 'A';
    }
    area.insert(area.end(), {'R', 'R', 5, 1, 0x81});
    size_t ce = area.size();
    // The field is 28 bytes long. The resize zeroes it, so only the signature, length, version and
    // continuation size have to be filled in.
    area.resize(ce + 28, 0);
    area[ce] = 'C';
    area[ce + 1] = 'E';
    area[ce + 2] = 28;
    area[ce + 3] = 1;
    // Offset 20 holds the size of the continuation, stored in both byte orders.
    set_both32(&area[ce + 20], piece);
    // Must be read before the piece is appended: the inline part is 33 bytes, or 47 with XA, and
    // the total adds the piece to that. The difference between the two lengths is what goes to the
    // continuation area.
    e->rr_inline_length = static_cast<int32_t>(area.size());
    area.resize(area.size() + piece, 0);
    e->rr_total_length = static_cast<int32_t>(area.size());
    e->rr_area = area;
}

TEST(FinishTree, ContinuationAreasStartANewSectorWhenTheyWouldCrossOne) {
    small_tree t;
    t.opts.rock_ridge = 1;
    t.opts.system_use_areas = true;
    give_continuation(t.file("c"), 1000, false);
    // The middle file has the XA record and the odd size, so the total is right only if the walk
    // gets past XA and the sum is rounded to even.
    give_continuation(t.file("b"), 1001, true);
    give_continuation(t.file("a"), 1000, false);
    ASSERT_EQ(t.finish(), 0);
    // 1000, then 2001 rounded to 2002, then 1000 more would cross: 2048 + 1000.
    EXPECT_EQ(t.root->continuation_bytes, 3048u);
}

TEST(FinishTree, DamagedAreaEndsTheContinuationWalk) {
    small_tree t;
    t.opts.rock_ridge = 1;
    t.opts.system_use_areas = true;
    tree_entry* e = t.file("a");
    give_continuation(e, 100, false);
    // Byte 2 is the field's length, which was 5. The area has 33 + 100 = 133 bytes, so a length of
    // 200 leads outside it. The walk stops there without reaching "CE", and finishing still
    // succeeds with nothing counted.
    e->rr_area[2] = 200;  // "RR" claims to run past the area
    ASSERT_EQ(t.finish(), 0);
    EXPECT_EQ(t.root->continuation_bytes, 0u);
}

TEST(FinishTree, RockRidgeOverflowIsFatal) {
    small_tree t;
    // A.;1 takes 33 + 4, made even to 38, and 220 more give 258. The record stores its length in
    // one byte, so anything above 255 can't be written.
    t.file("a")->rr_inline_length = 220;
    captured_messages messages;
    EXPECT_THROW(t.finish(), program_exit);
    EXPECT_NE(messages.text().find("Fatal error - RR overflow (reclen 258) for file a"),
              std::string::npos);
}

TEST(FinishTree, PathTableCountsVisibleDirectories) {
    small_tree t;
    tree_dir* a = t.subdir("a");  // 8 + 1 + 1
    t.subdir("bb");               // 8 + 2
    t.subdir("ccc", a);           // 8 + 3 + 1
    tree_dir* hidden = t.subdir("hidden");
    // The entry in the parent and the directory itself have separate hidden flags, and both are
    // set here.
    hidden->self_entry->entry_flags |= ENTRY_NO_ISO9660;
    hidden->status_flags |= DIR_NO_ISO9660;
    t.file("file");
    ASSERT_EQ(t.finish(), 0);
    EXPECT_EQ(t.path_table_bytes, 10u + 10 + 10 + 12);  // the root's record first
    // small_tree gives the root no self_entry, as it has no parent list to stand in. Finishing
    // points it to the root's own ".", which the sort has put first.
    EXPECT_EQ(t.root->self_entry, t.root->entries);
    EXPECT_EQ(t.root->entries->iso_name()[0], 0);
    // Root: ".", "..", "A", "BB", "FILE.;1" (hidden last, not counted).
    EXPECT_EQ(t.root->iso_size, 34u + 34 + 34 + 36 + 40);
    // This is "ccc", which holds just its two dots of 34 bytes each.
    EXPECT_EQ(a->first_child->iso_size, 68u);
}

TEST(FinishTree, AddsMissingDotEntries) {
    small_tree t;
    tree_dir* d = t.subdir("made");
    // Drops the dots that subdir() added. This has to come before the file is added, or the file
    // would be lost too.
    d->entries = nullptr;
    d->status_flags = 0;
    t.file("inner", d);
    ASSERT_EQ(t.finish(), 0);
    EXPECT_EQ(t.names(d), (std::vector<std::string>{".", "..", "INNER.;1"}));
}

// ---- numbered names compared with a plain one-by-one search --------------

// The uniqueness pass done the plain way, over a snapshot of a directory's
// list: a table of names (newest last per name up to ";"), every clash
// searched from candidate 000 upwards.
struct reference_pass {
    const settings& opts;
    std::string dir_name;
    // The current name of each entry. The pass renames here and leaves the tree alone, so finish()
    // still starts from the original names.
    std::map<const tree_entry*, std::string> name;
    std::map<std::string, std::vector<const tree_entry*>> table;
    std::string messages;

    // The name without a final ";digits" version and then without a final ".".
    static std::string unversioned(const std::string& n) {
        // Looks at the last ";" only: X;A.;1 becomes X;A., while X;A stays whole because A isn't a
        // digit. A ";" with nothing after it is cut as well, so X; gives X.
        size_t semicolon = n.rfind(';');
        if (semicolon == std::string::npos ||
            n.find_first_not_of("0123456789", semicolon + 1) != std::string::npos)
            return n;
        return n.substr(0, semicolon);
    }
    static std::string key(const std::string& n) {
        std::string k = unversioned(n);
        // Drops one "." at most, so A..;1 has the key "A." and stays distinct from A.;1.
        if (!k.empty() && k.back() == '.') k.pop_back();
        return k;
    }
    const tree_entry* find(const std::string& n) const {
        // remove() can leave an empty list under a key, so finding the key doesn't yet mean that
        // the name is taken.
        auto it = table.find(key(n));
        return it == table.end() || it->second.empty() ? nullptr : it->second.back();
    }
    void add(const tree_entry* e) { table[key(name[e])].push_back(e); }
    // Looks the entry up under its current name, so it must run before name[e] changes. It returns
    // false for an entry that isn't in the table, such as the one being handled at the moment.
    bool remove(const tree_entry* e) {
        std::vector<const tree_entry*>& list = table[key(name[e])];
        auto at = std::find(list.begin(), list.end(), e);
        if (at == list.end()) return false;
        list.erase(at);
        return true;
    }

    // Base and extension of a clashing name, shortened for the candidates.
    std::pair<std::string, std::string> split(const std::string& n) const {
        // Splits at the first ".", so A.B.C gives A and .B.C. A leading "." doesn't count if
        // another follows: .A.B splits at the last one, as the base would be empty otherwise.
        size_t dot = n.find('.');
        if (dot == 0 && n.find('.', 1) != std::string::npos) dot = n.rfind('.');
        std::string base = dot == std::string::npos ? unversioned(n) : n.substr(0, dot);
        std::string ext = dot == std::string::npos ? "" : unversioned(n.substr(dot));
        size_t max = static_cast<size_t>(opts.max_iso_name);
        // Five characters and three digits fill the eight of a short name. The extension keeps its
        // "." and loses its version, so MY_DOCS.;1 gives MY_DO and ".", and then MY_DO000.
        if (!opts.full_iso_names && opts.iso_level < 2) {
            base = base.substr(0, 5);
        } else {
            // The extension is cut first, so the subtraction for the base can't wrap below zero.
            // With a limit of 31, .DAT leaves 24 characters for the base and 3 for the digits.
            if (ext.size() + 3 > max) ext.resize(max - 3);
            base = base.substr(0, max - 3 - ext.size());
        }
        return {base, ext};
    }
    std::string first_free(const std::string& n) const {
        static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        auto [base, ext] = split(n);
        // Starts from zero for every clash, which is slow but plainly right. Digits are in base
        // 36, so i = 37 gives 011. Names of files not met yet don't block a candidate; such a file
        // clashes when its turn comes, and the entry renamed earlier can be renamed again.
        for (int i = 0; i < 36 * 36 * 36; ++i) {
            std::string c = base + digits[i / 1296] + digits[i / 36 % 36] + digits[i % 36] + ext;
            if (!find(c)) return c;
        }
        ADD_FAILURE() << "no free candidate for " << n;
        return "";
    }

    void run(const std::vector<const tree_entry*>& order) {
        // Copies all names before the pass starts, since a rename can also change the name of a
        // companion that comes later in the list.
        for (const tree_entry* e : order) name[e] = e->iso_name();
        for (const tree_entry* e : order) {
            // Hidden entries are neither renamed nor put in the table, so they don't take a name
            // from a visible one.
            if (e->entry_flags & ENTRY_NO_ISO9660) continue;
            const tree_entry* found = find(name[e]);
            // A fork shares its data file's name on purpose. It isn't added to the table, so later
            // clashes find the data file.
            if (found && found->companion() == e) continue;
            if (found) {
                // The comparison is strict: with equal ranks the entry from the table yields and
                // the newcomer keeps its name.
                bool entry_yields = e->clash_rank < found->clash_rank;
                const tree_entry* renamed = entry_yields ? e : found;
                const tree_entry* other = entry_yields ? found : e;
                // The search starts from the current name while the old one is still in the table.
                // With long names a second rename therefore lengthens the first: REPORT000.TXT
                // becomes REPORT000000.TXT.
                std::string fresh = first_free(name[renamed]);
                if (!renamed->is_directory() && !opts.omit_version) fresh += ";1";
                messages += "Using " + fresh + " for  " + dir_name + "/" + renamed->source_name +
                            " (" + other->source_name + ")\n";
                // An entry from the table has to move to its new key. The newcomer isn't listed
                // yet, so remove() returns false and the add() at the end of the loop files it
                // under the fresh name.
                bool listed = remove(renamed);
                name[renamed] = fresh;
                if (listed) add(renamed);
                // The fork follows its data file, as the pair must go on sharing one name. It has
                // no table line of its own to move.
                if (renamed->companion()) name[renamed->companion()] = fresh;
            }
            add(e);
        }
    }
};

// A random source name from a few stems that clash once converted (8.3
// cuts, case, long stems cut at 31 characters), names that look like
// numbered candidates already, and mixed extensions.
std::string random_source_name(std::mt19937& rng) {
    auto pick = [&](std::initializer_list<const char*> list) {
        return std::string(list.begin()[rng() % list.size()]);
    };
    auto number = [&](int width, int range) {
        // Takes the generator's raw output with "%" and no library distribution, whose results may
        // differ between standard libraries.
        std::string digits = std::to_string(rng() % range);
        // The min keeps the count of zeros from going negative when the number is wider than the
        // field.
        return std::string(width - std::min<int>(width, digits.size()), '0') + digits;
    };
    std::string stem;
    switch (rng() % 7) {
        case 0: stem = "file_" + number(6, 3000); break;
        case 1: stem = pick({"report", "Report", "REPORT", "a", "A", "data"}); break;
        case 2:
            stem = pick({"FILE_000", "FILE_00A", "file_00z", "FILE_010", "REPOR000", "A000",
                         "FILE_0", "FILE_ZZZ"});
            break;
        case 3: stem = "a_rather_long_name_cut_at_the_" + number(3, 40); break;
        case 4: stem = "file_0" + number(2, 20); break;
        case 5: stem = pick({".hidden", "..x", "x.y", "x;1", "x;a", "X;A", "x;", "report."}); break;
        default: stem = "data_set_" + number(3, 50); break;
    }
    return stem + pick({".dat", ".DAT", ".txt", "", "", ".tar.gz", ".c"});
}

// Fills a directory the way the scanner would: files and directories,
// hidden entries, generated entries (rank 0x8000) and file/fork pairs.
void fill_random_directory(small_tree& t, std::mt19937& rng, int count) {
    for (int i = 0; i < count; ++i) {
        std::string source = random_source_name(rng);
        // Out of 100, 10 are directories, 3 file and fork pairs, 7 generated entries, 3 hidden, 2
        // of a middle rank and 75 plain files. The middle rank tests that ranks are compared by
        // value and not just as set or unset.
        int kind = static_cast<int>(rng() % 100);
        if (kind < 10) {
            // Adds only the entry, without the tree_dir that subdir() makes. The name clashes like
            // any other, but there is no directory below to finish.
            tree_entry* d = t.push(t.root, source, true);
            d->share_whole_path(t.tree.paths, t.root->whole_path() + "/" + source);
            make_iso_name(t.opts, source, *d, true);
            continue;
        }
        if (kind < 13) {  // a fork, listed right after its file
            // The fork is pushed before the file because the list runs backwards. When the pass
            // reaches the fork, its file is then the newest holder of the name, which the
            // companion check needs.
            tree_entry* fork = t.file(source);
            tree_entry* data = t.file(source);
            data->set_companion(fork);
            fork->set_iso_name(data->iso_name());
            fork->iso_record[iso_dr::name_length] = data->iso_record[iso_dr::name_length];
            continue;
        }
        tree_entry* e = t.file(source);
        if (kind < 20)
            e->clash_rank = 0x8000;
        else if (kind < 23)
            e->entry_flags |= ENTRY_NO_ISO9660;
        else if (kind < 25)
            e->clash_rank = 0x4000;
    }
}

TEST(FinishTree, NumberedNamesMatchAPlainSearchFromZero) {
    std::mt19937 rng(20240611);
    for (int trial = 0; trial < 160; ++trial) {
        small_tree t;
        t.opts.full_iso_names = rng() % 3 == 0;
        t.opts.long_iso_names = t.opts.full_iso_names;
        t.opts.omit_version = rng() % 4 == 0;
        t.opts.relaxed_filenames = rng() % 4 == 0;
        t.opts.omit_period = rng() % 5 == 0;
        // Four of the 160 trials use 1500 entries, so that numbers run high and entries get
        // renamed more than once. The others stay at 1 to 120 to keep the test quick.
        int count = trial % 40 == 39 ? 1500 : 1 + static_cast<int>(rng() % 120);
        fill_random_directory(t, rng, count);

        // Taken before finish(), which relinks the list in sorted order. The entry pointers stay
        // valid, so they can serve as keys afterwards.
        std::vector<const tree_entry*> order;
        for (const tree_entry* e = t.root->entries; e; e = e->next_in_dir) order.push_back(e);
        reference_pass reference{t.opts, t.root->whole_path(), {}, {}, {}};
        // Must run before finish(), because it reads the names that finishing overwrites.
        reference.run(order);

        captured_messages messages;
        ASSERT_EQ(t.finish(), 0) << "trial " << trial;
        for (const tree_entry* e : order) {
            if (e->entry_flags & ENTRY_NO_ISO9660) continue;
            ASSERT_EQ(std::string(e->iso_name()), reference.name[e])
                << "trial " << trial << " source " << e->source_name;
        }
        // Equal text means that the same renames took place in the same order, including those of
        // entries renamed twice.
        ASSERT_EQ(messages.text(), reference.messages) << "trial " << trial;
    }
}

TEST(FinishTree, ClashingFilesFillEveryCandidateInOrder) {
    // 12,000 files cut to 12 names FILE_000.DAT .. FILE_011.DAT; the renamed
    // ones take every free FILE_###.DAT in counting order.
    small_tree t;
    t.opts.verbose = 0;
    for (int i = 0; i < 12000; ++i) {
        char source[32];
        std::snprintf(source, sizeof source, "file_%06d.dat", i);
        t.file(source);
    }
    ASSERT_EQ(t.finish(), 0);
    std::vector<std::string> names = t.names(t.root);
    ASSERT_EQ(names.size(), 12002u);
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // All bases are cut to FILE_, so the 12 names draw on one series of candidates and are part of
    // it themselves: FILE_011 is number 37. Together the files fill 0 to 11999 without a gap, the
    // last being FILE_99B.
    for (int i = 0; i < 12000; ++i) {
        std::string expected = std::string("FILE_") + digits[i / 1296] + digits[i / 36 % 36] +
                               digits[i % 36] + ".DAT;1";
        ASSERT_EQ(names[2 + i], expected) << i;
    }
}

TEST(FinishTree, RunningOutOfCandidatesIsFatal) {
    // One name and 46656 clashes with it take every candidate; the next
    // clash, with the file met last (the first added), has none left.
    small_tree t;
    t.opts.verbose = 0;
    // Three base-36 digits give 36 * 36 * 36 = 46656 candidates, LAST000.X to LASTZZZ.X. File
    // 46657 causes the rename that takes the last of them, and file 46658 finds none free.
    for (int i = 0; i < 46658; ++i) t.file(i == 0 ? "last.x" : "LAST.X");
    captured_messages messages;
    EXPECT_THROW(t.finish(), program_exit);
    EXPECT_NE(messages.text().find("Unable to generate unique name for file last.x"),
              std::string::npos)
        << messages.text();
}

}  // namespace
}  // namespace dp
