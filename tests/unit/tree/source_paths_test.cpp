// Source paths kept once per directory: every path comes back byte for
// byte, whether it is kept through its directory's node or whole, and
// copies of entries keep their paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tree/path_store.hpp"
#include "tree/spare_string.hpp"
#include "tree/tree.hpp"

namespace dp {
namespace {

// A UTF-8 name of `bytes` bytes of two-byte characters (plus one ASCII byte
// when odd), such as the long names of a deep tree.
std::string utf8_name(size_t bytes) {
    std::string name;
    while (name.size() + 2 <= bytes) name += "\xce\xb1";  // U+03B1
    if (name.size() < bytes) name += 'x';
    return name;
}

TEST(path_store, rebuilds_every_path_exactly) {
    const std::vector<std::string> paths = {
        "",
        "a",
        "/",
        "/x",
        "a/b/c",
        "a//b",
        "dir/",
        "./rr_moved",
        "../up/./here",
        "/abs/" + utf8_name(207) + "/" + utf8_name(208) + "/" + utf8_name(209),
        utf8_name(255) + "/" + utf8_name(1000),
    };
    path_store store;
    for (const std::string& p : paths) EXPECT_EQ(store.intern(p)->whole(), p) << p;
    // Asked again, in another order, each path gives the node it gave first.
    std::vector<const path_node*> first;
    for (const std::string& p : paths) first.push_back(store.intern(p));
    for (size_t i = paths.size(); i-- > 0;) EXPECT_EQ(store.intern(paths[i]), first[i]) << paths[i];
}

TEST(path_store, shares_the_components_of_a_tree) {
    path_store store;
    const path_node* deep = store.intern("src/a/b/c");
    EXPECT_EQ(store.intern("src/a/b"), deep->parent);
    EXPECT_EQ(store.intern("src/a"), deep->parent->parent);
    size_t nodes = store.node_count();
    store.intern("src/a/b/d");
    store.intern("src/a/e");
    EXPECT_EQ(store.node_count(), nodes + 2);
    // Equal names under different parents are different nodes.
    EXPECT_NE(store.intern("x/same"), store.intern("y/same"));
}

TEST(path_store, keeps_its_nodes_when_moved) {
    path_store store;
    const path_node* node = store.intern("src/a");
    path_store moved = std::move(store);
    EXPECT_EQ(moved.intern("src/a"), node);
    EXPECT_EQ(moved.intern("src/b")->parent, node->parent);
    EXPECT_EQ(node->whole(), "src/a");
}

TEST(entry_path, equals_the_path_it_was_given) {
    struct row {
        std::string name;  // source_name
        std::string path;  // the path given to the entry
        bool shared;       // kept through the directory's node
    };
    const std::vector<row> rows = {
        {"f.txt", "src/d/f.txt", true},
        {"f.txt", "/f.txt", true},
        {"f.txt", "f.txt", false},                  // no directory
        {"data", "src/d/._data", false},            // a fork beside its file
        {"data", "src/d/.AppleDouble/data", true},  // ends in the name: shared
        {"x", "src/d/yx", false},                   // a name that only ends alike
        {"", "src/d/", false},
        {".", "src/d/.", true},
        {utf8_name(208), "deep/" + utf8_name(150) + "/" + utf8_name(208), true},
        {utf8_name(207), "deep//" + utf8_name(207), true},
    };
    image_tree tree;
    for (const row& r : rows) {
        tree_entry* e = tree.new_entry();
        e->source_name = r.name;
        e->share_whole_path(tree.paths, r.path);
        EXPECT_EQ(e->whole_path(), r.path) << r.path;
        EXPECT_EQ(e->path_dir != nullptr, r.shared) << r.path;
        EXPECT_TRUE(e->has_whole_path());

        // A copy (the "." of a directory starts as one) keeps the path.
        tree_entry copy = *e;
        EXPECT_EQ(copy.whole_path(), r.path);
        copy.clear_whole_path();
        EXPECT_FALSE(copy.has_whole_path());
        EXPECT_EQ(copy.whole_path(), "");
        EXPECT_EQ(e->whole_path(), r.path) << "the original keeps its path";
    }
}

TEST(entry_path, entries_of_one_directory_share_its_node) {
    image_tree tree;
    std::string dir = "tree/" + utf8_name(200) + "/" + utf8_name(200);
    std::vector<tree_entry*> entries;
    for (int i = 0; i < 50; ++i) {
        tree_entry* e = tree.new_entry();
        e->source_name = utf8_name(100 + i);
        e->share_whole_path(tree.paths, dir + "/" + e->source_name);
        entries.push_back(e);
    }
    for (tree_entry* e : entries) {
        EXPECT_EQ(e->path_dir, entries[0]->path_dir);
        EXPECT_EQ(e->whole_path(), dir + "/" + e->source_name);
    }
    EXPECT_EQ(tree.paths.node_count(), 3u);
}

TEST(entry_path, parked_text_is_handed_over_once) {
    tree_entry e;
    std::string content(2048, '\0');
    content[5] = '\x01';
    e.set_whole_path(content);
    EXPECT_EQ(e.whole_path(), content);
    EXPECT_EQ(e.take_whole_path(), content);
    EXPECT_FALSE(e.has_whole_path());
    EXPECT_EQ(e.take_whole_path(), "");
}

TEST(spare_string, behaves_as_the_text_it_holds) {
    spare_string s;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.find('\t'), std::string::npos);
    EXPECT_EQ(s.data(), nullptr);

    s = std::string("F\tname\n");
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(s.str(), "F\tname\n");
    EXPECT_EQ(s[0], 'F');
    EXPECT_EQ(s.find('\t'), 1u);
    EXPECT_EQ(s.substr(1), "\tname\n");

    spare_string copy = s;
    s.assign(4, '\0');
    ASSERT_NE(s.data(), nullptr);
    s.data()[1] = 'x';
    EXPECT_EQ(s.str(), std::string("\0x\0\0", 4));
    EXPECT_EQ(copy.str(), "F\tname\n") << "a copy is a text of its own";

    s = std::string();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(copy.take(), "F\tname\n");
    EXPECT_TRUE(copy.empty());
}

}  // namespace
}  // namespace dp
