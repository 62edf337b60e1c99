/*
 * Adds the generated boot catalog to the image tree and checks the boot entries given in the
 * settings. The work is split around the scan: note_catalog_path runs first, works out the source
 * path and hiding flags and puts a filter in front of the scan's own; add_boot_catalog runs
 * afterwards and takes path and flags from eltorito_state to build the entry. That state owns the
 * installed filter, so it must live as long as hooks.filters is in use.
 */
#include "boot/eltorito.hpp"

#include <fnmatch.h>
#include <sys/stat.h>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

constexpr int64_t CATALOG_BYTES = SECTOR_SIZE;  // the catalog is one sector
constexpr uint16_t CATALOG_CLASH_RANK = 0x8000;

using filter_list = bool (source_filters::*)(const std::string& name_or_path) const;
// Asks one list, picked by member pointer, about both spellings of a file; with null filters
// nothing matches.
bool either_matches(const source_filters* filters, filter_list list, const std::string& a,
                    const std::string& b) {
    return filters && ((filters->*list)(a) || (filters->*list)(b));
}

// The directory of the tree that holds the catalog, for the part of -c
// before its last "/".
tree_dir* catalog_directory(image_tree& tree, const std::string& dir_part) {
    // The search yields an entry, not a tree_dir, so the directory is then looked up by its last
    // component among the subdirectories of the entry's parent: for "a/b", the child of "a" named
    // "b".
    tree_entry* found = search_tree_file(tree.root_dir, dir_part);
    if (!found) fatal("Uh oh, I cant find the boot catalog directory '%s'!\n", dir_part.c_str());
    size_t slash = dir_part.rfind('/');
    std::string component = slash == std::string::npos ? dir_part : dir_part.substr(slash + 1);
    tree_dir* match = nullptr;
    if (found->owner_dir)
        for (tree_dir* d = found->owner_dir->first_child; d; d = d->next_sibling)
            if (d->dir_name == component) match = d;  // the last one wins
    if (!match) fatal("Uh oh, I cant find the boot catalog directory '%s'!\n", component.c_str());
    return match;
}

// The record image of the catalog: a plain file of 2048 bytes.
void fill_catalog_record(const settings& opts, const file_attributes& attrs, tree_entry& e) {
    e.iso_record[iso_dr::flags] = 0;
    iso_date7(e.iso_record + iso_dr::date, attrs.mtime);
    set_both16(e.iso_record + iso_dr::volume_seqno, static_cast<unsigned>(opts.volume_set_seqno));
    set_both32(e.iso_record + iso_dr::size, static_cast<uint32_t>(CATALOG_BYTES));
}

}  // namespace

bool catalog_exclusion::excluded(const std::string& name_or_path) const {
    // The plain comparison is needed because a path with pattern characters may not match itself:
    // as a pattern, "/src/boot[1].cat" matches "/src/boot1.cat" only.
    if (name_or_path == catalog_path_ ||
        fnmatch(catalog_path_.c_str(), name_or_path.c_str(), FNM_PATHNAME) == 0)
        return true;
    return earlier_ && earlier_->excluded(name_or_path);
}

// The hiding questions are passed on unchanged, so the catalog's path adds nothing to them;
// without earlier filters nothing is hidden.
bool catalog_exclusion::hidden_iso(const std::string& name_or_path) const {
    return earlier_ && earlier_->hidden_iso(name_or_path);
}

bool catalog_exclusion::hidden_attr(const std::string& name_or_path) const {
    return earlier_ && earlier_->hidden_attr(name_or_path);
}

bool catalog_exclusion::hidden_joliet(const std::string& name_or_path) const {
    return earlier_ && earlier_->hidden_joliet(name_or_path);
}

bool catalog_exclusion::hidden_hfs(const std::string& name_or_path) const {
    return earlier_ && earlier_->hidden_hfs(name_or_path);
}

int32_t catalog_exclusion::sort_weight(const std::string& path, int32_t weight) const {
    return earlier_ ? earlier_->sort_weight(path, weight) : weight;
}

bool boot_image_named(const settings& opts) {
    for (const boot_entry_options& entry : opts.boot_entries)
        if (entry.image_path) return true;
    return false;
}

