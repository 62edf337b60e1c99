// How an entry keeps its names and texts: source paths kept once per
// directory come back byte for byte, whether kept through the directory's
// node or whole; ISO9660 names are kept as long as they are, up to the
// longest a record holds; copies of entries keep both. The fields an
// ordinary file does not have are made on first use only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tree/path_store.hpp"
#include "tree/record_store.hpp"
#include "tree/spare_string.hpp"
#include "tree/tree.hpp"

namespace dp {
namespace {

// A UTF-8 name of `bytes` bytes of two-byte characters (plus one ASCII byte
// when odd), such as the long names of a deep tree.
std::string utf8_name(size_t bytes) {
    std::string name;
    while (name.size() + 2 <= bytes) name += "\xce\xb1";  // U+03B1
    // An odd size leaves one byte over: 207 gives 103 two-byte characters and one 'x', so the
    // result is exactly as long as asked.
    if (name.size() < bytes) name += 'x';
    return name;
}

// Empty components matter as much as named ones: "a//b", "dir/" and "/" have to come back with
// each slash in place, so paths must not be tidied on the way in.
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
    // This compares node addresses, not texts: a path interned twice must not get a second node.
    for (size_t i = paths.size(); i-- > 0;) EXPECT_EQ(store.intern(paths[i]), first[i]) << paths[i];
}

TEST(path_store, shares_the_components_of_a_tree) {
    path_store store;
    const path_node* deep = store.intern("src/a/b/c");
    EXPECT_EQ(store.intern("src/a/b"), deep->parent);
    EXPECT_EQ(store.intern("src/a"), deep->parent->parent);
    // The directories src, src/a and src/a/b already have nodes, so the two paths below add one
    // node each, for d and for e.
    size_t nodes = store.node_count();
    store.intern("src/a/b/d");
    store.intern("src/a/e");
    EXPECT_EQ(store.node_count(), nodes + 2);
    // Equal names under different parents are different nodes.
    EXPECT_NE(store.intern("x/same"), store.intern("y/same"));
}

// Entries point at nodes through path_dir, so moving a store must leave its nodes at their
// addresses or those pointers would dangle.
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
    // A path is shared only if it ends in a slash followed by a source_name that is not empty.
    // "src/d/yx" ends in "x" but has no slash before it, so it is kept whole; otherwise it would
    // be rebuilt as "src/d/x".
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
        // path_dir tells the two forms apart: it is set when the path is rebuilt from node and
        // source_name, and null when the text is kept whole.
        EXPECT_EQ(e->path_dir != nullptr, r.shared) << r.path;
        EXPECT_TRUE(e->has_whole_path());

        // A copy (the "." of a directory starts as one) keeps the path.
        tree_entry copy = *e;
        EXPECT_EQ(copy.whole_path(), r.path);
        // Clearing the copy must not reach the original, even where both point at the same
        // directory node.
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
    // One node for "tree" and one for each of the two nested directories, whose names are equal
    // but whose parents differ. The 50 file names add none, as they are read from source_name.
    EXPECT_EQ(tree.paths.node_count(), 3u);
}

TEST(entry_path, parked_text_is_handed_over_once) {
    tree_entry e;
    // The text is 2048 bytes and nearly all zeros, so it has to be kept by length; handled as a C
    // string it would come back empty.
    std::string content(2048, '\0');
    content[5] = '\x01';
    e.set_whole_path(content);
    EXPECT_EQ(e.whole_path(), content);
    // Taking hands the text out and leaves the entry without one, which is why the second take
    // gives an empty string.
    EXPECT_EQ(e.take_whole_path(), content);
    EXPECT_FALSE(e.has_whole_path());
    EXPECT_EQ(e.take_whole_path(), "");
}

TEST(entry_iso_name, keeps_names_up_to_the_longest_a_record_holds) {
    // One byte less than the name area, so that a name of full length still has a zero after it.
    const size_t longest = iso_dr::name_area - 1;
    for (size_t length : {size_t{0}, size_t{1}, size_t{14}, size_t{15}, size_t{16}, size_t{100},
                          longest - 1, longest, longest + 1, size_t{300}}) {
        std::string name = utf8_name(length);
        tree_entry e;
        e.set_iso_name(name);
        // Longer names are cut without an error. The cut counts bytes, not characters, so it may
        // fall inside a two-byte character.
        size_t kept = std::min(length, longest);
        EXPECT_EQ(e.iso_ident, name.substr(0, kept)) << length;
        EXPECT_EQ(std::strlen(e.iso_name()), kept) << length;

        // The 8 extra bytes keep the 0xee pattern unless put_iso_name writes past the size it was
        // given.
        uint8_t out[iso_dr::name_area + 8];
        std::memset(out, 0xee, sizeof out);
        e.put_iso_name(out, iso_dr::name_area);
        EXPECT_EQ(0, std::memcmp(out, name.data(), kept)) << length;
        // The rest of the area has to be zeroed, not just ended with one zero, or old buffer
        // contents would show behind a short name.
        for (size_t i = kept; i < iso_dr::name_area; ++i)
            ASSERT_EQ(out[i], 0) << length << " at " << i;
        EXPECT_EQ(out[iso_dr::name_area], 0xee) << "nothing past the bytes asked for";

        tree_entry copy = e;
        copy.set_iso_name("OTHER");
        EXPECT_EQ(e.iso_ident, name.substr(0, kept)) << "a copy has a name of its own";
    }
}

