/*
 * Builds source trees on disk, runs them through option parsing, scanning, finishing and Rock
 * Ridge patching, and checks how directories at depth eight are moved into a relocation directory
 * under the root. A moved directory leaves an empty stub at its old place, and CL and PL entries
 * tie the two places together by extent. All but one of the tests create their directories, then
 * call parse(), then build(), and then read the result from `tree`. The static helpers look up
 * entries by source name and decode their system use data.
 */
#include "tree/relocate.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/options.hpp"
#include "rock/install_hooks.hpp"
#include "rock/rock_ridge.hpp"
#include "scan/scan.hpp"
#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "susp/susp_reader.hpp"
#include "tree/directories.hpp"
#include "tree/finish.hpp"
#include "unit/tree/source_dir_fixture.hpp"

namespace dp {
namespace {

// A source tree with a chain of directories n1/n2/.../nN and a file at the
// bottom, scanned with the Rock Ridge and relocation hooks, finished, given
// made-up directory extents and patched as the cleanup emitter does.
class relocate_test : public test::source_dir_fixture {
   protected:
    // Options as the command line gives them (the source path is added).
    void parse(std::vector<std::string> args) {
        args.insert(args.begin(), "discpress");
        args.push_back(base);
        std::vector<char*> argv;
        // The pointers are taken only after both insertions, since adding to `args` could move its
        // strings.
        for (std::string& a : args) argv.push_back(a.data());
        parse_options(static_cast<int>(argv.size()), argv.data(), opts);
    }

