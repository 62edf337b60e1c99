// Catalog B*-tree growth: leaf splits, the index levels above them, and the
// overflow condition of a catalog that is too small.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "hfs/lib/catalog_order.hpp"
#include "hfs_test_support.hpp"

namespace dp {
namespace {

using namespace hfs_test;

std::string numbered(int i) {
    char name[32];
    snprintf(name, sizeof name, "%c file %04d", "aBcD"[i % 4], i);
    return name;
}

TEST(HfsBtree, FirstRootSplitMakesAnIndexRootOfTwoFullSizeRecords) {
    hybrid_layout layout = small_layout(8);
    hfs_volume volume;
    format_and_mount(layout, volume);
    int i = 0;
    while (volume.catalog_tree.depth < 2)
        ASSERT_TRUE(create_file(volume, numbered(i++), "TEXT", "ttxt"));
    EXPECT_LT(i, 35);  // split by space, long before the record limit
    tree_node root;
    ASSERT_TRUE(read_node(volume.catalog_tree, volume.catalog_tree.root_node, root));
    EXPECT_EQ(root.type, BTREE_INDEX_NODE);
    EXPECT_EQ(root.height, 2);
    ASSERT_EQ(root.records.size(), 2u);
    EXPECT_EQ(root.records[0].size(), 42u);
    EXPECT_EQ(root.records[1].size(), 42u);
    EXPECT_EQ(volume.catalog_tree.first_leaf, 1u);
}

// Hundreds of files and folders in shuffled order, with names that sort
// before everything already there: three levels, every record found, and
// the leaves in key order with the counts the header claims.
TEST(HfsBtree, ManyInsertionsBuildIndexLevelsAndReadBackInOrder) {
    hybrid_layout layout = small_layout(64, 4000);
    hfs_volume volume;
    format_and_mount(layout, volume);
    std::vector<int> order(600);
    for (int i = 0; i < 600; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) {
        if (i % 10 == 0)
            ASSERT_TRUE(make_folder(volume, numbered(i))) << volume.error.text;
        else
            ASSERT_TRUE(create_file(volume, numbered(i), "TEXT", "ttxt")) << volume.error.text;
    }
    ASSERT_TRUE(make_folder(volume, "!first"));  // below every key: index keys are replaced
    EXPECT_GE(volume.catalog_tree.depth, 3);
    for (int i = 0; i < 600; ++i) {
        mac_info info;
        ASSERT_TRUE(read_info(volume, numbered(i), info)) << numbered(i);
        EXPECT_EQ(info.mac_flags, i % 10 == 0 ? MAC_FLAG_FOLDER : 0);
    }
    ASSERT_TRUE(unmount_volume(volume, 0, false)) << volume.error.text;

    hfs_image image = read_back(assemble_image(layout, layout.header_blocks, {}));
    EXPECT_EQ(image.catalog_header.depth, volume.catalog_tree.depth);
    // root folder + thread, 600 items, 61 folder threads
    EXPECT_EQ(image.catalog.size(), 2u + 601 + 61);
    EXPECT_GT(image.catalog_leaf_nodes, 20u);
    std::vector<std::string> names;
    for (const auto& e : image.catalog)
        if (e.key.parent == HFS_ROOT_ID && !e.key.name.empty()) names.push_back(e.key.name);
    ASSERT_EQ(names.size(), 601u);
    EXPECT_TRUE(std::is_sorted(
        names.begin(), names.end(),
        [](const std::string& a, const std::string& b) { return compare_mac_names(a, b) < 0; }));
    EXPECT_EQ(names.front(), "!first");
    EXPECT_EQ(image.mdb.file_count, 540u);
    EXPECT_EQ(image.mdb.dir_count, 61u);
    EXPECT_EQ(image.mdb.root_files, 540u);
    EXPECT_EQ(image.mdb.root_dirs, 61u);
    EXPECT_EQ(image.mdb.next_node_id, 16u + 601);
    // The header written last holds the tree's final counts; the leaves
    // and at least one index node are in use besides the header.
    EXPECT_EQ(image.catalog_header.free_nodes, volume.catalog_tree.free_nodes);
    EXPECT_EQ(image.catalog_header.leaf_records, image.catalog.size());
    EXPECT_LT(image.catalog_header.free_nodes,
              image.catalog_header.total_nodes - 2 - image.catalog_leaf_nodes);
}

// A full root leaf: the root folder (named "CDROM"), its thread and three
// file records, 486 bytes of records. A file of the longest name, the first
// of them in name order, comes last: split at its own place, it and the
// three after it would need 514 bytes, so the split goes past it and it
// ends the left node.
TEST(HfsBtree, ASplitGoesPastTheNewRecordWhenItsSideCannotHoldIt) {
    hybrid_layout layout = small_layout();
    hfs_volume volume;
    format_and_mount(layout, volume, "CDROM");
    const std::string longest(31, 'a');
    for (const char* name : {"Bbbbbb", "Cccccc", "Dddddddd"})
        ASSERT_TRUE(create_file(volume, name, "TEXT", "ttxt")) << volume.error.text;
    EXPECT_EQ(volume.catalog_tree.depth, 1);
    ASSERT_TRUE(create_file(volume, longest, "TEXT", "ttxt")) << volume.error.text;
    ASSERT_EQ(volume.catalog_tree.depth, 2);
    tree_node left, right;
    ASSERT_TRUE(read_node(volume.catalog_tree, volume.catalog_tree.first_leaf, left));
    ASSERT_TRUE(read_node(volume.catalog_tree, left.forward, right));
    std::vector<size_t> sizes;
    for (const tree_node* node : {&left, &right})
        for (const auto& r : node->records) sizes.push_back(r.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{82, 54, 140, 116, 116, 118}));
    EXPECT_EQ(left.records.size(), 3u);
    EXPECT_EQ(right.forward, 0u);
    EXPECT_EQ(volume.catalog_tree.last_leaf, right.number);
    for (const std::string name : {"Bbbbbb", "Cccccc", "Dddddddd", longest.c_str()}) {
        mac_info info;
        EXPECT_TRUE(read_info(volume, name, info)) << name;
    }
    ASSERT_TRUE(unmount_volume(volume, 0, false)) << volume.error.text;
    hfs_image image = read_back(assemble_image(layout, layout.header_blocks, {}));
    std::vector<std::string> names;
    for (const auto& e : image.catalog)
        if (e.key.parent == HFS_ROOT_ID && !e.key.name.empty()) names.push_back(e.key.name);
    EXPECT_EQ(names, (std::vector<std::string>{longest, "Bbbbbb", "Cccccc", "Dddddddd"}));
}

TEST(HfsBtree, ATooSmallCatalogOverflows) {
    hybrid_layout layout = small_layout(1);  // 8 catalog nodes
    hfs_volume volume;
    format_and_mount(layout, volume);
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i)
        failed = !create_file(volume, numbered(i), "TEXT", "ttxt");
    ASSERT_TRUE(failed);
    EXPECT_EQ(volume.error.code, HFS_CATALOG_OVERFLOW);
    EXPECT_EQ(volume.error.text, "Possible Catalog file overflow - please report error");
}

