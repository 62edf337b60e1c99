// Patches after layout: directory link counts and relocation locations.
#include "unit/rock/rr_test_support.hpp"

namespace {

using namespace rr_test;

// A missing "PX" is reported without stopping the test, and 0 comes back, a count that no test
// here expects.
uint32_t link_count(const dp::tree_entry* e) {
    const uint8_t* px = dp::find_susp_entry(e->rr_area.data(), e->rr_area.size(), "PX");
    EXPECT_NE(px, nullptr);
    return px ? dp::get_both32(px + dp::susp::px::links) : 0;
}

// "PL" and "CL" keep their location at the same offset, so one helper reads both.
uint32_t location(const dp::tree_entry* e, const char* sig) {
    const uint8_t* p = dp::find_susp_entry(e->rr_area.data(), e->rr_area.size(), sig);
    EXPECT_NE(p, nullptr) << sig;
    return p ? dp::get_both32(p + dp::susp::LINK_LOCATION) : 0;
}

// A small tree whose every entry has an area with link count 1.
struct tree_fixture : ::testing::Test {
    dp::image_tree tree;
    dp::settings opts = rock_settings();

    // Gives the entry a finished area at once, so a test can change flags, extents and links
    // afterwards. The ISO9660 name is the same "N" throughout; lookups go by source_name.
    dp::tree_entry* add_entry(dp::tree_dir* dir, const std::string& name, mode_t mode,
                              unsigned request = 0, uint32_t flags = 0) {
        dp::tree_entry* e = tree.new_entry();
        e->source_name = name;
        e->owner_dir = dir;
        e->entry_flags = flags;
        set_iso_name(*e, "N");
        // New entries go to the front, so a fresh directory reads "." then "..", the reverse of
        // the order in which add_dir adds them.
        e->next_in_dir = dir->entries;
        dir->entries = e;
        dp::file_attributes a = attrs(mode, 1);
        dp::rr_request req;
        req.flags = request;
        dp::build_rr_area(opts, *e, "", name, a, a, req);
        return e;
    }
    // Without a parent the directory becomes its own parent and gets no self_entry; a test that
    // needs one points it at the "." entry. Otherwise self_entry is the entry in the parent's
    // list.
    dp::tree_dir* add_dir(dp::tree_dir* parent, const std::string& name, unsigned request = 0) {
        dp::tree_dir* d = tree.new_dir();
        d->parent = parent ? parent : d;
        d->dir_name = name;
        if (parent) {
            d->self_entry = add_entry(parent, name, S_IFDIR | 0755, request);
            // Walking the address of the link, not the node, appends to an empty child list and a
            // filled one alike.
            dp::tree_dir** link = &parent->first_child;
            while (*link) link = &(*link)->next_sibling;
            *link = d;
        }
        add_entry(d, "..", S_IFDIR | 0755);
        add_entry(d, ".", S_IFDIR | 0755);
        return d;
    }
    // link_count and location read the result without a null check, so the name must have been
    // added before.
    static dp::tree_entry* find(dp::tree_dir* d, const std::string& name) {
        for (dp::tree_entry* e = d->entries; e; e = e->next_in_dir)
            if (e->source_name == name) return e;
        return nullptr;
    }
};

TEST_F(tree_fixture, FixLinkCountsCountsVisibleSubdirectoriesAndStubs) {
    dp::tree_dir* root = add_dir(nullptr, "");
    tree.root_dir = root;
    root->self_entry = find(root, ".");
    dp::tree_dir* a = add_dir(root, "a");
    dp::tree_dir* hidden = add_dir(root, "h");
    // The flag is set after the areas were built with count 1, so a 1 found later shows that this
    // directory was passed by.
    hidden->status_flags |= dp::DIR_NO_ISO9660;
    dp::tree_dir* b = add_dir(a, "b");
    // The stub has no tree_dir, so it can be counted only through its entry in the root's list.
    add_entry(root, "stub", S_IFDIR | 0755, dp::RR_REQUEST_CL, dp::ENTRY_RELOCATED_STUB);
    add_entry(root, "file", S_IFREG | 0644);

    dp::fix_link_counts(root);

    EXPECT_EQ(link_count(find(root, ".")), 4u);  // 2 + a + stub
    EXPECT_EQ(link_count(find(root, "..")), 4u);
    // A ".." entry carries the count of the directory it leads to: a's has the root's 4, b's below
    // has a's 3.
    EXPECT_EQ(link_count(find(a, "..")), 4u);
    EXPECT_EQ(link_count(a->self_entry), 3u);  // 2 + b
    EXPECT_EQ(link_count(find(a, ".")), 3u);
    EXPECT_EQ(link_count(find(b, "..")), 3u);
    EXPECT_EQ(link_count(b->self_entry), 2u);
    EXPECT_EQ(link_count(find(b, ".")), 2u);
    EXPECT_EQ(link_count(find(root, "file")), 1u);
    EXPECT_EQ(link_count(find(hidden, ".")), 1u);  // hidden subtree untouched
}

TEST_F(tree_fixture, FinishRelocationPatchesPlAndClAndCountsTheMovedDirectory) {
    dp::tree_dir* root = add_dir(nullptr, "");
    tree.root_dir = root;
    root->self_entry = find(root, ".");
    dp::tree_dir* moved = add_dir(root, "rr_moved");
    tree.relocation_dir = moved;
    dp::tree_dir* p = add_dir(root, "p");
    // Extents are set by hand in place of a layout run: p's 40 must reach the "PL" of deep's "..",
    // and deep's own 77 the stub's "CL".
    p->iso_extent = 40;
    dp::tree_entry* stub =
        add_entry(p, "deep", S_IFDIR | 0755, dp::RR_REQUEST_CL, dp::ENTRY_RELOCATED_STUB);
    dp::tree_dir* deep = add_dir(moved, "deep", dp::RR_REQUEST_RE);
    deep->iso_extent = 77;
    dp::tree_entry* dotdot = find(deep, "..");
    // add_dir built this area without "PL", so it is built again with the request to give
    // finish_relocation a location to fill.
    dotdot->rr_area.clear();
    dp::file_attributes a = attrs(S_IFDIR | 0755, 1);
    dp::rr_request pl;
    pl.flags = dp::RR_REQUEST_PL;
    dp::build_rr_area(opts, *dotdot, "", "..", a, a, pl);
    // deep's entry stands in moved's list but names p, the directory it came from, as its owner.
    // The call must hand it over to moved.
    deep->self_entry->owner_dir = p;
    deep->self_entry->set_relocation_link(stub);

    dp::finish_relocation(tree);

    EXPECT_EQ(location(dotdot, "PL"), 40u);
    EXPECT_EQ(location(stub, "CL"), 77u);
    EXPECT_EQ(deep->self_entry->owner_dir, moved);
    // These areas began at 1, so 2 means one link was added, not a full count, which would give
    // the root 4. The ".." of p and moved describe the root too and rise with it.
    EXPECT_EQ(link_count(find(root, ".")), 2u);
    EXPECT_EQ(link_count(find(root, "..")), 2u);
    EXPECT_EQ(link_count(find(p, "..")), 2u);
    EXPECT_EQ(link_count(find(moved, "..")), 2u);
    EXPECT_EQ(link_count(dotdot), 1u);  // not a root subdirectory
}

// After relocation the counts are recomputed: relocation_dir is counted as
// a subdirectory of the root like any other.
TEST_F(tree_fixture, FinishRockRidgeRelocatesThenRecountsLinks) {
    dp::tree_dir* root = add_dir(nullptr, "");
    tree.root_dir = root;
    root->self_entry = find(root, ".");
    dp::tree_dir* moved = add_dir(root, "rr_moved");
    tree.relocation_dir = moved;
    dp::tree_dir* p = add_dir(root, "p");
    dp::tree_entry* stub =
        add_entry(p, "deep", S_IFDIR | 0755, dp::RR_REQUEST_CL, dp::ENTRY_RELOCATED_STUB);
    dp::tree_dir* deep = add_dir(moved, "deep", dp::RR_REQUEST_RE);
    deep->iso_extent = 50;
    deep->self_entry->owner_dir = p;
    deep->self_entry->set_relocation_link(stub);

    dp::finish_rock_ridge(tree);

    EXPECT_EQ(location(stub, "CL"), 50u);
    // The numbers also fix the order: were the link for the moved directory added after the count,
    // the root would show 5.
    EXPECT_EQ(link_count(find(root, ".")), 4u);   // 2 + rr_moved + p
    EXPECT_EQ(link_count(find(p, ".")), 3u);      // 2 + the stub
    EXPECT_EQ(link_count(find(moved, ".")), 3u);  // 2 + deep
    EXPECT_EQ(link_count(find(deep, "..")), 3u);
}

TEST_F(tree_fixture, FinishRelocationWithoutTheMovedDirectoryIsFatal) {
    dp::tree_dir* root = add_dir(nullptr, "");
    tree.root_dir = root;
    dp::tree_dir* moved = add_dir(root, "rr_moved");
    tree.relocation_dir = moved;
    // This entry has no link to a stub, and no tree_dir under moved has it as self_entry, so
    // nothing tells where it came from.
    add_entry(moved, "lost", S_IFDIR | 0755, dp::RR_REQUEST_RE);
    captured_messages messages;
    EXPECT_THROW(dp::finish_relocation(tree), dp::program_exit);
    EXPECT_NE(messages.text().find("Unable to locate directory parent"), std::string::npos);
}

TEST(LinkCount, SetAndAddLeaveAreasWithoutPxAlone) {
    dp::settings opts = rock_settings();
    dp::tree_entry e;
    set_iso_name(e, "F");
    dp::file_attributes a = attrs(S_IFREG | 0644, 5);
    dp::build_rr_area(opts, e, "", "f", a, a);
    // Adding builds on the stored 5, while setting replaces whatever is there.
    dp::add_link_count(e);
    EXPECT_EQ(link_count(&e), 6u);
    dp::set_link_count(e, 9);
    EXPECT_EQ(link_count(&e), 9u);

    dp::tree_entry xa_only;
    // Fourteen bytes is the length of an XA record alone, so there is no "PX" to change.
    xa_only.rr_area = bytes(14, 0);
    xa_only.rr_inline_length = xa_only.rr_total_length = 14;
    dp::set_link_count(xa_only, 3);
    EXPECT_EQ(xa_only.rr_area, bytes(14, 0));
}

}  // namespace