    // n1/.../n<depth>/bottom.txt below the source root.
    void make_chain(int depth) {
        // Depth 3 gives "n1/n2/n3"; only the first part goes without a slash.
        std::string path;
        for (int i = 1; i <= depth; ++i) path += (i > 1 ? "/n" : "n") + std::to_string(i);
        make_dirs(path);
        FILE* f = fopen((base + "/" + path + "/bottom.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("deep\n", f);
        fclose(f);
    }
    // Every directory of a relative path.
    void make_dirs(const std::string& rel) {
        // `end` moves from slash to slash, so parents are made before children: "n1/n2" makes "n1"
        // at end = 2, then the whole path when find() returns npos, which also ends the loop.
        for (size_t end = 0; end != std::string::npos;) {
            end = rel.find('/', end + 1);
            mkdir((base + "/" + rel.substr(0, end)).c_str(), 0750);
        }
        // The results of mkdir() are not looked at, as a directory may exist already; what counts
        // is that the full path is there at the end.
        struct stat st;
        ASSERT_EQ(stat((base + "/" + rel).c_str(), &st), 0) << rel;
    }

    // The order is fixed: the hooks must be in place before the scan that uses them, the scanned
    // tree is finished next, and extents are given out before finish_rock_ridge() writes them into
    // the links.
    void build() {
        // Without system use areas neither hook is installed, so nothing can be relocated.
        if (opts.system_use_areas) {
            areas = std::make_unique<rr_area_builder>(opts, charset_choice{});
            state.hooks.rr_areas = areas.get();
            state.hooks.relocation = &relocation;
        }
        tree_dir* root =
            find_or_create_dir(opts, tree, state.hooks, nullptr, "", tree.new_entry(), true);
        // The two steps report success differently: the scan returns 1, the finish 0.
        ASSERT_EQ(scan_directory(opts, tree, state, root, base, root->self_entry), 1);
        finish_results out;
        ASSERT_EQ(finish_tree(opts, tree, root, out, &state.hooks), 0);
        // Distinct numbers make a link to the wrong directory show up. The tests compare with
        // iso_extent and not with fixed values, so the order of the walk does not matter.
        uint32_t extent = 100;
        walk_dirs(root, [&](tree_dir* d) { d->iso_extent = extent++; });
        finish_rock_ridge(tree);
    }

    // Returns the first entry of that name or null; `dir` must not be null. Where names repeat, a
    // test has to walk the list itself.
    static tree_entry* entry(tree_dir* dir, const std::string& name) {
        for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
            if (e->source_name == name) return e;
        return nullptr;
    }
    // Searches the directory list, not the entries. A directory that was moved away is therefore
    // missing here, while entry() still finds its stub.
    static tree_dir* subdir(tree_dir* dir, const std::string& name) {
        for (tree_dir* d = dir->first_child; d; d = d->next_sibling)
            if (d->dir_name == name) return d;
        return nullptr;
    }
    // The directory at `path` ("n1/n2"), following only the ISO9660 tree.
    tree_dir* dir_at(tree_dir* from, const std::string& path) {
        // For "n1/n2" the parts are cut at 0 to 2 and 3 to 5, and `pos` ends at 6, past the size.
        // A missing part makes `from` null and ends the loop, so the caller gets null.
        size_t pos = 0;
        while (from && pos < path.size()) {
            size_t slash = path.find('/', pos);
            if (slash == std::string::npos) slash = path.size();
            from = subdir(from, path.substr(pos, slash - pos));
            pos = slash + 1;
        }
        return from;
    }

    // Accepts a null entry, so the result of entry() can be passed straight in; a missing entry,
    // an empty area and an absent signature all give null.
    static const uint8_t* susp(const tree_entry* e, const char* signature) {
        if (!e || e->rr_area.empty()) return nullptr;
        return find_susp_entry(e->rr_area.data(), e->rr_area.size(), signature);
    }
    // CL and PL hold their extent at offset 4 in both byte orders. The value for a missing link
    // equals none of the extents given out by build(), so a comparison with one fails.
    static uint32_t location(const tree_entry* e, const char* signature) {
        const uint8_t* p = susp(e, signature);
        return p ? get_both32(p + 4) : 0xffffffffu;
    }
    // The third byte is the length of the whole NM entry and the name begins after five bytes:
    // "rr_moved" has length 13, and 13 - 5 = 8.
    static std::string nm(const tree_entry* e) {
        const uint8_t* p = susp(e, "NM");
        return p ? std::string(reinterpret_cast<const char*>(p + 5), p[2] - 5) : "";
    }
    // In a PX entry the mode is at offset 4 and the link count at offset 12. No PX gives 0, which
    // differs from the counts expected below.
    static uint32_t links(const tree_entry* e) {
        const uint8_t* p = susp(e, "PX");
        return p ? get_both32(p + 12) : 0;
    }

    // The hooks in `state` point at `areas` and `relocation`, which belong to the fixture and so
    // outlast build().
    settings opts;
    image_tree tree;
    scan_state state;
    std::unique_ptr<rr_area_builder> areas;
    tree_relocation relocation;
};

TEST_F(relocate_test, a_directory_at_depth_eight_moves_and_leaves_a_linked_stub) {
    make_chain(10);
    parse({"-R"});
    build();

    tree_dir* root = tree.root_dir;
    tree_dir* moved_dir = tree.relocation_dir;
    ASSERT_NE(moved_dir, nullptr);
    EXPECT_EQ(moved_dir->dir_name, "rr_moved");
    EXPECT_EQ(moved_dir->whole_path(), "./rr_moved");
    EXPECT_EQ(moved_dir->parent, root);
    EXPECT_EQ(moved_dir->nesting_depth, 1u);
    EXPECT_EQ(root->first_child, moved_dir);  // at the head of the list
    EXPECT_TRUE(moved_dir->status_flags & DIR_NO_JOLIET);
    tree_entry* moved_entry = entry(root, "rr_moved");
    ASSERT_NE(moved_entry, nullptr);
    EXPECT_EQ(moved_dir->self_entry, moved_entry);
    EXPECT_TRUE(moved_entry->entry_flags & ENTRY_NO_JOLIET);
    // One above the 0x7fff that naming gives a fresh entry.
    EXPECT_EQ(moved_entry->clash_rank, 0x8000);
    EXPECT_EQ(nm(moved_entry), "rr_moved");
    // No source directory stands behind rr_moved, so its dot entries cannot come from reading one
    // and have to be made.
    EXPECT_NE(entry(moved_dir, "."), nullptr);
    EXPECT_NE(entry(moved_dir, ".."), nullptr);

    // n7 holds the stub of n8; n8 itself lies in rr_moved at depth 2.
    tree_dir* n7 = dir_at(root, "n1/n2/n3/n4/n5/n6/n7");
    ASSERT_NE(n7, nullptr);
    EXPECT_EQ(n7->nesting_depth, 7u);
    EXPECT_EQ(n7->first_child, nullptr);
    tree_entry* stub = entry(n7, "n8");
    ASSERT_NE(stub, nullptr);
    // To ISO9660 the stub is an empty file, with size zero in the entry and in the record alike.
    // Without an inode it cannot be taken for a file met before.
    EXPECT_TRUE(stub->entry_flags & ENTRY_RELOCATED_STUB);
    EXPECT_FALSE(stub->is_directory());
    EXPECT_EQ(stub->byte_size, 0);
    EXPECT_EQ(get_both32(stub->iso_record + iso_dr::size), 0u);
    EXPECT_EQ(stub->source_inode, NO_INODE);
    EXPECT_EQ(nm(stub), "n8");
    const uint8_t* stub_px = susp(stub, "PX");
    ASSERT_NE(stub_px, nullptr);
    EXPECT_TRUE(S_ISDIR(get_both32(stub_px + 4)));  // still a directory to Rock Ridge

    tree_dir* n8 = subdir(moved_dir, "n8");
    ASSERT_NE(n8, nullptr);
    EXPECT_EQ(n8->nesting_depth, 2u);
    tree_entry* copy = entry(moved_dir, "n8");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(n8->self_entry, copy);
    // The copy leads to its stub, which is how the tests pair a moved directory with the place it
    // came from.
    EXPECT_EQ(copy->relocation_link(), stub);
    EXPECT_EQ(copy->clash_rank, 0x8000);
    EXPECT_EQ(copy->owner_dir, moved_dir);  // reset by the relocation finish
    EXPECT_TRUE(copy->is_directory());
    EXPECT_NE(susp(copy, "RE"), nullptr);
    EXPECT_EQ(nm(copy), "n8");

    // The links point at the right extents.
    EXPECT_EQ(location(stub, "CL"), n8->iso_extent);
    // PL sits in the ".." entry and names the original parent n7, although the parent in the
    // ISO9660 tree is now rr_moved.
    EXPECT_EQ(location(entry(n8, ".."), "PL"), n7->iso_extent);
    EXPECT_EQ(susp(entry(n8, "."), "PL"), nullptr);

    // Everything below the moved directory came along.
    tree_dir* n10 = dir_at(n8, "n9/n10");
    ASSERT_NE(n10, nullptr);
    EXPECT_NE(entry(n10, "bottom.txt"), nullptr);
    // n9 kept its parent when n8 moved, so it needs no link of its own.
    EXPECT_EQ(susp(entry(dir_at(n8, "n9"), ".."), "PL"), nullptr);

    // Link counts: n7 counts its stub, the root counts rr_moved.
    EXPECT_EQ(links(entry(n7, ".")), 3u);
    // Two for the directory itself and one for each directory in it: n1 and rr_moved make 4 for
    // the root, n8 makes 3 for rr_moved.
    EXPECT_EQ(links(entry(root, ".")), 4u);
    EXPECT_EQ(links(moved_entry), 3u);
}

TEST_F(relocate_test, equal_names_from_two_places_both_move_and_keep_their_rock_ridge_names) {
    make_chain(9);
    // A second directory called n8, also at depth eight but under other parents, so both end up in
    // rr_moved.
    make_dirs("b1/b2/b3/b4/b5/b6/b7/n8");
    parse({"-R"});
    build();
    tree_dir* moved_dir = tree.relocation_dir;
    ASSERT_NE(moved_dir, nullptr);
    std::vector<tree_entry*> copies;
    for (tree_entry* e = moved_dir->entries; e; e = e->next_in_dir)
        if (e->source_name == "n8") copies.push_back(e);
    ASSERT_EQ(copies.size(), 2u);
    // Identifiers must differ within one directory, so at least one copy is renamed for ISO9660;
    // NM still gives "n8" for both.
    EXPECT_STRNE(copies[0]->iso_name(), copies[1]->iso_name());
    for (tree_entry* copy : copies) {
        EXPECT_EQ(nm(copy), "n8");
        tree_dir* moved = nullptr;
        // Matched by self_entry, because a search by name would return the same directory for both
        // copies.
        for (tree_dir* d = moved_dir->first_child; d; d = d->next_sibling)
            if (d->self_entry == copy) moved = d;
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(location(copy->relocation_link(), "CL"), moved->iso_extent);
    }
}

TEST_F(relocate_test, directories_deeper_still_move_again_straight_into_rr_moved) {
    make_chain(16);
    parse({"-R"});
    build();
    tree_dir* moved_dir = tree.relocation_dir;
    ASSERT_NE(moved_dir, nullptr);
    // n8 at depth 2, n9..n13 at 3..7, so n14 is relocated too.
    tree_dir* n8 = subdir(moved_dir, "n8");
    tree_dir* n14 = subdir(moved_dir, "n14");
    ASSERT_NE(n8, nullptr);
    ASSERT_NE(n14, nullptr);
    tree_dir* n13 = dir_at(n8, "n9/n10/n11/n12/n13");
    ASSERT_NE(n13, nullptr);
    // n13 came along with n8, and the links of n14 must lead to it at its new place.
    EXPECT_EQ(location(entry(n13, "n14"), "CL"), n14->iso_extent);
    EXPECT_EQ(location(entry(n14, ".."), "PL"), n13->iso_extent);
    EXPECT_NE(entry(dir_at(n14, "n15/n16"), "bottom.txt"), nullptr);
    EXPECT_EQ(links(entry(moved_dir, ".")), 4u);  // two moved directories
}

// -D and -iso-level 4 allow deep nesting: the tree stays as it is.
class relocate_disabled_test : public relocate_test,
                               public ::testing::WithParamInterface<std::vector<std::string>> {};

// Under "-R" alone this chain would move n8, so the null relocation_dir is the work of the extra
// option. dir_at() follows only the directory lists, so reaching n10 shows that the chain was not
// cut.
TEST_P(relocate_disabled_test, no_relocation_when_deep_nesting_is_allowed) {
    make_chain(10);
    parse(GetParam());
    build();
    EXPECT_EQ(tree.relocation_dir, nullptr);
    tree_dir* n10 = dir_at(tree.root_dir, "n1/n2/n3/n4/n5/n6/n7/n8/n9/n10");
    ASSERT_NE(n10, nullptr);
    EXPECT_NE(entry(n10, "bottom.txt"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(options, relocate_disabled_test,
                         ::testing::Values(std::vector<std::string>{"-R", "-D"},
                                           std::vector<std::string>{"-R", "-iso-level", "4"}));

TEST_F(relocate_test, the_hook_does_nothing_without_rock_ridge) {
    make_chain(1);
    // XA alone also turns on the system use areas, the condition under which build() installs the
    // hooks. So begin() can be reached without Rock Ridge and has to return null and create no
    // directory.
    opts.xa = 1;
    opts.xa_records = opts.system_use_areas = true;
    state.hooks.relocation = &relocation;
    tree_dir* root =
        find_or_create_dir(opts, tree, state.hooks, nullptr, "", tree.new_entry(), true);
    tree_entry* e = tree.new_entry();
    file_attributes followed;
    followed.mode = S_IFDIR | 0755;
    EXPECT_EQ(
        state.hooks.relocation->begin(opts, tree, state.hooks, root, e, base + "/n1", followed),
        nullptr);
    EXPECT_EQ(tree.relocation_dir, nullptr);
}

TEST_F(relocate_test, hide_rr_moved_names_the_directory_with_a_leading_dot) {
    make_chain(9);
    parse({"-R", "-hide-rr-moved"});
    build();
    ASSERT_NE(tree.relocation_dir, nullptr);
    EXPECT_EQ(tree.relocation_dir->dir_name, ".rr_moved");
    EXPECT_EQ(tree.relocation_dir->whole_path(), "./.rr_moved");
    tree_entry* e = tree.relocation_dir->self_entry;
    // Rock Ridge keeps the dot; the ISO9660 name turns it into "_" and loses the final "d".
    EXPECT_EQ(nm(e), ".rr_moved");
    EXPECT_EQ(std::string(e->iso_name()), "_RR_MOVE");  // level 1: eight characters
}

TEST_F(relocate_test, the_relocation_dir_is_hidden_only_when_all_it_holds_is_hidden) {
    make_chain(9);
    parse({"-R"});
    build();
    tree_dir* moved_dir = tree.relocation_dir;
    ASSERT_NE(moved_dir, nullptr);
    // n8 is still visible, so this first call must change nothing.
    hide_empty_relocation_dir(tree);
    EXPECT_FALSE(moved_dir->status_flags & DIR_NO_ISO9660);
    EXPECT_FALSE(moved_dir->self_entry->entry_flags & ENTRY_NO_ISO9660);

    // Only n8 is flagged, not "." and "..", so the dot entries do not keep the directory visible.
    // Hiding then marks both the directory and its entry in the root.
    entry(moved_dir, "n8")->entry_flags |= ENTRY_NO_ISO9660;
    hide_empty_relocation_dir(tree);
    EXPECT_TRUE(moved_dir->status_flags & DIR_NO_ISO9660);
    EXPECT_TRUE(moved_dir->self_entry->entry_flags & ENTRY_NO_ISO9660);
}

}  // namespace
}  // namespace dp
