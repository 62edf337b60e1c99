// Directory operations of the image tree: finding or creating a
// directory (with a generated entry for a graft point), adding "." and
// "..", and removing an empty directory.
#include "tree/directories.hpp"

#include <sys/stat.h>

#include <ctime>

#include "settings/settings.hpp"
#include "support/diagnostics.hpp"
#include "tree/attributes.hpp"
#include "tree/entry_hooks.hpp"
#include "tree/rr_requests.hpp"

namespace dp {

namespace {

constexpr uint16_t GENERATED_CLASH_RANK = 0x8000;

// "a/b" gives "b", a path without a slash is returned whole, and one ending in a slash gives an
// empty name.
std::string last_component(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A directory of the image without a source object of its own.
file_attributes& synthetic_dir_attributes(image_tree& tree, const settings& opts) {
    // This is a reference, so the mode and link count below are written into the object
    // synthetic_attributes hands out, not into a copy.
    file_attributes& attrs = synthetic_attributes(tree, opts);
    attrs.mode = S_IFDIR | static_cast<mode_t>(opts.new_dir_mode);
    attrs.links = 2;
    return attrs;
}

// The entry of a directory made for a graft point: generated, owned by the
// parent, with the default directory attributes.
tree_entry* make_generated_dir_entry(const settings& opts, image_tree& tree,
                                     const entry_hooks& hooks, tree_dir* parent,
                                     const std::string& path, const std::string& name) {
    tree_entry* e = tree.new_entry();
    e->source_name = name;
    e->share_whole_path(tree.paths, path);
    e->owner_dir = parent;
    // The name must be set by now, because add_entry hashes it for the parent's index. The root
    // has no parent and so joins no list.
    if (parent) add_entry(parent, e);
    e->iso_record[iso_dr::flags] = ISO_FLAG_DIRECTORY;
    e->clash_rank = GENERATED_CLASH_RANK;
    // No source object stands behind this entry, so it must not match one by inode and device.
    e->source_inode = e->source_device = NO_INODE;
    file_attributes& synth = synthetic_dir_attributes(tree, opts);
    set_record_basics(opts, *e, image_clock(opts));
    make_iso_name(opts, name, *e, true, hooks.iso_charsets);
    build_area(opts, hooks, path, name, *e, synth, synth, 0);
    if (opts.apple_active && hooks.apple_info) {
        hooks.apple_info->attach(*e, synth, 0);
        hooks.apple_info->fill_dir(*e);
    }
    return e;
}

void link_dir(const settings& opts, image_tree& tree, tree_dir* parent, tree_dir* dir) {
    // The root is its own parent, which makes its ".." refer to itself. Linking it is also the
    // moment the inode caches learn whether to keep entries.
    if (!parent) {
        tree.root_dir = dir;
        dir->parent = dir;
        dir->nesting_depth = 0;
        tree.dir_inodes.set_caching(opts.cache_inodes != 0);
        tree.file_extents.set_caching(opts.cache_inodes != 0);
        return;
    }
    uint32_t limit = static_cast<uint32_t>(opts.deep_relocation_depth);
    // The test is on the parent's depth, so with a limit of 8 a parent at depth 8 still takes a
    // child at depth 9, and only a child of that one is refused. The root is exempt whatever the
    // limit.
    if (parent != tree.root_dir && parent->nesting_depth > limit)
        fatal("Directories too deep for '%s' (%d) max is %d.\n", dir->whole_path().c_str(),
              static_cast<int>(parent->nesting_depth), static_cast<int>(limit));
    dir->parent = parent;
    dir->nesting_depth = parent->nesting_depth + 1;
    add_child_dir(parent, dir);
}

// Attributes for the ".." of a generated directory: those of the parent's
// source directory where it has one, else the defaults.
file_attributes parent_attributes(const settings& opts, image_tree& tree, tree_dir* parent) {
    // A parent may have a path yet no source directory that can be read there; a failed call then
    // falls through to the defaults rather than stopping the run.
    if (parent && parent->has_whole_path()) {
        file_attributes attrs;
        int status = get_followed_attributes(opts, parent->whole_path(), attrs);
        if (opts.debug)
            plain_message("stat parent->whole_name: '%s' -> %d.\n", parent->whole_path().c_str(),
                          status);
        if (status == 0) return attrs;
    }
    return synthetic_dir_attributes(tree, opts);
}

}  // namespace

// Returns an existing child of that name when `reuse` allows it, else builds and links a new
// directory. A null `entry` asks for a generated one; a caller passing its own entry gets no "."
// and ".." from here and has to see to them itself.
tree_dir* find_or_create_dir(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                             tree_dir* parent, const std::string& given_path, tree_entry* entry,
                             bool reuse) {
    std::string path = given_path;
    // The entry's own name stands in for the lost path, so that the directory still gets a name.
    if (path.empty() && entry && parent) {
        warning("Warning: missing whole name for: '%s'\n", entry->source_name.c_str());
        path = entry->source_name;
    }
    std::string name = last_component(path);
    if (reuse && parent) {
        // The match is on the last component alone, among the parent's direct children; the rest
        // of the path is not compared.
        if (tree_dir* child = find_child_dir(parent, name)) return child;
    }
    bool generated = entry == nullptr;
    if (generated) entry = make_generated_dir_entry(opts, tree, hooks, parent, path, name);

    tree_dir* dir = tree.new_dir();
    dir->self_entry = entry;
    dir->set_whole_path(tree.paths, path);
    dir->dir_name = name;
    dir->apple_info = entry->apple_info();
    // Path and name come first: link_dir files the directory under its name in the parent's index
    // and quotes the path if the depth check fails.
    link_dir(opts, tree, parent, dir);

    if (generated) {
        file_attributes dotdot = parent_attributes(opts, tree, parent);
        add_dot_entries(opts, tree, hooks, dir, &dotdot);
    }
    return dir;
}

tree_dir* find_or_create_dir(const settings& opts, image_tree& tree, tree_dir* parent,
                             const std::string& path, tree_entry* entry, bool reuse) {
    const entry_hooks plain;
    return find_or_create_dir(opts, tree, plain, parent, path, entry, reuse);
}

void add_dot_entries(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                     tree_dir* dir, const file_attributes* dotdot) {
    static const struct {
        const char* name;
        uint8_t id;
        uint16_t flag;
    } dots[] = {{"..", 1, DIR_DOTDOT_ADDED}, {".", 0, DIR_DOT_ADDED}};
    // The ".." goes first because add_entry puts each new entry at the head of the list, which
    // leaves "." in front of "..". The status flags let a repeated call add only what is still
    // lacking.
    for (const auto& dot : dots) {
        if (dir->status_flags & dot.flag) continue;
        tree_entry* e = tree.new_entry();
        // Starting from a copy carries over the directory's record and attributes. The lines below
        // then drop what belongs to the original alone: its list links, path, table text, System
        // Use area, companion and relocation link.
        if (dir->self_entry) *e = *dir->self_entry;
        e->next_in_dir = nullptr;
        e->joliet_next = nullptr;
        e->source_name = dot.name;
        e->clear_whole_path();
        e->clear_table_text();
        e->rr_area.clear();
        e->rr_inline_length = e->rr_total_length = 0;
        e->set_companion(nullptr);
        e->set_relocation_link(nullptr);
        e->iso_record[iso_dr::flags] |= ISO_FLAG_DIRECTORY;
        e->iso_record[iso_dr::name_length] = 1;
        // The identifier is a single byte, 0 for "." and 1 for "..". It is built by count because
        // a zero byte in a C string would read as an empty name.
        e->set_iso_name(std::string(1, static_cast<char>(dot.id)));
        bool is_dotdot = dot.id == 1;
        // The ".." entry is linked into this directory's list but owned by the parent, the
        // directory it describes.
        e->owner_dir = is_dotdot ? dir->parent : dir;
        // The copy describes the parent, not the directory: without the
        // directory's source identity it cannot take the directory's
        // extent from the file inode table, and layout gives it the
        // parent's.
        if (is_dotdot) e->source_inode = e->source_device = NO_INODE;
        add_entry(dir, e);
        dir->status_flags |= dot.flag;

        // Without System Use areas the entries are still made and flagged; they just keep the
        // empty area set above.
        if (!opts.system_use_areas) continue;
        file_attributes& synth = synthetic_dir_attributes(tree, opts);
        // The caller's attributes serve only the ".." entry; "." takes the defaults, as does ".."
        // when none are passed.
        file_attributes attrs = (is_dotdot && dotdot) ? *dotdot : synth;
        unsigned requests = 0;
        // SUSP looks for its "SP" marker in the root's "." record, so that entry alone asks for it
        // and for the extension record.
        if (!is_dotdot && dir == tree.root_dir) requests = RR_REQUEST_SP | RR_REQUEST_ER;
        build_area(opts, hooks, "", dot.name, *e, attrs, attrs, requests);
    }
}

void add_dot_entries(const settings& opts, image_tree& tree, tree_dir* dir,
                     const file_attributes* dotdot) {
    const entry_hooks plain;
    add_dot_entries(opts, tree, plain, dir, dotdot);
}

// Only unlinks and blanks the directory: the object is not freed here, and the entry standing for
// it in the parent's list stays. Even "." and ".." count as content, so they must be gone
// beforehand.
void delete_dir(tree_dir* parent, tree_dir* dir) {
    if (dir->entries) fatal("Unable to delete non-empty directory\n");
    // This has to precede clearing the name, which remove_child_dir needs to find the index
    // record.
    if (!remove_child_dir(parent, dir)) fatal("Unable to locate child directory in parent list\n");
    dir->source_path = nullptr;
    dir->dir_name.clear();
    dir->apple_info = nullptr;
}

}  // namespace dp