TEST(HfsBtree, DuplicateKeysAndDamagedNodesAreRefused) {
    hybrid_layout layout = small_layout();
    hfs_volume volume;
    format_and_mount(layout, volume);
    ASSERT_TRUE(create_file(volume, "Read Me", "TEXT", "ttxt"));
    EXPECT_FALSE(create_file(volume, "read me", "TEXT", "ttxt"));
    EXPECT_EQ(volume.error.code, EEXIST);
    EXPECT_FALSE(make_folder(volume, "READ ME"));
    EXPECT_EQ(volume.error.code, EEXIST);
    // Names HFS cannot hold are refused with a message.
    struct name_row {
        std::string name;
        int code;
        const char* text;
    } names[] = {{std::string(32, 'n'), ENAMETOOLONG, "name must be 1-31 chars"},
                 {"", EINVAL, "name must be 1-31 chars"},
                 {"a:b", EINVAL, "name may not contain colons"}};
    for (const auto& r : names) {
        EXPECT_FALSE(create_file(volume, r.name, "TEXT", "ttxt")) << r.name;
        EXPECT_EQ(volume.error.code, r.code) << r.name;
        EXPECT_EQ(volume.error.text, r.text) << r.name;
        EXPECT_FALSE(make_folder(volume, r.name)) << r.name;
        EXPECT_EQ(volume.error.text, r.text) << r.name;
    }

    struct row {
        size_t at;
        uint8_t value;
        const char* text;
    } rows[] = {
        {10, 0x24, "too many b*-tree node records"},  // 36 records
        {511, 0x10, "malformed b*-tree node"},        // first record not at 14
        {508, 0x02, "malformed b*-tree node"},        // free space past the offset table
    };
    for (const auto& r : rows) {
        uint8_t node[512] = {};
        node[8] = BTREE_LEAF_NODE;
        node[11] = 1;
        node[511] = 14;
        node[509] = 20;
        node[r.at] = r.value;
        tree_node out;
        const char* fault = nullptr;
        EXPECT_FALSE(unpack_node(node, out, fault));
        EXPECT_STREQ(fault, r.text);
    }
}

}  // namespace
}  // namespace dp
