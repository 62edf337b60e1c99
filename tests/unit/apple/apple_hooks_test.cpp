// The Apple hooks in a real scan: side files are left out, a file gets its
// resource fork as its companion with the same ISO9660 name, an empty fork
// is dropped, and directories get their Apple information.
#include "apple/apple_hooks.hpp"

#include <gtest/gtest.h>

#include <map>

#include "apple_fixtures.hpp"
#include "scan/scan.hpp"
#include "tree/directories.hpp"

using namespace dp;
using namespace apple_test;

namespace {

// Runs a real directory scan with the Apple hooks installed and lets the tests look up the
// resulting entries by name. scan() prepares the settings, the Apple state and the hooks, creates
// the root and reads the directory into it; listed() then indexes the root's entries. Members are
// destroyed in reverse order, so the file hooks go before the Apple state and the scan state they
// were built on.
struct scanned_tree {
    settings opts = quiet_settings();
    image_tree tree;
    scan_state state;
    std::unique_ptr<apple_state> apple;
    std::unique_ptr<apple_file_hooks> files;
    tree_dir* root = nullptr;

    void scan(const std::string& path, unsigned selection) {
        // Set before make_state and the root's creation, both of which are given these settings.
        opts.hfs = opts.apple_active = 1;
        apple = make_state(opts, selection);
        files = std::make_unique<apple_file_hooks>(*apple, state.hooks);
        // Must come before the root is created, because find_or_create_dir already gets the hooks.
        install_apple_hooks(*files, state.hooks);
        root = find_or_create_dir(opts, tree, state.hooks, nullptr, "", tree.new_entry(), true);
        // ASSERT needs a function returning void, and on failure it leaves only scan(), not the
        // calling test.
        ASSERT_EQ(scan_directory(opts, tree, state, root, path, root->self_entry), 1);
    }
    // Entries of the root by source name, forks under "fork:" + name.
    std::map<std::string, tree_entry*> listed() const {
        std::map<std::string, tree_entry*> out;
        for (tree_entry* e = root->entries; e; e = e->next_in_dir) {
            bool fork = (e->iso_flags() & ISO_FLAG_ASSOCIATED) != 0;
            // A file and its fork share one source name, so without the prefix one would overwrite
            // the other in the map.
            out[(fork ? "fork:" : "") + e->source_name] = e;
        }
        return out;
    }
};

}  // namespace

TEST(AppleHooks, AppleDoubleScan) {
    temp_dir t;
    t.write("src/a.txt", "hello");
    t.write("src/%a.txt", standard_double(APPLE_DOUBLE_MAGIC));
    t.write("src/b.txt", "bee");
    // The fork descriptor is present but has no bytes, which must leave b.txt without a companion.
    t.write("src/%b.txt", double_file(APPLE_DOUBLE_MAGIC, APPLE_VERSION_2,
                                      {{APPLE_ID_FINDER_INFO, finder_info("TEXT", "ttxt", 0)},
                                       {APPLE_ID_RESOURCE_FORK, bytes()}}));
    t.write("src/%41", "escaped");
    t.write("src/%zz", "metadata");
    t.mkdir("src/sub");
    scanned_tree s;
    s.scan(t.file("src"), bit(APPLE_KIND_DOUBLE));
    auto listed = s.listed();
    // The counts are checked before operator[] is used below, since that would insert a null entry
    // for a missing name.
    EXPECT_TRUE(listed.count("a.txt"));
    EXPECT_TRUE(listed.count("fork:a.txt"));
    EXPECT_TRUE(listed.count("b.txt"));
    EXPECT_FALSE(listed.count("fork:b.txt"));  // empty fork dropped
    EXPECT_TRUE(listed.count("%41"));
    EXPECT_FALSE(listed.count("%zz"));
    EXPECT_FALSE(listed.count("%a.txt"));
    EXPECT_TRUE(listed.count("sub"));

    tree_entry* a = listed["a.txt"];
    tree_entry* fork = listed["fork:a.txt"];
    EXPECT_EQ(a->companion(), fork);
    EXPECT_STREQ(a->iso_name(), fork->iso_name());
    // The fork is not copied out: its entry points into the side file, at the place where the fork
    // begins.
    EXPECT_EQ(fork->data_offset(), standard_fork_offset(false));
    EXPECT_EQ(fork->byte_size, 4);
    EXPECT_EQ(a->apple_kind(), APPLE_KIND_DOUBLE);
    // Compares pointers: the file and its fork share one information block.
    EXPECT_EQ(a->apple_info(), fork->apple_info());
    EXPECT_STREQ(a->apple_info()->mac_creator, "ttxt");
    EXPECT_EQ(a->apple_info()->data_length, 5u);
    EXPECT_EQ(a->apple_info()->rsrc_length, 4u);
    EXPECT_EQ(a->source_inode, NO_INODE);
    EXPECT_EQ(listed["b.txt"]->companion(), nullptr);
    ASSERT_NE(listed["sub"]->apple_info(), nullptr);
    EXPECT_STREQ(listed["sub"]->apple_info()->mac_name, "sub");
    EXPECT_STREQ(listed["%41"]->apple_info()->mac_name, "A");
}

TEST(AppleHooks, MacBinaryScanSplitsTheForks) {
    temp_dir t;
    t.write("src/m.bin", macbinary_file("Mac", "hello", "RRR"));
    scanned_tree s;
    s.scan(t.file("src"), bit(APPLE_KIND_MACBINARY));
    auto listed = s.listed();
    tree_entry* m = listed["m.bin"];
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->companion(), nullptr);
    // The data follows the 128-byte header. "hello" is padded to 128 bytes, so the fork starts at
    // 128 + 128 = 256.
    EXPECT_EQ(m->data_offset(), 128);
    EXPECT_EQ(m->byte_size, 5);
    // The size in the ISO9660 record must shrink to the data fork as well, or readers would get
    // bytes beyond it.
    EXPECT_EQ(get_both32(m->iso_record + iso_dr::size), 5u);
    EXPECT_EQ(m->companion()->data_offset(), 256);
    EXPECT_EQ(m->companion()->byte_size, 3);
    EXPECT_STREQ(m->apple_info()->mac_name, "Mac");
}
