#include "layout/extents.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "layout/build_context.hpp"
#include "layout/file_data_emitter.hpp"
#include "output/output_sink.hpp"
#include "support/encoders.hpp"
#include "tree/directories.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

namespace {

using dp::tree_dir;
using dp::tree_entry;
using iso_test::captured_messages;

// Reads the value from the entry's directory record, not from first_sector. The two are set at
// different steps, and several cases compare them with each other.
uint32_t extent_of(const tree_entry* e) {
    return dp::get_both32(e->iso_record + dp::iso_dr::extent);
}
uint32_t length_of(const tree_entry* e) {
    return dp::get_both32(e->iso_record + dp::iso_dr::size);
}

// A tree of its own (a root "/src" with "." and "..") and its build
// context, for cases that vary the settings or the inode caching.
struct own_layout {
    // t is declared first because c and r are both built from it, and members are initialised in
    // declaration order. The settings given to the constructor must outlive this object: the
    // context is expected to see later changes to them, as when hard_links_share_one_copy raises
    // verbose after building it.
    dp::image_tree t;
    dp::build_context c;
    tree_dir* r;
    explicit own_layout(const dp::settings& o) : c{o, t}, r(iso_test::make_root(t)) {
        r->set_whole_path(t.paths, "/src");
    }
};

// Each test gets a new fixture object, so counters, items and cached file extents never carry over
// between tests. Tests change opts after ctx has been built and rely on ctx seeing the change.
struct extents_fixture : ::testing::Test {
    dp::settings opts;
    dp::image_tree tree;
    dp::build_context ctx{opts, tree};
    tree_dir* root = iso_test::make_root(tree);

    extents_fixture() {
        opts.verbose = 0;
        root->set_whole_path(tree.paths, "/src");
        // A global, not part of the fixture. Fatal messages begin with this name, and the LOST
        // case compares such a message in full.
        dp::program_name = "discpress";
    }

