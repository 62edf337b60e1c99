// Deep directory relocation: the relocation directory below the root, the
// moved copies with "RE", the stubs with "CL" left behind, and hiding the
// relocation directory when nothing in it is visible.
#include "tree/relocate.hpp"

#include <sys/stat.h>

#include <ctime>

#include "settings/settings.hpp"
#include "support/encoders.hpp"
#include "tree/directories.hpp"
#include "tree/entry_hooks.hpp"
#include "tree/rr_requests.hpp"

namespace dp {

namespace {

// Generated entries and moved copies sort after names from the sources
// when the uniqueness pass has to rename one of them.
constexpr uint16_t GENERATED_CLASH_RANK = 0x8000;
constexpr mode_t RELOCATION_DIR_MODE = 0555;

void set_volume_seqno(const settings& opts, tree_entry& entry) {
    set_both16(entry.iso_record + iso_dr::volume_seqno,
               static_cast<unsigned>(opts.volume_set_seqno));
}

// The entry of relocation_dir in the root, without a source object.
tree_entry* make_relocation_entry(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                                  tree_dir* moved, time_t now) {
    tree_entry* e = tree.new_entry();
    e->source_name = moved->dir_name;
    e->owner_dir = tree.root_dir;
    e->iso_record[iso_dr::flags] = ISO_FLAG_DIRECTORY;
    e->clash_rank = GENERATED_CLASH_RANK;
    iso_date7(e->iso_record + iso_dr::date, now);
    e->source_inode = e->source_device = NO_INODE;
    set_volume_seqno(opts, *e);
    make_iso_name(opts, moved->dir_name, *e, true, hooks.iso_charsets);
    e->entry_flags |= ENTRY_NO_JOLIET;
    add_entry(tree.root_dir, e);

    file_attributes attrs = synthetic_attributes(tree, opts);
    attrs.mode = S_IFDIR | RELOCATION_DIR_MODE;
    attrs.links = 2;
    build_area(opts, hooks, "", moved->dir_name, *e, attrs, attrs, 0);
    return e;
}

// The moved copy of `stub` in relocation_dir, pointing back at the stub.
tree_entry* make_moved_copy(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                            tree_entry* stub, const std::string& path,
                            const file_attributes& followed) {
    tree_entry* copy = tree.new_entry();
    *copy = *stub;
    copy->next_in_dir = nullptr;
    copy->joliet_next = nullptr;
    copy->clear_table_text();
    copy->rr_area.clear();
    copy->rr_inline_length = copy->rr_total_length = 0;
    copy->clash_rank = GENERATED_CLASH_RANK;
    copy->set_relocation_link(stub);
    set_volume_seqno(opts, *copy);
    add_entry(tree.relocation_dir, copy);
    build_area(opts, hooks, path, stub->source_name, *copy, followed, followed, RR_REQUEST_RE);
    return copy;
}

// What stays where the directory was found: an empty, typeless entry
// whose Rock Ridge area (built by the scanner with "CL") still describes
// a directory.
void make_stub(tree_entry* stub, file_attributes& followed) {
    set_both32(stub->iso_record + iso_dr::size, 0);
    stub->byte_size = 0;
    stub->iso_record[iso_dr::flags] = 0;
    stub->source_inode = stub->source_device = NO_INODE;
    stub->entry_flags |= ENTRY_RELOCATED_STUB;
    followed.mode &= ~static_cast<mode_t>(S_IFMT);
}

}  // namespace

std::string relocation_dir_name(const settings& opts) {
    return opts.hide_rr_moved ? ".rr_moved" : "rr_moved";
}

tree_dir* make_relocation_dir(const settings& opts, image_tree& tree, const entry_hooks& hooks) {
    if (tree.relocation_dir) return tree.relocation_dir;
    time_t now = image_clock(opts);
    tree_dir* root = tree.root_dir;

    tree_dir* moved = tree.new_dir();
    moved->dir_name = relocation_dir_name(opts);
    moved->set_whole_path(tree.paths, "./" + moved->dir_name);
    moved->parent = root;
    moved->nesting_depth = 1;
    moved->status_flags |= DIR_NO_JOLIET;
    add_child_dir(root, moved, true);
    tree.relocation_dir = moved;

    moved->self_entry = make_relocation_entry(opts, tree, hooks, moved, now);

    // Its ".." describes the root, like the root's own "..".
    if (tree.root_snapshot) {
        add_dot_entries(opts, tree, hooks, moved, &*tree.root_snapshot);
    } else {
        file_attributes attrs = synthetic_attributes(tree, opts);
        attrs.mode = S_IFDIR | static_cast<mode_t>(opts.new_dir_mode);
        attrs.links = 2;
        add_dot_entries(opts, tree, hooks, moved, &attrs);
    }
    return moved;
}

tree_dir* begin_relocation(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                           tree_dir*, tree_entry* entry, const std::string& path,
                           const file_attributes& followed) {
    if (!opts.rock_ridge) return nullptr;
    make_relocation_dir(opts, tree, hooks);
    tree_entry* copy = make_moved_copy(opts, tree, hooks, entry, path, followed);

    // The copy belongs to relocation_dir while its source is scanned (so
    // that the ".." found there asks for "PL"), then it remembers the
    // directory it came from until the relocation links are patched.
    copy->owner_dir = tree.relocation_dir;
    return find_or_create_dir(opts, tree, hooks, tree.relocation_dir, path, copy, false);
}

void end_relocation(tree_dir* dir, tree_entry* entry, tree_dir* moved, int scanned,
                    file_attributes& followed) {
    tree_entry* copy = moved->self_entry;
    // A source that is no longer a directory when it is opened leaves an
    // empty moved directory: the stub must still lead somewhere, and the
    // directory it was found in is too deep to hold a subdirectory.
    if (scanned == 0) copy->iso_record[iso_dr::flags] |= ISO_FLAG_DIRECTORY;
    copy->owner_dir = dir;
    make_stub(entry, followed);
}

void hide_empty_relocation_dir(image_tree& tree) {
    tree_dir* moved = tree.relocation_dir;
    if (!moved) return;
    for (const tree_entry* e = moved->entries; e; e = e->next_in_dir) {
        if (e->source_name == "." || e->source_name == "..") continue;
        if (!(e->entry_flags & ENTRY_NO_ISO9660)) return;
    }
    moved->status_flags |= DIR_NO_ISO9660;
    if (moved->self_entry) moved->self_entry->entry_flags |= ENTRY_NO_ISO9660;
}

}  // namespace dp
