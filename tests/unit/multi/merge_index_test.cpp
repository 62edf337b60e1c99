// The name index of one old directory: each name leads to its entries in
// array order, entries already taken out are passed over, and "." and ".."
// are never matched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multi/merge.hpp"

namespace dp {
namespace {

struct old_entries {
    image_tree tree;
    std::vector<tree_entry*> slots;
    explicit old_entries(std::initializer_list<const char*> names) {
        for (const char* n : names) {
            tree_entry* e = tree.new_entry();
            e->source_name = n;
            slots.push_back(e);
        }
    }
};

TEST(old_name_index, takes_entries_of_a_name_in_array_order) {
    old_entries old{".", "..", "a", "b", "a", "c", "a"};
    old_name_index index(old.slots);
    EXPECT_EQ(index.take_slot("a"), &old.slots[2]);
    old.slots[2] = nullptr;
    EXPECT_EQ(index.take_slot("a"), &old.slots[4]);
    old.slots[4] = nullptr;
    EXPECT_EQ(index.take_slot("b"), &old.slots[3]);
    EXPECT_EQ(index.take_slot("missing"), nullptr);
}

TEST(old_name_index, passes_over_entries_taken_out_elsewhere) {
    old_entries old{"a", "a", "a"};
    old_name_index index(old.slots);
    old.slots[0] = old.slots[1] = nullptr;
    EXPECT_EQ(index.take_slot("a"), &old.slots[2]);
    old.slots[2] = nullptr;
    EXPECT_EQ(index.take_slot("a"), nullptr);
    EXPECT_EQ(index.take_slot("a"), nullptr);
}

TEST(old_name_index, never_matches_the_dot_entries) {
    old_entries old{".", ".."};
    old_name_index index(old.slots);
    EXPECT_EQ(index.take_slot("."), nullptr);
    EXPECT_EQ(index.take_slot(".."), nullptr);
}

}  // namespace
}  // namespace dp