    // A source file entry of `size` bytes with the given identity.
    tree_entry* file(tree_dir* dir, const std::string& name, int64_t size, uint64_t inode,
                     int32_t weight = 0) {
        // The entry is made with the fixture's tree and path store even when dir comes from an
        // own_layout; dir decides which layout will place it.
        tree_entry* e = iso_test::add_file(tree, dir, name);
        e->byte_size = size;
        // The size is held twice, in byte_size and in the record, and a case needs both to agree.
        // The record field has only 32 bits, so a size of 4 GiB or more would be cut here.
        dp::set_both32(e->iso_record + dp::iso_dr::size, static_cast<uint32_t>(size));
        e->share_whole_path(tree.paths, dir->whole_path() + "/" + name);
        // Device and inode together are the source identity. The device is the same for all
        // entries made here, so two calls with equal inode values describe hard links to one file.
        e->source_device = 1;
        e->source_inode = inode;
        e->sort_weight = weight;
        return e;
    }
    tree_dir* subdir(tree_dir* parent, const std::string& name) {
        tree_dir* d = iso_test::add_subdir(tree, parent, name);
        // The path is built from the parent's, so the parent must have its path before a child is
        // added.
        d->set_whole_path(tree.paths, parent->whole_path() + "/" + name);
        return d;
    }
    // Directory placement from sector 20, then file placement after it:
    // the items, their sorting, and the final pass over the records.
    void place_all() { ctx.counters.next_free_sector = place_from(ctx, 20); }
    // Returns the first sector after the last file and leaves storing it to the caller. The start
    // is a parameter so that own_layout contexts can go through the same steps as the fixture's.
    static uint32_t place_from(dp::build_context& c, uint32_t start,
                               const dp::dvd_video_hooks* dvd = nullptr) {
        uint32_t files = dp::assign_directory_extents(c, start);
        uint32_t end = dp::place_files(c, files, dvd);
        // Sorting starts again from the first file sector, not from the end of the first
        // placement, so its result replaces the earlier end. It is skipped when no file was
        // placed.
        if (dp::sorting_on(c) && !c.files.items.empty()) end = dp::sort_placed_files(c, files);
        // Must come after sorting, because only then are the sectors final; records filled earlier
        // would keep the positions from before the reordering.
        dp::write_file_extents(c);
        return end;
    }
};

TEST_F(extents_fixture, directories_depth_first_with_continuation_sectors) {
    tree_dir* a = subdir(root, "A");
    tree_dir* a1 = subdir(a, "A1");
    tree_dir* hidden = subdir(root, "H");
    hidden->status_flags |= dp::DIR_NO_ISO9660;
    tree_dir* below_hidden = subdir(hidden, "H1");
    tree_dir* b = subdir(root, "B");
    a->iso_size = 3000;           // two sectors
    a->continuation_bytes = 100;  // and one more right after them
    // Root takes 20. A's 3000 bytes fill 21 and 22 and its continuation area 23, so A1 starts at
    // 24, B at 25, and 26 is free. H and everything below it get neither a number nor a sector,
    // and B's number follows A1's without a gap.
    ctx.counters.next_free_sector = dp::assign_directory_extents(ctx, 20);
    struct expect {
        tree_dir* dir;
        int32_t number;
        uint32_t extent;
    } rows[] = {{root, 1, 20}, {a, 2, 21},     {a1, 3, 24},
                {b, 4, 25},    {hidden, 0, 0}, {below_hidden, 0, 0}};
    for (const expect& r : rows) {
        EXPECT_EQ(r.dir->path_number, r.number) << r.dir->dir_name;
        EXPECT_EQ(r.dir->iso_extent, r.extent) << r.dir->dir_name;
    }
    EXPECT_EQ(ctx.counters.next_free_sector, 26u);
    // Four directories were numbered from 1, so 5 is next.
    EXPECT_EQ(ctx.iso.next_path_number, 5);
}

TEST_F(extents_fixture, directory_entries_take_their_directories_extents) {
    tree_dir* a = subdir(root, "A");
    a->iso_size = 3000;
    place_all();
    tree_entry* dot = root->entries;
    tree_entry* dotdot = dot->next_in_dir;
    tree_entry* a_entry = a->self_entry;
    tree_entry* a_dot = a->entries;
    tree_entry* a_dotdot = a_dot->next_in_dir;
    struct expect {
        tree_entry* e;
        uint32_t extent, length;
    } rows[] = {{dot, 20, 2048},
                {dotdot, 20, 2048},
                {a_entry, 21, 4096},
                {a_dot, 21, 4096},
                {a_dotdot, 20, 2048}};
    // Records give lengths in whole sectors: A's 3000 bytes become 4096. The root is its own
    // parent, so its ".." repeats "." with sector 20, while A's ".." carries the root's extent and
    // length.
    for (const expect& r : rows) {
        EXPECT_EQ(extent_of(r.e), r.extent) << r.e->source_name;
        EXPECT_EQ(length_of(r.e), r.length) << r.e->source_name;
    }
    EXPECT_TRUE(ctx.files.items.empty());
    EXPECT_EQ(ctx.directory_bytes, 68u + 4096u);  // the root's own size, A in whole sectors
}

// A directory that was not read (too deep without Rock Ridge) gets its "."
// and ".." from its own entry when it is finished: "." describes it, ".."
// its parent, even though the directory's entry has a source identity.
TEST_F(extents_fixture, added_dot_entries_point_at_the_directory_and_its_parent) {
    tree_dir* parent = subdir(root, "P");
    // Built by hand instead of through subdir(), so that add_dot_entries is what supplies its "."
    // and "..". Linking it as first_child lets directory placement reach it.
    tree_dir* unread = tree.new_dir();
    unread->parent = parent;
    unread->dir_name = "U";
    unread->nesting_depth = 2;
    parent->first_child = unread;
    unread->self_entry = iso_test::add_file(tree, parent, "U", 0, dp::ISO_FLAG_DIRECTORY);
    unread->self_entry->source_device = 1;
    unread->self_entry->source_inode = 42;
    unread->iso_size = 68;
    // The dot entries must exist before placement, which fills in their extents: root 20, P 21, U
    // 22. The ".." is then expected to show 21, not U's own 22.
    dp::add_dot_entries(opts, tree, unread, nullptr);
    place_all();
    ASSERT_EQ(parent->iso_extent, 21u);
    ASSERT_EQ(unread->iso_extent, 22u);
    tree_entry* dot = unread->entries;
    tree_entry* dotdot = dot->next_in_dir;
    ASSERT_EQ(dotdot->source_name, "..");
    EXPECT_EQ(extent_of(dot), 22u);
    EXPECT_EQ(extent_of(dotdot), 21u);
    EXPECT_EQ(length_of(dotdot), 2048u);
    EXPECT_EQ(dotdot->owner_dir, parent);
}

// One source directory reached at two places is two directories of the
// image: each place's records ("." , ".." and the entry in the parent) lead
// to the directory at that place, whatever records of the same source
// directory were placed before. The entries carry the source identities
// the scan gives them: a ".." that of the source directory's parent.
TEST_F(extents_fixture, a_directory_reached_twice_has_its_own_records_at_each_place) {
    auto identify = [](tree_entry* e, uint64_t inode) {
        e->source_device = 1;
        e->source_inode = inode;
    };
    auto identify_dir = [&](tree_dir* d, uint64_t inode, uint64_t parent_inode) {
        identify(d->self_entry, inode);
        identify(d->entries, inode);
        identify(d->entries->next_in_dir, parent_inode);
    };
    auto check = [](const tree_dir* d) {
        SCOPED_TRACE(d->dir_name);
        const tree_entry* dot = d->entries;
        const tree_entry* dotdot = dot->next_in_dir;
        EXPECT_EQ(extent_of(d->self_entry), d->iso_extent);
        EXPECT_EQ(extent_of(dot), d->iso_extent);
        EXPECT_EQ(extent_of(dotdot), d->parent->iso_extent);
        EXPECT_EQ(length_of(d->self_entry), 2048u);
    };

    {
        SCOPED_TRACE("-f: a link to a/b/c listed before a");
        own_layout own(opts);
        tree_dir* r = own.r;
        identify(r->entries, 1);
        identify(r->entries->next_in_dir, 1);
        tree_dir* ln = iso_test::add_subdir(own.t, r, "LN");  // the source's a/b/c
        tree_dir* a = iso_test::add_subdir(own.t, r, "A");
        tree_dir* b = iso_test::add_subdir(own.t, a, "B");
        tree_dir* c = iso_test::add_subdir(own.t, b, "C");
        identify_dir(ln, 4, 3);
        identify_dir(a, 2, 1);
        identify_dir(b, 3, 2);
        identify_dir(c, 4, 3);
        place_from(own.c, 20);
        ASSERT_EQ(r->iso_extent, 20u);
        ASSERT_EQ(ln->iso_extent, 21u);
        for (const tree_dir* d : {ln, a, b, c}) check(d);
        EXPECT_EQ(own.c.directory_bytes, 4u * 2048u);
    }
    {
        SCOPED_TRACE("a hidden directory and a graft point of it");
        own_layout own(opts);
        tree_dir* r = own.r;
        identify(r->entries, 1);
        identify(r->entries->next_in_dir, 1);
        tree_dir* hid = iso_test::add_subdir(own.t, r, "HID");
        tree_dir* hid_sub = iso_test::add_subdir(own.t, hid, "SUB");
        for (tree_dir* hidden : {hid, hid_sub}) {  // left unfinished
            hidden->status_flags |= dp::DIR_NO_ISO9660;
            hidden->iso_size = 0;
        }
        tree_dir* g = iso_test::add_subdir(own.t, r, "G");  // generated: no identity
        tree_dir* g_sub = iso_test::add_subdir(own.t, g, "SUB");
        identify_dir(hid, 2, 1);
        identify_dir(hid_sub, 3, 2);
        identify_dir(g_sub, 3, 2);
        place_from(own.c, 20);
        EXPECT_EQ(hid->iso_extent, 0u);
        ASSERT_EQ(g_sub->iso_extent, 22u);
        for (const tree_dir* d : {g, g_sub}) check(d);
    }
}

TEST_F(extents_fixture, hard_links_share_one_copy) {
    for (int caching : {1, 0}) {
        SCOPED_TRACE(caching ? "cached" : "-no-cache-inodes");
        own_layout own(opts);
        dp::build_context& c = own.c;
        // Set before any placement, since the cache decides during placement whether a second
        // entry with the same identity reuses the first one's sectors.
        own.t.file_extents.set_caching(caching);
        tree_dir* r = own.r;
        tree_entry* first = file(r, "ONE.;1", 10000, 7);
        tree_entry* link = file(r, "TWO.;1", 10000, 7);
        opts.verbose = 3;
        captured_messages messages;
        // 10000 bytes need five sectors, 21 to 25. With caching the link points back to 21 and 26
        // stays free; without it the link is an item of its own at 26 to 30, leaving 31 free.
        c.counters.next_free_sector = place_from(c, 20);
        EXPECT_EQ(extent_of(first), 21u);
        EXPECT_EQ(extent_of(link), caching ? 21u : 26u);
        EXPECT_EQ(length_of(link), 10000u);
        EXPECT_EQ(c.files.items.size(), caching ? 1u : 2u);
        EXPECT_EQ(c.counters.next_free_sector, caching ? 26u : 31u);
        // The message appears only for the entry that reused an extent, so its absence without
        // caching shows that the data was really placed twice.
        bool hit = messages.text().find("Cache hit for '/TWO.;1'\n") != std::string::npos;
        EXPECT_EQ(hit, caching == 1) << messages.text();
        EXPECT_NE(messages.text().find("21 25 /src/ONE.;1\n"), std::string::npos);
    }
}

TEST_F(extents_fixture, zero_length_entries_take_no_sectors) {
    tree_entry* a = file(root, "A.;1", 5000, 1);
    tree_entry* empty = file(root, "E.;1", 0, 2);
    tree_entry* b = file(root, "B.;1", 100, 3);
    // A's 5000 bytes fill 21 to 23. The empty file's record gets the next free sector, 24, but
    // uses none of it, so B starts at 24 as well. The empty file is no item and its first_sector
    // stays 0.
    place_all();
    EXPECT_EQ(extent_of(a), 21u);
    EXPECT_EQ(extent_of(empty), 24u);
    EXPECT_EQ(extent_of(b), 24u);
    EXPECT_EQ(empty->first_sector, 0);
    EXPECT_EQ(length_of(empty), 0u);
    ASSERT_EQ(ctx.files.items.size(), 2u);
    EXPECT_EQ(ctx.files.items[1].entry, b);
    EXPECT_EQ(ctx.counters.next_free_sector, 25u);
}

TEST_F(extents_fixture, sort_weights_replace_files_and_links_follow) {
    opts.sort_files = {"sort"};  // the weights are the entries' own
    tree_entry* light = file(root, "A.;1", 5000, 1, 1);
    tree_entry* heavy = file(root, "B.;1", 3000, 2, 5);
    tree_entry* link = file(root, "C.;1", 3000, 2, 0);  // hard link to B
    tree_entry* old = file(root, "D.;1", 100, 4);
    dp::set_both32(old->iso_record + dp::iso_dr::extent, 7);  // kept from an old session
    place_all();
    EXPECT_EQ(extent_of(heavy), 21u);
    EXPECT_EQ(heavy->first_sector, 21);
    EXPECT_EQ(extent_of(light), 23u);
    EXPECT_EQ(extent_of(link), 21u);
    EXPECT_EQ(link->first_sector, 21);
    EXPECT_EQ(extent_of(old), 7u);
    EXPECT_EQ(ctx.counters.next_free_sector, 26u);
    ASSERT_EQ(ctx.files.items.size(), 2u);
    EXPECT_EQ(ctx.files.items[0].entry, heavy);
    EXPECT_EQ(ctx.files.items[0].first_sector, 21);
    // The link is no item of its own: it shares B's.
    ASSERT_EQ(ctx.files.sharers.size(), 1u);
    EXPECT_EQ(ctx.files.sharers[0].first, link);
    EXPECT_EQ(ctx.files.sharers[0].second, heavy);
}

// The EFI image of a hybrid system area goes after every other file, also
// after a sort and when the entry named is a link that shares its data; an
// entry without an item of its own moves nothing.
TEST_F(extents_fixture, an_item_placed_last) {
    opts.sort_files = {"sort"};                        // the weights are the entries' own
    tree_entry* efi = file(root, "A.;1", 5000, 1, 9);  // the heaviest: first when sorted
    tree_entry* b = file(root, "B.;1", 3000, 2);
    tree_entry* link = file(root, "C.;1", 5000, 1);  // hard link to A
    tree_entry* d = file(root, "D.;1", 100, 3);
    tree_entry* empty = file(root, "E.;1", 0, 4);
    uint32_t files = dp::assign_directory_extents(ctx, 20);
    dp::place_files(ctx, files);
    dp::sort_placed_files(ctx, files);
    ASSERT_EQ(ctx.files.items[0].entry, efi);
    for (const tree_entry* named : {efi, link}) {
        uint32_t end = dp::place_item_last(ctx, named, files);
        dp::write_file_extents(ctx);
        EXPECT_EQ(end, 21u + 2 + 1 + 3);
        EXPECT_EQ(extent_of(b), 21u);
        EXPECT_EQ(extent_of(d), 23u);
        EXPECT_EQ(extent_of(efi), 24u);
        EXPECT_EQ(extent_of(link), 24u);
        EXPECT_EQ(ctx.files.items.back().entry, efi);
    }
    EXPECT_EQ(dp::place_item_last(ctx, empty, files), 27u);
    EXPECT_EQ(ctx.files.items.back().entry, efi);
}

// Hard links (and a file reached twice) follow their file however the
// placed files are reordered: by -sort weights, by DVD-Video weights alone
// (no sort file), onto the HFS allocation grid, or both.
TEST_F(extents_fixture, links_follow_their_file_under_every_reordering) {
    enum class reorder { sort_file, dvd_weights, grid, sorted_grid };
    for (reorder how :
         {reorder::sort_file, reorder::dvd_weights, reorder::grid, reorder::sorted_grid}) {
        SCOPED_TRACE(static_cast<int>(how));
        dp::settings o;
        o.verbose = 0;
        if (how == reorder::sort_file || how == reorder::sorted_grid) o.sort_files = {"sort"};
        o.dvd_video = how == reorder::dvd_weights;
        own_layout own(o);
        dp::build_context& c = own.c;
        tree_dir* r = own.r;
        tree_dir* sub = subdir(r, "SUB");
        tree_entry* readme = file(r, "README.TXT;1", 22, 2);
        tree_entry* link = file(r, "ZLINK.TXT;1", 22, 2);
        tree_entry* deep_link = file(sub, "DEEP.TXT;1", 22, 2);
        tree_entry* ifo = file(sub, "VIDEO_TS.IFO;1", 4096, 1, 11199);
        tree_entry* old = file(r, "OLD.;1", 22, 2);  // same source, data kept from an old session
        dp::set_both32(old->iso_record + dp::iso_dr::extent, 7);
        old->first_sector = 7;
        old->entry_flags |= dp::ENTRY_OLD_SESSION;

        uint32_t end = place_from(c, 20);
        ASSERT_EQ(c.files.items.size(), 2u);
        bool sorted = how != reorder::grid;
        EXPECT_EQ(c.files.items[0].entry, sorted ? ifo : readme);  // the heavier file first
        if (how == reorder::grid || how == reorder::sorted_grid) {
            // A grid of 4 sectors from the first file: each item fills
            // whole allocation blocks.
            uint32_t first = static_cast<uint32_t>(c.files.items[0].first_sector);
            end = dp::place_on_grid(c, 4 * 2048, first);
            dp::write_file_extents(c);
            EXPECT_EQ(c.files.items[0].first_sector, 24);
            EXPECT_EQ(c.files.items[1].first_sector, 28);
            EXPECT_EQ(c.files.items[0].pad_sectors, sorted ? 2 : 3);
            EXPECT_EQ(end, 32u);
        }
        uint32_t readme_at = extent_of(readme);
        EXPECT_NE(readme_at, extent_of(ifo));
        EXPECT_EQ(static_cast<int32_t>(readme_at), readme->first_sector);
        for (const tree_entry* e : {link, deep_link}) {
            EXPECT_EQ(extent_of(e), readme_at) << e->source_name;
            EXPECT_EQ(e->first_sector, readme->first_sector) << e->source_name;
        }
        EXPECT_EQ(extent_of(old), 7u);
    }
}

// DVD-Video: the layout is built for the list whose first directory is
// VIDEO_TS and leaves its pads after the files; a failed layout turns
// DVD-Video off with a warning.
TEST_F(extents_fixture, dvd_video_pads_follow_the_title_set_files) {
    opts.dvd_video = 1;
    for (bool layout_ok : {true, false}) {
        SCOPED_TRACE(layout_ok ? "layout built" : "layout failed");
        own_layout own(opts);
        dp::build_context& c = own.c;
        tree_dir* r = own.r;
        tree_dir* video = subdir(r, "VIDEO_TS");
        tree_entry* ifo = file(video, "VTS_01_0.IFO", 4096, 1);
        std::vector<std::string> built;
        int released = 0;
        dp::dvd_video_hooks hooks;
        // Records the path it is called with, so the case can check that the layout is built once,
        // and for the directory holding VIDEO_TS, with a slash at the end.
        hooks.build_layout = [&](const std::string& path) {
            built.push_back(path);
            return layout_ok;
        };
        hooks.file_pad = [](const std::string& name) { return name == "VTS_01_0.IFO" ? 3 : 0; };
        hooks.release_layout = [&] { ++released; };
        captured_messages messages;
        c.counters.next_free_sector = place_from(c, 20, &hooks);
        EXPECT_EQ(built, std::vector<std::string>{"/src/"});
        // Release is paired with a successful build only; after a failed one there is nothing to
        // release.
        EXPECT_EQ(released, layout_ok ? 1 : 0);
        EXPECT_EQ(extent_of(ifo), 22u);
        ASSERT_EQ(c.files.items.size(), 1u);
        EXPECT_EQ(c.files.items[0].pad_sectors, layout_ok ? 3 : 0);
        // The IFO fills 22 and 23. Three pad sectors after it make 27 the next free sector; when
        // the layout fails no pad is asked for, and 24 is next.
        EXPECT_EQ(c.counters.next_free_sector, layout_ok ? 27u : 24u);
        bool warned =
            messages.text().find("Unable to make a DVD-Video image.") != std::string::npos;
        EXPECT_EQ(warned, !layout_ok);
    }
}

// A pad that would take the layout past the last 32-bit sector (a damaged
// IFO can claim one) stops the run instead of wrapping the sector numbers.
TEST_F(extents_fixture, layout_past_the_last_sector_is_fatal) {
    opts.dvd_video = 1;
    own_layout own(opts);
    dp::build_context& c = own.c;
    tree_dir* r = own.r;
    tree_dir* video = subdir(r, "VIDEO_TS");
    file(video, "VTS_01_0.IFO", 4096, 1);
    dp::dvd_video_hooks hooks;
    hooks.build_layout = [](const std::string&) { return true; };
    hooks.file_pad = [](const std::string&) { return 0x7fffffff; };
    hooks.release_layout = [] {};
    captured_messages messages;
    // The high start is needed because the pad alone fits in 32 bits. Two directories and a
    // two-sector file lead to 0x90000004; adding 0x7fffffff gives 0x110000003, which would wrap to
    // 0x10000003.
    uint32_t files = dp::assign_directory_extents(c, 0x90000000u);
    EXPECT_THROW(dp::place_files(c, files, &hooks), dp::program_exit);
    EXPECT_NE(messages.text().find("The image would be larger than 4294967295 sectors."),
              std::string::npos);
}

TEST_F(extents_fixture, subdirectory_entry_without_its_directory_is_fatal) {
    // Only the entry is made, flagged as a directory, with no tree_dir behind it, so there is no
    // extent it could take.
    iso_test::add_file(tree, root, "LOST", 0, dp::ISO_FLAG_DIRECTORY);
    captured_messages messages;
    EXPECT_THROW(place_all(), dp::program_exit);
    EXPECT_EQ(messages.text(), "discpress: Fatal goof - could not find dir entry for 'LOST'\n");
}

// Placement and writing together: an in-memory table and a source file,
// each in whole sectors, then the statistics.
TEST_F(extents_fixture, file_data_emitter_places_and_writes_the_data) {
    char tmpl[] = "/tmp/extents_test_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    root->set_whole_path(tree.paths, dir);
    { std::ofstream(dir + "/F.;1") << "hello"; }
    tree_entry* table = file(root, "TRANS.TBL;1", 6, 0);
    table->source_inode = dp::GENERATED_INODE;
    table->source_device = dp::NO_INODE;
    table->set_table_text("F\tF;1\n");
    tree_entry* f = file(root, "F.;1", 5, 9);
    // The copy takes the data only from the file the scan recorded.
    struct stat st;
    ASSERT_EQ(stat((dir + "/F.;1").c_str(), &st), 0);
    f->source_device = st.st_dev;
    f->source_inode = st.st_ino;
    f->source_mtime = static_cast<uint32_t>(st.st_mtime);
    opts.verbose = 3;
    captured_messages messages;
    dp::file_data_emitter files(ctx);
    uint32_t start = dp::assign_directory_extents(ctx, 20);
    ctx.counters.next_free_sector = start + files.sectors(start);
    ctx.iso.path_table_bytes = 10;
    FILE* image = tmpfile();
    ctx.counters.sectors_written = 21;
    {
        dp::output_sink out(opts, ctx.counters, image, "");
        files.write(out);
        out.finish();
    }
    EXPECT_EQ(ctx.counters.sectors_written, 23u);
    std::vector<char> bytes(2 * 2048);
    rewind(image);
    ASSERT_EQ(fread(bytes.data(), 1, bytes.size(), image), bytes.size());
    fclose(image);
    EXPECT_EQ(std::string(bytes.data(), 7), std::string("F\tF;1\n\0", 7));
    EXPECT_EQ(std::string(bytes.data() + 2048, 6), std::string("hello\0", 6));
    std::string text = messages.text();
    for (const std::string& line :
         {"21 21 " + dir + "/TRANS.TBL\n", "22 22 " + dir + "/F.;1\n",
          std::string("Total extents scheduled to be written = 23\n"),
          std::string("Total translation table size: 6\n"),
          std::string("Total rockridge attributes bytes: 0\n"),
          std::string("Total directory bytes: 68\n"), std::string("Path table size(bytes): 10\n")})
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    std::system(("rm -rf " + dir).c_str());
}

// A file with patches for its copy (a boot image's boot information
// table) goes out with them, read ahead or not, while the source keeps its
// bytes; a patch for another copy, and the bytes past the file's end, are
// left alone. Framed 2056-byte sectors carry the same patched data. The
// patched file comes last, so that reading ahead has mostly reached it.
TEST_F(extents_fixture, file_data_emitter_writes_patched_copies) {
    char tmpl[] = "/tmp/extents_test_XXXXXX";
    std::string dir = mkdtemp(tmpl);
    root->set_whole_path(tree.paths, dir);
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    const std::vector<std::string> names = {"A1.;1", "A2.;1", "A3.;1", "A4.;1", "ZBOOT.;1"};
    for (const std::string& name : names)
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    struct variant {
        uint64_t read_ahead_bytes;
        dp::sector_type sectors;
    };
    for (variant v : {variant{128 << 20, dp::sector_type::data}, variant{0, dp::sector_type::data},
                      variant{128 << 20, dp::sector_type::xa1}}) {
        dp::settings o;
        o.verbose = 0;
        o.read_ahead_bytes = v.read_ahead_bytes;
        o.sectors = v.sectors;
        own_layout l(o);
        l.r->set_whole_path(l.t.paths, dir);
        for (const std::string& name : names) {
            tree_entry* e = iso_test::add_file(l.t, l.r, name);
            e->byte_size = 3000;
            dp::set_both32(e->iso_record + dp::iso_dr::size, 3000);
            e->share_whole_path(l.t.paths, dir + "/" + name);
            // The copy takes only the file the scan saw.
            struct stat st;
            ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
            e->source_device = st.st_dev;
            e->source_inode = st.st_ino;
            e->source_mtime = static_cast<uint32_t>(st.st_mtime);
        }
        dp::file_data_emitter files(l.c);
        uint32_t start = dp::assign_directory_extents(l.c, 20);
        l.c.counters.next_free_sector = start + files.sectors(start);
        ASSERT_EQ(l.c.files.items.size(), names.size());
        uint32_t boot = 0, other = 0;
        for (const dp::file_item& item : l.c.files.items)
            (item.entry->source_name == "ZBOOT.;1" ? boot : other) =
                static_cast<uint32_t>(item.first_sector);
        l.c.file_patches = {
            {boot, 8, std::vector<uint8_t>(56, 0xee)},
            {boot, 2990, std::vector<uint8_t>(20, 0xdd)},  // its end is cut off
            {boot + 100, 0, std::vector<uint8_t>(4, 0xcc)},
        };
        FILE* image = tmpfile();
        {
            dp::output_sink out(o, l.c.counters, image, "");
            files.write(out);
            out.finish();
        }
        size_t unit = v.sectors == dp::sector_type::xa1 ? 2056 : 2048;
        size_t header = unit - 2048;
        std::vector<char> written(2 * names.size() * unit);
        rewind(image);
        ASSERT_EQ(fread(written.data(), 1, written.size(), image), written.size());
        fclose(image);
        // The two sectors of the file at `sector`, without their subheaders.
        auto copy_at = [&](uint32_t sector) {
            size_t at = (sector - start) * unit + header;
            return std::string(written.data() + at, 2048) +
                   std::string(written.data() + at + unit, 2048);
        };
        std::string plain = bytes;
        plain.resize(4096, '\0');
        std::string patched = plain;
        patched.replace(8, 56, std::string(56, '\xee'));
        patched.replace(2990, 10, std::string(10, '\xdd'));
        EXPECT_TRUE(copy_at(boot) == patched) << v.read_ahead_bytes << " " << unit;
        EXPECT_TRUE(copy_at(other) == plain) << v.read_ahead_bytes << " " << unit;
    }
    std::ifstream in(dir + "/ZBOOT.;1", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
    std::system(("rm -rf " + dir).c_str());
}

}  // namespace
