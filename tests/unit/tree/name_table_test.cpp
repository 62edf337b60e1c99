// The per-directory ISO9660 name table.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "tree/hash_tables.hpp"
#include "tree/tree.hpp"

namespace dp {
namespace {

struct named_entries {
    std::deque<tree_entry> store;
    tree_entry* make(const char* name) {
        tree_entry* e = &store.emplace_back();
        std::strcpy(e->iso_name(), name);
        return e;
    }
};

TEST(NameTable, NamesAreEqualUpToTheirVersion) {
    struct row {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"A.TXT;1", "A.TXT;2", true}, {"A.TXT;1", "A.TXT", true}, {"A.TXT", "A.TXTX", false},
        {"A.TXT;1", "A.TXTX;1", false}, {"", ";1", true},          {"B", "A", false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(iso_names_equal(r.a, r.b), r.equal) << r.a << " " << r.b;
        EXPECT_EQ(iso_names_equal(r.b, r.a), r.equal) << r.b << " " << r.a;
        if (r.equal) {
            EXPECT_EQ(name_bucket(r.a), name_bucket(r.b));
        }
    }
}

TEST(NameTable, BucketFollowsTheSignedByteHash) {
    EXPECT_EQ(name_bucket(""), 0u);
    EXPECT_EQ(name_bucket("A"), 65u);
    // h = 65 * 32776 + 65 / 8 + 66 = 2130514: bucket 82.
    EXPECT_EQ(name_bucket("AB"), 2130514u % 128);
    // A byte of 0xff counts as -1.
    EXPECT_EQ(name_bucket("\xff"), 127u);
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

    EXPECT_EQ(table.remove_name(a1), 0);
    EXPECT_EQ(table.remove_name(a1), 1);
    EXPECT_EQ(table.find_name("A.TXT;1"), nullptr);
    EXPECT_EQ(table.find_name("A.TXTX;1"), other);

    table.clear_names();
    EXPECT_EQ(table.find_name("A.TXTX;1"), nullptr);
    table.add_name(a1);  // records are reused after a clear
    EXPECT_EQ(table.find_name("A.TXT"), a1);
}

TEST(NameTable, NewestOfEqualNamesIsFoundFirst) {
    named_entries n;
    name_table table;
    tree_entry* first = n.make("X;1");
    tree_entry* second = n.make("X;2");
    table.add_name(first);
    table.add_name(second);
    EXPECT_EQ(table.find_name("X"), second);
    EXPECT_EQ(table.remove_name(second), 0);
    EXPECT_EQ(table.find_name("X"), first);
}

}  // namespace
}  // namespace dp