TEST(entry_iso_name, bytes_and_cuts_read_as_the_name_area_did) {
    tree_entry dot;
    // ISO9660 names a directory's own record with the single byte 0 and its parent's with 1. As a
    // C string the first looks empty, so only iso_name_byte or iso_ident can tell it from no name.
    dot.set_iso_name(std::string(1, '\0'));
    EXPECT_EQ(dot.iso_name_byte(0), 0);
    EXPECT_STREQ(dot.iso_name(), "");
    tree_entry dotdot;
    dotdot.set_iso_name("\1");
    EXPECT_EQ(dotdot.iso_name_byte(0), 1);
    EXPECT_EQ(dotdot.iso_name_byte(1), 0) << "past the end reads zero";

    tree_entry e;
    // The literal is split because a hex escape takes in every hex digit after it: joined up, B
    // and C would become part of \xb1.
    e.set_iso_name(
        "\xce\xb1"
        "BC;1");
    EXPECT_EQ(e.iso_name_byte(0), 0xce) << "bytes read unsigned";
    // Four bytes stay, the two of the first character and then B and C, so ";1" goes.
    e.cut_iso_name(4);
    EXPECT_STREQ(e.iso_name(),
                 "\xce\xb1"
                 "BC");
    e.cut_iso_name(10);
    EXPECT_STREQ(e.iso_name(),
                 "\xce\xb1"
                 "BC")
        << "cutting past the end changes nothing";
}

TEST(record_store, keeps_records_in_place_across_blocks) {
    // Eleven records go well past the template argument of 4, so the store has to grow while
    // pointers to earlier records are held.
    record_store<tree_entry, 4> store;
    EXPECT_TRUE(store.empty());
    std::vector<tree_entry*> made;
    for (int i = 0; i < 11; ++i) {
        tree_entry& e = store.emplace_back();
        EXPECT_EQ(e.source_inode, NO_INODE) << "a fresh record";
        e.source_name = std::to_string(i);
        made.push_back(&e);
        EXPECT_EQ(&store.back(), &e);
        EXPECT_EQ(store.size(), static_cast<size_t>(i + 1));
    }
    // Read through the pointers taken while the store was growing, which would be stale if growth
    // had moved a record.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(made[i]->source_name, std::to_string(i));
    record_store<tree_entry, 4> moved = std::move(store);
    EXPECT_EQ(&moved.back(), made.back()) << "moving the store moves no record";
    moved.clear();
    EXPECT_EQ(moved.size(), 0u);
    // A record made after clear starts blank and must not show the name of one that was there
    // before.
    EXPECT_EQ(moved.emplace_back().source_name, "");
}

TEST(spare_string, behaves_as_the_text_it_holds) {
    spare_string s;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.size(), 0u);
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.find('\t'), std::string::npos);
    // With no text there is no buffer: data() is null while c_str() still gives a valid empty
    // string, so callers that write through data() must assign a size first.
    EXPECT_EQ(s.data(), nullptr);

    s = std::string("F\tname\n");
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(s.str(), "F\tname\n");
    EXPECT_EQ(s[0], 'F');
    EXPECT_EQ(s.find('\t'), 1u);
    EXPECT_EQ(s.substr(1), "\tname\n");

    spare_string copy = s;
    // Four zero bytes are a text of size 4, not an empty one, so there is a buffer to write into.
    s.assign(4, '\0');
    ASSERT_NE(s.data(), nullptr);
    s.data()[1] = 'x';
    // The length is passed because the literal begins with a zero byte, where a plain C string
    // would end.
    EXPECT_EQ(s.str(), std::string("\0x\0\0", 4));
    EXPECT_EQ(copy.str(), "F\tname\n") << "a copy is a text of its own";

    s = std::string();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(copy.take(), "F\tname\n");
    EXPECT_TRUE(copy.empty());
}

TEST(entry_extras, reading_or_clearing_them_makes_none) {
    tree_entry e;
    EXPECT_EQ(e.relocation_link(), nullptr);
    EXPECT_EQ(e.companion(), nullptr);
    EXPECT_EQ(e.apple_info(), nullptr);
    EXPECT_EQ(e.data_offset(), 0);
    EXPECT_EQ(e.apple_kind(), 0);
    EXPECT_TRUE(e.table_text().empty());
    // What the scan and the finishing set on every file: the defaults.
    e.set_relocation_link(nullptr);
    e.set_companion(nullptr);
    e.set_apple_info(nullptr);
    e.set_data_offset(0);
    e.set_apple_kind(0);
    e.set_table_text(std::string());
    e.clear_table_text();
    // Setting a default on an entry without extras has to be a no-op, or each ordinary file would
    // carry a block of unused fields.
    EXPECT_FALSE(e.has_extras());
}

TEST(entry_extras, copies_of_an_entry_keep_their_own) {
    tree_entry fork;
    tree_entry e;
    e.set_companion(&fork);
    e.set_data_offset(128);
    e.set_apple_kind(3);
    e.set_table_text("F\tname\n");
    ASSERT_TRUE(e.has_extras());

    tree_entry copy = e;
    copy.clear_table_text();
    copy.set_relocation_link(&e);
    // The copy has extras of its own, but the companion in them is a plain pointer: both entries
    // refer to the same fork, which has to outlive them.
    EXPECT_EQ(copy.companion(), &fork);
    EXPECT_EQ(copy.data_offset(), 128);
    EXPECT_EQ(copy.apple_kind(), 3);
    EXPECT_EQ(e.table_text(), "F\tname\n") << "a copy's text is its own";
    EXPECT_EQ(e.relocation_link(), nullptr);

    tree_entry assigned;
    assigned = copy;
    EXPECT_EQ(assigned.relocation_link(), &e);
    EXPECT_TRUE(assigned.table_text().empty());
    tree_entry plain;
    // The target still holds a link to e here, so assignment has to drop its extras and not merely
    // skip copying when the source has none.
    assigned = plain;
    EXPECT_FALSE(assigned.has_extras()) << "assigning an ordinary entry drops them";
}

}  // namespace
}  // namespace dp
