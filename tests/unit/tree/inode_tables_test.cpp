/*
 * Exercises the two inode tables directly. The file table gets hand-filled tree entries and is
 * asked for the record of a (device, inode) pair, while the directory table gets bare pairs and
 * answers yes or no. Both take a constructor flag that turns caching off, after which lookups find
 * nothing, though the file table still checks an extent against the file size. File records point
 * back at the entries they were made from, so the tests keep those entries in place while the
 * table is in use.
 */
#include <gtest/gtest.h>

#include <deque>

#include "support/diagnostics.hpp"
#include "tree/hash_tables.hpp"
#include "tree/tree.hpp"

namespace dp {
namespace {

// Hundreds of thousands of keys: the table grows, every key stays findable,
// and of two records with one key the newer is found, before and after growth.
TEST(file_inode_table, grows_and_keeps_the_newest_record_of_a_key_first) {
    file_inode_table table;
    // A deque does not move its elements on emplace_back(), so the pointers given to the table
    // stay good while 300002 entries are added.
    std::deque<tree_entry> entries;
    auto remember = [&](uint64_t device, uint64_t inode, int32_t sector) {
        tree_entry& e = entries.emplace_back();
        e.source_device = device;
        e.source_inode = inode;
        e.first_sector = sector;
        // A nonzero size has to go with the nonzero sectors, or the table's extent check would
        // throw.
        e.byte_size = 1;
        table.remember_file_extent(&e);
    };
    // The doubled key goes in before the bulk, so growth has to carry both records along and keep
    // 200 ahead of 100. Device 9 is outside the loop's 1 to 3, so no later key equals it.
    remember(9, 42, 100);
    remember(9, 42, 200);
    for (uint64_t i = 0; i < 300000; ++i)
        remember(1 + i % 3, 1000 + i, static_cast<int32_t>(i + 1));
    ASSERT_NE(table.find_file_extent(9, 42), nullptr);
    EXPECT_EQ(table.find_file_extent(9, 42)->first_sector(), 200u);
    // 997 is not a multiple of 3, so the samples cycle through the three devices: i = 997 asks for
    // device 2, inode 1997 and expects sector 998.
    for (uint64_t i = 0; i < 300000; i += 997) {
        const file_inode_table::record* r = table.find_file_extent(1 + i % 3, 1000 + i);
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->first_sector(), i + 1);
    }
    EXPECT_EQ(table.find_file_extent(1, 999), nullptr);
}

TEST(dir_inode_table, remembers_keys_but_never_no_inode) {
    dir_inode_table table;
    table.remember_dir_inode(3, 17);
    table.remember_dir_inode(NO_INODE, 5);
    table.remember_dir_inode(5, NO_INODE);
    table.remember_dir_inode(0x17fffffffULL, 9);  // not NO_INODE: high word set
    EXPECT_TRUE(table.find_dir_inode(3, 17));
    EXPECT_FALSE(table.find_dir_inode(17, 3));
    // This inode has the same low 32 bits as 17, so the comparison must use all 64.
    EXPECT_FALSE(table.find_dir_inode(3, 17 + 0x100000000ULL));
    EXPECT_FALSE(table.find_dir_inode(NO_INODE, 5));
    EXPECT_FALSE(table.find_dir_inode(5, NO_INODE));
    EXPECT_TRUE(table.find_dir_inode(0x17fffffffULL, 9));
    // Keys of one bucket chain: 1024 apart in the device.
    table.remember_dir_inode(3 + 1024, 17);
    EXPECT_TRUE(table.find_dir_inode(3 + 1024, 17));
    EXPECT_TRUE(table.find_dir_inode(3, 17));
}

TEST(dir_inode_table, stores_nothing_without_caching) {
    dir_inode_table table(false);
    table.remember_dir_inode(3, 17);
    EXPECT_FALSE(table.find_dir_inode(3, 17));
    table.set_caching(true);
    // Turning caching on later does not bring back a pair that was remembered while it was off.
    EXPECT_FALSE(table.find_dir_inode(3, 17));
}

// Returns the entry by value; callers keep it in a named local, because the table's record holds
// its address.
tree_entry file_entry(const char* name, uint64_t device, uint64_t inode, int32_t sector,
                      int64_t size) {
    tree_entry e;
    e.source_name = name;
    e.source_device = device;
    e.source_inode = inode;
    e.first_sector = sector;
    e.byte_size = size;
    return e;
}

TEST(file_inode_table, finds_the_extent_of_a_remembered_inode) {
    file_inode_table table;
    tree_entry a = file_entry("a", 2, 40, 100, 5000);
    // Sector 0 with size 0 is consistent, so an empty file is remembered like another and found
    // below.
    tree_entry empty = file_entry("e", 2, 41, 0, 0);
    tree_entry generated = file_entry("t", NO_INODE, NO_INODE, 120, 10);
    table.remember_file_extent(&a);
    table.remember_file_extent(&empty);
    table.remember_file_extent(&generated);
    const file_inode_table::record* r = table.find_file_extent(2, 40);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->first_sector(), 100u);
    EXPECT_EQ(r->size(), 5000);
    EXPECT_EQ(r->entry, &a);
    EXPECT_EQ(r->inode(), 40u);
    EXPECT_EQ(r->device(), 2u);
    EXPECT_NE(table.find_file_extent(2, 41), nullptr);
    EXPECT_EQ(table.find_file_extent(NO_INODE, NO_INODE), nullptr);
    EXPECT_EQ(table.find_file_extent(40, 2), nullptr);
}

TEST(file_inode_table, without_caching_every_file_is_new) {
    file_inode_table table(false);
    tree_entry a = file_entry("a", 2, 40, 100, 5000);
    table.remember_file_extent(&a);
    EXPECT_EQ(table.find_file_extent(2, 40), nullptr);
}

TEST(file_inode_table, refuses_an_extent_that_disagrees_with_the_size) {
    // The check reports through these two globals, so they are redirected for the test and put
    // back at its end.
    FILE* saved = message_stream;
    std::string saved_name = program_name;
    message_stream = tmpfile();
    program_name = "discpress";
    // Sector and size agree when both are zero or both are nonzero; the two mixed rows are fatal
    // and give the same message.
    struct row {
        int32_t sector;
        int64_t size;
        bool fatal;
    } rows[] = {{0, 10, true}, {7, 0, true}, {0, 0, false}, {7, 10, false}};
    for (const row& r : rows) {
        file_inode_table table(false);  // the check runs with caching off too
        tree_entry e = file_entry("f.txt", 1, 2, r.sector, r.size);
        if (r.fatal) {
            rewind(message_stream);
            EXPECT_THROW(table.remember_file_extent(&e), program_exit);
            fflush(message_stream);
            rewind(message_stream);
            char line[200] = {};
            ASSERT_NE(fgets(line, sizeof line, message_stream), nullptr);
            EXPECT_STREQ(line, "discpress: Non zero-length file 'f.txt' assigned zero extent.\n");
        } else {
            EXPECT_NO_THROW(table.remember_file_extent(&e));
        }
    }
    fclose(message_stream);
    message_stream = saved;
    program_name = saved_name;
}

}  // namespace
}  // namespace dp
