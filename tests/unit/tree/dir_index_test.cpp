// The name indexes of a directory against walks of its lists: repeated
// names, relinking, front links and removal, and a merge with an old
// session.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "multi/merge.hpp"
#include "multi/previous_session.hpp"
#include "settings/settings.hpp"
#include "test_support/captured_messages.hpp"
#include "tree/directories.hpp"
#include "tree/tree.hpp"
#include "unit/multi/old_image.hpp"
#include "unit/tree/index_check.hpp"

namespace dp {
namespace {

using test::first_child_by_walk;
using test::first_entry_by_walk;

TEST(entry_index, finds_the_first_entry_in_list_order) {
    const std::vector<std::vector<std::string>> cases = {
        {"a", "b", "c"},
        {"a", "a", "a"},
        {"x", "y", "x", "z", "y", "x"},
        {"", ".", "..", ".", ""},
        {"Name", "name", "NAME", "name"},
    };
    for (const auto& names : cases) {
        image_tree tree;
        tree_dir* dir = tree.new_dir();
        for (const std::string& name : names) {
            tree_entry* e = tree.new_entry();
            e->source_name = name;
            add_entry(dir, e);
        }
        // The last added is the head of the list, so it is the one found.
        EXPECT_EQ(find_entry(dir, names.back()), dir->entries);
        for (const std::string& name : names)
            EXPECT_EQ(find_entry(dir, name), first_entry_by_walk(dir, name)) << name;
        EXPECT_EQ(find_entry(dir, "absent"), nullptr);

        // Relinked in reverse order, the index follows once rebuilt.
        std::vector<tree_entry*> order;
        for (tree_entry* e = dir->entries; e; e = e->next_in_dir) order.push_back(e);
        std::reverse(order.begin(), order.end());
        for (size_t i = 0; i < order.size(); ++i)
            order[i]->next_in_dir = i + 1 < order.size() ? order[i + 1] : nullptr;
        dir->entries = order.front();
        reindex_entries(dir);
        test::expect_indexes_match_lists(dir);
    }
}

TEST(child_index, follows_sibling_order_through_front_links_and_removal) {
    image_tree tree;
    tree_dir* parent = tree.new_dir();
    auto child = [&](const std::string& name, bool at_front = false) {
        tree_dir* c = tree.new_dir();
        c->dir_name = name;
        add_child_dir(parent, c, at_front);
        return c;
    };
    tree_dir* a1 = child("a");
    tree_dir* b = child("b");
    tree_dir* a2 = child("a");
    EXPECT_EQ(find_child_dir(parent, "a"), a1);
    EXPECT_EQ(parent->last_child, a2);
    test::expect_indexes_match_lists(parent);

    // Linked before the others, a directory is the first of its name.
    tree_dir* b0 = child("b", true);
    EXPECT_EQ(parent->first_child, b0);
    EXPECT_EQ(find_child_dir(parent, "b"), b0);
    test::expect_indexes_match_lists(parent);

    // Removing the first of a name leaves the next one found.
    EXPECT_TRUE(remove_child_dir(parent, a1));
    EXPECT_EQ(find_child_dir(parent, "a"), a2);
    // Removing the last one moves the tail back, and the next child goes
    // after the new tail.
    EXPECT_TRUE(remove_child_dir(parent, a2));
    EXPECT_EQ(find_child_dir(parent, "a"), nullptr);
    EXPECT_EQ(parent->last_child, b);
    tree_dir* c = child("c");
    EXPECT_EQ(b->next_sibling, c);
    EXPECT_FALSE(remove_child_dir(parent, a2));
    test::expect_indexes_match_lists(parent);

    // Children linked by hand before are still passed over to the tail.
    tree_dir* other = tree.new_dir();
    tree_dir* manual = tree.new_dir();
    other->first_child = manual;
    tree_dir* d = tree.new_dir();
    d->dir_name = "d";
    add_child_dir(other, d);
    EXPECT_EQ(manual->next_sibling, d);
    EXPECT_EQ(other->last_child, d);
    EXPECT_EQ(first_child_by_walk(other, "d"), find_child_dir(other, "d"));
}

// Once the tree is finished its indexes go; a name linked afterwards (a
// generated file, say) is found again, and the lists are left as they were.
TEST(name_indexes, released_indexes_take_names_linked_afterwards) {
    image_tree tree;
    tree_dir* root = tree.new_dir();
    tree_dir* sub = tree.new_dir();
    sub->dir_name = "sub";
    add_child_dir(root, sub);
    for (tree_dir* d : {root, sub})
        for (const char* name : {"x", "y"}) {
            tree_entry* e = tree.new_entry();
            e->source_name = name;
            add_entry(d, e);
        }
    release_name_indexes(root);
    EXPECT_TRUE(root->entry_index.empty());
    EXPECT_TRUE(root->child_index.empty());
    EXPECT_TRUE(sub->entry_index.empty());
    EXPECT_EQ(root->first_child, sub);
    EXPECT_EQ(first_entry_by_walk(sub, "x")->source_name, "x");

    tree_entry* late = tree.new_entry();
    late->source_name = "late";
    add_entry(sub, late);
    EXPECT_EQ(find_entry(sub, "late"), late);
    tree_dir* second = tree.new_dir();
    second->dir_name = "second";
    add_child_dir(root, second);
    EXPECT_EQ(find_child_dir(root, "second"), second);
    EXPECT_EQ(sub->next_sibling, second);
}

TEST(child_index, directories_of_an_old_session_are_found) {
    using test::record;
    constexpr uint32_t ROOT_SECTOR = 20, SUB_SECTOR = 32;
    const std::string dot(1, '\0'), dotdot(1, '\1');
    test::old_image img{40};
    img.put_directory(ROOT_SECTOR, {record(dot, ROOT_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                                    record(dotdot, ROOT_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                                    record("A.TXT;1", 30, 5, 0),
                                    record("SUB", SUB_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY)});
    img.put_directory(SUB_SECTOR, {record(dot, SUB_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                                   record(dotdot, ROOT_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                                   record("D.TXT;1", 34, 7, 0)});
    test::captured_messages messages;
    old_session session;
    use_previous_session_image(session, img.data.data(), img.data.size());
    settings opts;
    image_tree tree;
    tree_dir* root = find_or_create_dir(opts, tree, nullptr, "", tree.new_entry(), true);
    find_or_create_dir(opts, tree, root, "NEW", nullptr, true);
    test::bytes root_record = record(dot, ROOT_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY);
    merge_context m{opts, tree, session};
    EXPECT_EQ(merge_old_tree(m, root, root_record.data()), 1);

    ASSERT_NE(find_entry(root, "SUB"), nullptr);
    ASSERT_NE(find_entry(root, "A.TXT"), nullptr);
    tree_dir* sub = find_child_dir(root, "/SUB");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->self_entry, find_entry(root, "SUB"));
    EXPECT_NE(find_entry(sub, "D.TXT"), nullptr);
    test::expect_indexes_match_lists(root);
}

}  // namespace
}  // namespace dp