void check_boot_entries(const settings& opts) {
    if (!boot_image_named(opts)) return;
    int number = 0;
    for (const boot_entry_options& entry : opts.boot_entries) {
        ++number;
        if (!entry.image_path)
            fatal("El Torito boot entry %d has boot options but no boot image (-b).\n", number);
    }
}

void note_catalog_path(const settings& opts, scan_hooks& hooks, const std::string& root_path,
                       eltorito_state& state) {
    state.catalog_source_path = root_path;
    // Roots "/src" and "/src/" both give "/src/boot/boot.cat" for -c boot/boot.cat.
    if (state.catalog_source_path.empty() || state.catalog_source_path.back() != '/')
        state.catalog_source_path += '/';
    state.catalog_source_path += opts.boot_catalog;

    // A source file at the catalog's place is left out of the scan, as if
    // its path were one more -m pattern.
    state.filters = std::make_unique<catalog_exclusion>(state.catalog_source_path, hooks.filters);
    // The constructor above has already taken the old pointer as its fallback. The state keeps
    // ownership and hooks only borrows the filter. Call this once per state: a second call would
    // destroy the filter that the new one falls back on.
    hooks.filters = state.filters.get();

    state.catalog_flags = ENTRY_IN_MEMORY;
    // The new filter forwards this to the earlier ones, so their hiding patterns also reach the
    // catalog, by its -c value or its source path.
    if (either_matches(hooks.filters, &source_filters::hidden_iso, opts.boot_catalog,
                       state.catalog_source_path))
        state.catalog_flags |= ENTRY_NO_ISO9660;
    if (either_matches(hooks.filters, &source_filters::hidden_joliet, opts.boot_catalog,
                       state.catalog_source_path))
        state.catalog_flags |= ENTRY_NO_JOLIET;
}

tree_entry* add_boot_catalog(const settings& opts, image_tree& tree, scan_state& scan,
                             const eltorito_state& state) {
    std::string content(static_cast<size_t>(CATALOG_BYTES), '\0');
    const std::string& path = opts.boot_catalog;
    size_t slash = path.rfind('/');
    tree_dir* dir = tree.root_dir;
    std::string name = path;
    // "boot/boot.cat" splits into directory "boot" and name "boot.cat"; without a slash the
    // catalog goes into the root.
    if (slash != std::string::npos) {
        dir = catalog_directory(tree, path.substr(0, slash));
        name = path.substr(slash + 1);
    }

    // A reference: the mode and link count set further down change the object returned here, not a
    // copy.
    file_attributes& attrs = synthetic_attributes(tree, opts);
    tree_entry* e = tree.new_entry();
    e->source_name = name;
    fill_catalog_record(opts, attrs, *e);
    e->byte_size = CATALOG_BYTES;
    e->clash_rank = CATALOG_CLASH_RANK;
    e->owner_dir = dir;
    e->source_inode = GENERATED_INODE;
    e->source_device = NO_INODE;
    // build_boot_catalog refuses an entry without ENTRY_IN_MEMORY, so the flag is set here
    // whatever the state holds.
    e->entry_flags = state.catalog_flags | ENTRY_IN_MEMORY;
    e->sort_weight = dir->default_weight;
    // The weight is looked up by the source path noted before the scan, not by the name in the
    // tree.
    if (!opts.sort_files.empty() && scan.hooks.filters)
        e->sort_weight =
            scan.hooks.filters->sort_weight(state.catalog_source_path, dir->default_weight);
    add_entry(dir, e);
    make_iso_name(opts, e->source_name, *e, false, scan.hooks.iso_charsets);

    bool hidden = (e->entry_flags & ENTRY_NO_ISO9660) != 0;
    if (opts.system_use_areas && !hidden && scan.hooks.rr_areas) {
        attrs.mode = S_IFREG | 0444;
        attrs.links = 1;
        scan.hooks.rr_areas->build("", e->source_name, *e, attrs, attrs, 0);
    }

    // With translation tables the content waits in place of the source path while
    // table_text holds the line; finishing moves it back.
    if (opts.translation_table && !hidden) {
        e->set_table_text(format_string("F\t%s\n", e->source_name.c_str()));
        e->set_whole_path(std::move(content));
    } else {
        e->set_table_text(std::move(content));
    }
    return e;
}

}  // namespace dp
