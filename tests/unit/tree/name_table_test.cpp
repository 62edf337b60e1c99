// The per-directory ISO9660 name table.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tree/hash_tables.hpp"
#include "tree/tree.hpp"

namespace dp {
namespace {

// Owns the entries that a name_table only points to. The deque keeps their addresses fixed while
// more are made, and the tests declare it before the table so that it outlives it.
struct named_entries {
    std::deque<tree_entry> store;
    tree_entry* make(const char* name) {
        tree_entry* e = &store.emplace_back();
        e->set_iso_name(name);
        return e;
    }
};

TEST(NameTable, VersionIsTheFinalSemicolonAndDigits) {
    // `version_start` is the length of the name when there is no version. The key is the name
    // without its version and then without one final dot: "X;1.;12" splits at 4 and gives "X;1",
    // while "A..;1" keeps one of its dots. A bare ";" at the end counts as a version without
    // digits.
    struct row {
        const char* name;
        size_t version_start;
        const char* key;
    } rows[] = {
        {"A.TXT;1", 5, "A.TXT"}, {"A.TXT", 5, "A.TXT"}, {"A.;1", 2, "A"},  {"A.", 2, "A"},
        {"A;", 1, "A"},          {"X;A.;1", 4, "X;A"},  {"X;A", 3, "X;A"}, {"X;1.;12", 4, "X;1"},
        {"A;1X", 4, "A;1X"},     {"A..;1", 3, "A."},    {"", 0, ""},       {";1", 0, ""},
    };
    for (const row& r : rows) {
        EXPECT_EQ(iso_version_start(r.name), r.version_start) << r.name;
        EXPECT_EQ(iso_name_key(r.name), r.key) << r.name;
    }
}

TEST(NameTable, NamesAreEqualUpToTheirVersion) {
    struct row {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"A.TXT;1", "A.TXT;2", true},
        {"A.TXT;1", "A.TXT", true},
        {"A.TXT", "A.TXTX", false},
        {"A.TXT;1", "A.TXTX;1", false},
        {"", ";1", true},
        {"B", "A", false},
        // A file's final "." does not tell it from a directory.
        {"MY_DOCS.;1", "MY_DOCS", true},
        {"MY_DOCS.", "MY_DOCS;1", true},
        // A ";" inside a name is part of it.
        {"X;A.;1", "X;B.;1", false},
        {"X;A", "X", false},
        {"X;A.;1", "X;A", true},
    };
    for (const row& r : rows) {
        EXPECT_EQ(iso_names_equal(r.a, r.b), r.equal) << r.a << " " << r.b;
        // Swapping the arguments catches a comparison that stops at the end of the first name, as
        // it could with "A.TXT" and "A.TXTX".
        EXPECT_EQ(iso_names_equal(r.b, r.a), r.equal) << r.b << " " << r.a;
    }
}

TEST(NameTable, FindsAddsAndRemoves) {
    named_entries n;
    name_table table;
    tree_entry* a1 = n.make("A.TXT;1");
    tree_entry* other = n.make("A.TXTX;1");
    table.add_name(a1);
    table.add_name(other);
    EXPECT_EQ(table.find_name("A.TXT;2"), a1);
    EXPECT_EQ(table.find_name("A.TXT"), a1);
    EXPECT_EQ(table.find_name("A.TXTX"), other);
    EXPECT_EQ(table.find_name("A.TX"), nullptr);

    // Removal returns 0 when the entry was in the table and 1 when it was not, so repeating it is
    // harmless.
    EXPECT_EQ(table.remove_name(a1), 0);
    EXPECT_EQ(table.remove_name(a1), 1);
    EXPECT_EQ(table.find_name("A.TXT;1"), nullptr);
    EXPECT_EQ(table.find_name("A.TXTX;1"), other);
}

TEST(NameTable, NewestOfEqualNamesIsFoundFirst) {
    named_entries n;
    name_table table;
    tree_entry* first = n.make("X;1");
    tree_entry* second = n.make("X;2");
    table.add_name(first);
    table.add_name(second);
    EXPECT_EQ(table.find_name("X"), second);
    // An equal name hides the older one and does not replace it: taking out the newer entry makes
    // the older one visible again.
    EXPECT_EQ(table.remove_name(second), 0);
    EXPECT_EQ(table.find_name("X"), first);
}

TEST(NameTable, ManyNamesKeepNewestFirstAsTheTableGrows) {
    named_entries n;
    name_table table;
    tree_entry* old_x = n.make("X.DAT;1");
    table.add_name(old_x);
    tree_entry* newest_x = old_x;
    std::vector<tree_entry*> many;
    for (int i = 0; i < 5000; ++i) {
        many.push_back(n.make(("F" + std::to_string(i) + ".DAT;1").c_str()));
        table.add_name(many.back());
        if (i == 1000) {  // an equal name, then several doublings of the table
            newest_x = n.make("X.DAT;2");
            table.add_name(newest_x);
        }
        // Checked after each insertion, so an order lost while the table grows is reported at the
        // step that lost it.
        ASSERT_EQ(table.find_name("X.DAT"), newest_x) << i;
    }
    for (int i = 0; i < 5000; i += 7)
        EXPECT_EQ(table.find_name(("F" + std::to_string(i) + ".DAT").c_str()), many[i]) << i;
    EXPECT_EQ(table.find_name("F5000.DAT"), nullptr);

    EXPECT_EQ(table.remove_name(newest_x), 0);
    // Version 9 was never added; the lookup ignores versions and falls back to the older entry.
    EXPECT_EQ(table.find_name("X.DAT;9"), old_x);
    // Half of the names go, and the odd ones must stay reachable even where they shared a chain
    // with a removed one.
    for (int i = 0; i < 5000; i += 2) EXPECT_EQ(table.remove_name(many[i]), 0);
    EXPECT_EQ(table.find_name("F4998.DAT"), nullptr);
    EXPECT_EQ(table.find_name("F4999.DAT"), many[4999]);
}

}  // namespace
}  // namespace dp
