// Scanning source directories into the image tree and inserting single
// source objects as entries.
#include "tree/scan.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "driver/settings.hpp"
#include "support/diagnostics.hpp"
#include "support/source_file.hpp"
#include "tree/scan_common.hpp"

namespace dp {

namespace {

// Longest source path the scan builds (with its terminating NUL).
constexpr size_t PATH_BUFFER = 4096;

// An unset list matches nothing. A set list is tried on the bare name first and then on the whole
// path, so one pattern can aim at either.
bool matches(const scan_hooks::name_match& list, const std::string& name, const std::string& path) {
    return list && (list(name) || list(path));
}

// byte_size keeps the full 64-bit size, while the record's field takes only the low 32 bits. A 5
// GiB file has byte_size 5368709120 and 1073741824 in its record, so code that counts extents must
// start from byte_size.
void set_data_length(tree_entry& entry, int64_t size) {
    entry.byte_size = size;
    set_both32(entry.iso_record + iso_dr::size, static_cast<uint32_t>(size));
}

// Closes a directory stream however the scan ends.
struct dir_closer {
    // unique_ptr skips its deleter for a null pointer, so a stream that failed to open never
    // reaches closedir.
    void operator()(DIR* d) const { closedir(d); }
};
using dir_stream = std::unique_ptr<DIR, dir_closer>;

// ---- Entry insertion -----------------------------------------------------

tree_entry* find_entry_named(tree_dir* dir, const std::string& name) {
    // Compares source names, not ISO9660 names, from the head of the list; where several entries
    // share a name, the one nearest the head wins.
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (e->source_name == name) return e;
    return nullptr;
}

// A directory of a name that is already in `dir`: the second source is
// scanned into the existing tree_dir.
void merge_directory(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
                     tree_entry* existing, const std::string& path) {
    tree_dir* parent = dir;
    // A stub no longer holds the directory's contents: they went with the copy in relocation_dir,
    // which took over the stub's source_name. Both the parent and the entry are therefore switched
    // to the moved copy, or the second source would be scanned below the stub.
    if ((existing->entry_flags & ENTRY_RELOCATED_STUB) && tree.relocation_dir) {
        parent = tree.relocation_dir;
        if (tree_entry* moved = find_entry_named(parent, existing->source_name)) existing = moved;
    }
    tree_dir* target = find_or_create_dir(opts, tree, state, parent, path, existing, true);
    scan_directory(opts, tree, state, target, path, existing);
}

void apply_hiding(const settings& opts, image_tree& tree, const scan_hooks& hooks, tree_dir* dir,
                  tree_entry& e, const std::string& path, bool dot) {
    const std::string& name = e.source_name;
    // Inside a hidden directory the patterns are not consulted, and the dot entries are hidden as
    // well. scan_directory copies the flag from each hidden directory's entry to its tree_dir, so
    // hiding reaches the whole subtree.
    if (dir->status_flags & DIR_NO_ISO9660) {
        e.entry_flags = ENTRY_NO_ISO9660;
    } else if (!dot) {
        if (matches(hooks.hidden_iso, name, path)) {
            e.entry_flags |= ENTRY_NO_ISO9660;
            if (opts.verbose > 1) plain_message("Hidden from ISO9660 tree: %s\n", path.c_str());
        }
        if (matches(hooks.hidden_attr, name, path)) {
            e.entry_flags |= ENTRY_HIDDEN_ATTR;
            if (opts.verbose > 1) plain_message("Hidden ISO9660 attribute: %s\n", path.c_str());
        }
    }
    // relocation_dir carries DIR_NO_JOLIET for itself, but does not pass it on to what is inserted
    // directly into it; such an entry is still tested against the Joliet patterns.
    if ((dir->status_flags & DIR_NO_JOLIET) && dir != tree.relocation_dir) {
        e.entry_flags |= ENTRY_NO_JOLIET;
    } else if (!dot && matches(hooks.hidden_joliet, name, path)) {
        e.entry_flags |= ENTRY_NO_JOLIET;
        if (opts.verbose > 1) plain_message("Hidden from Joliet tree: %s\n", path.c_str());
    }
}

// The weight starts as the directory's default, which scan_directory took from the directory's own
// entry, so a weight given to a directory is inherited below it. Once the DVD hook returns true,
// dvd_sorting stays set in the scan state, and later entries are passed to sort_weight even
// without a sort file. That hook receives the weight found so far and its result replaces it.
int32_t entry_weight(const settings& opts, scan_state& state, tree_dir* dir,
                     const std::string& name, const std::string& path, bool dot) {
    int32_t weight = dir->default_weight;
    if (opts.dvd_video && state.hooks.dvd_video_weight &&
        state.hooks.dvd_video_weight(name, dir, weight))
        state.dvd_sorting = true;
    if ((opts.has_sort_file || state.dvd_sorting) && !dot && state.hooks.sort_weight)
        weight = state.hooks.sort_weight(path, weight);
    return weight;
}

bool has_no_data(mode_t mode) {
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISLNK(mode);
}

std::string link_target(const std::string& path) {
    char buffer[PATH_BUFFER];
    // readlink adds no terminating NUL, so the string is built from the returned count. Failure
    // gives an empty target.
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The entry's line of the translation table, chosen by the link snapshot.
std::string table_line(const object_view& v, const std::string& path, const std::string& name) {
    const char* n = name.c_str();
    // Device numbers come from the followed snapshot although the type letter comes from the link
    // snapshot. A block device "disk" with numbers 8 and 1 gives "B", "disk" and "8 1", separated
    // by tabs.
    unsigned long dev_major = device_major(v.followed.special_device);
    unsigned long dev_minor = device_minor(v.followed.special_device);
    switch (v.link.mode & S_IFMT) {
        case S_IFBLK: return format_string("B\t%s\t%lu %lu\n", n, dev_major, dev_minor);
        case S_IFCHR: return format_string("C\t%s\t%lu %lu\n", n, dev_major, dev_minor);
        case S_IFLNK: return format_string("L\t%s\t%s\n", n, link_target(path).c_str());
        case S_IFSOCK: return format_string("S\t%s\n", n);
        case S_IFIFO: return format_string("P\t%s\n", n);
        case S_IFDIR: return format_string("D\t%s\n", n);
        default: return format_string("F\t%s\n", n);
    }
}

// Apple data of a new entry: a fork is an associated file; an ordinary
// object takes over the fork inserted just before it as its companion.
void attach_apple_data(scan_state& state, tree_entry& e, const object_view& v, int companion_kind,
                       int fork_kind, int64_t size, bool dot) {
    // Relies on the list order: insert_entry inserts the fork first and pushes the ordinary object
    // in front of it, so the fork is e.next_in_dir. A non-zero companion_kind means that `e` is
    // itself the fork.
    e.apple_kind = fork_kind;
    if (companion_kind) {
        e.iso_record[iso_dr::flags] |= ISO_FLAG_ASSOCIATED;
        e.apple_kind = companion_kind;
        e.entry_flags |= ENTRY_NO_JOLIET;
    } else if (e.next_in_dir && (e.next_in_dir->iso_flags() & ISO_FLAG_ASSOCIATED)) {
        e.companion = e.next_in_dir;
        e.apple_info = e.companion->apple_info;
        e.apple_kind = e.companion->apple_kind;
    }
    if (!dot && state.hooks.apple_attach_info) state.hooks.apple_attach_info(e, v.link, size);
}

void finish_apple_entry(scan_state& state, tree_entry& e, const object_view& v) {
    if (S_ISREG(v.link.mode) || e.is_directory()) {
        if (S_ISREG(v.link.mode) && state.hooks.apple_finish_file) state.hooks.apple_finish_file(e);
        return;
    }
    // Only files and directories carry Apple data; a stub shares the record
    // of its moved copy and merely lets go of it.
    e.apple_info = nullptr;
}

// Hands a directory entry to the recursion; returns false when the source
// turned out not to be a directory.
bool descend(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
             tree_entry* e, const std::string& path) {
    // Only a source that proves not to be a directory gives false. Its tree_dir is then deleted,
    // unless it already holds entries.
    tree_dir* child = find_or_create_dir(opts, tree, state, dir, path, e, true);
    if (scan_directory(opts, tree, state, child, path, e) != 0) return true;
    if (!child->entries) delete_dir(dir, child);
    return false;
}

}  // namespace

// Inserts one source object and, for a directory, everything below it: this function and
// scan_directory call each other. It returns 1 when an entry for `path` was added, and 0 when the
// object was rejected or merged into an existing directory. The numbered steps depend on their
// order, since later ones read the flags, list position and snapshots that earlier ones leave
// behind.
int insert_entry(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
                 const std::string& path, const std::string& short_name, int companion_kind) {
    const scan_hooks& hooks = state.hooks;
    bool dot = is_dot_name(short_name);
    object_view v;

    // 1. Both snapshots.
    v.followed_ok = get_followed_attributes(opts, path, v.followed) == 0;
    // errno is saved at once because the next lookup may overwrite it.
    v.followed_errno = v.followed_ok ? 0 : errno;
    bool link_ok = get_link_attributes(opts, path, v.link) == 0;
    // One snapshot is enough to go on: a dangling symbolic link has only the link snapshot, and
    // resolve_links below gets to deal with it.
    if (!v.followed_ok && !link_ok) {
        warn_sys("Non-existent or inaccessible: %s\n", path.c_str());
        return 0;
    }
    if (!link_ok) v.link = v.followed;

    // 2. The root's "." is remembered and stands in for its "..".
    if (dir == tree.root_dir) {
        if (short_name == "." && v.followed_ok) {
            state.root_snapshot = v.followed;
            state.have_root_snapshot = true;
        } else if (short_name == "..") {
            // The directory may list ".." before ".": then the snapshot is
            // taken from the directory itself here.
            if (!state.have_root_snapshot &&
                get_followed_attributes(opts, path.substr(0, path.size() - 2) + ".",
                                        state.root_snapshot) == 0)
                state.have_root_snapshot = true;
            // In the image the root is its own parent, so the source's real parent directory must
            // not show through. For the path "src/.." the lookup above drops two characters and
            // appends ".", which asks for "src/.".
            if (state.have_root_snapshot) {
                v.followed = v.link = state.root_snapshot;
                v.followed_ok = true;
            }
        }
    }

    // 3-8. Links, loops, permissions and types.
    if (!resolve_links(opts, tree, v, path, short_name)) return 0;
    if (!acceptable_object(v, path)) return 0;
    // Taken after resolve_links, which receives the snapshots and may reject the object. The value
    // is not updated if the recursion later finds no directory; step 24 changes the snapshots
    // instead.
    bool is_dir = S_ISDIR(v.followed.mode);

    // 9. A directory given again is merged into the existing one.
    if (is_dir && !dot) {
        if (tree_entry* existing = find_entry_named(dir, short_name)) {
            merge_directory(opts, tree, state, dir, existing, path);
            return 0;
        }
    }

    // 10-11. HFS hiding and the resource fork of an Apple file.
    bool hfs_hidden = false;
    // A match here does not keep the object out of the image; it only turns off Apple handling for
    // this entry. Forks are exempt, since the file they belong to was already tested.
    if (opts.hfs && !dot && companion_kind == 0 && matches(hooks.hidden_hfs, short_name, path)) {
        hfs_hidden = true;
        if (opts.verbose > 1) plain_message("Hidden from HFS tree: %s\n", path.c_str());
    }
    bool apple = apple_on(opts) && !hfs_hidden;
    int fork_kind = 0;
    // The fork goes in through a nested call with its kind as companion_kind, and the test for 0
    // here keeps that call from looking for a fork of the fork. An unreadable, empty or irregular
    // fork is dropped and the kind reset, so the file is treated as having none. This has to
    // precede step 12, because attach_apple_data expects the fork right behind its file.
    if (apple && companion_kind == 0 && !dot && S_ISREG(v.link.mode) && hooks.apple_find_fork) {
        std::string fork_path;
        file_attributes fork_followed, fork_link;
        if (hooks.apple_find_fork(dir, path, short_name, fork_kind, fork_path) &&
            get_followed_attributes(opts, fork_path, fork_followed) == 0 &&
            get_link_attributes(opts, fork_path, fork_link) == 0 && S_ISREG(fork_followed.mode) &&
            S_ISREG(fork_link.mode) && fork_followed.size > 0)
            insert_entry(opts, tree, state, dir, fork_path, short_name, fork_kind);
        else
            fork_kind = 0;
    }

    // 12. The entry, at the head of the directory's list.
    tree_entry* e = tree.new_entry();
    e->source_name = short_name;
    e->whole_name = path;
    push_entry(dir, e);

    // 13-15. Hiding, sort weight and the record's first fields.
    apply_hiding(opts, tree, hooks, dir, *e, path, dot);
    e->sort_weight = entry_weight(opts, state, dir, short_name, path, dot);
    e->owner_dir = dir;
    // Plain assignment starts the flags afresh; the associated and directory bits are added to
    // them further down.
    e->iso_record[iso_dr::flags] = (e->entry_flags & ENTRY_HIDDEN_ATTR) ? ISO_FLAG_EXISTENCE : 0;
    set_record_basics(opts, *e, v.followed.mtime);

    // Directories start with size 0, as do devices, pipes, sockets and links. The type is judged
    // by the link snapshot but the size is read from the followed one.
    int64_t size = (is_dir || has_no_data(v.link.mode)) ? 0 : v.followed.size;

    // 16. Apple data.
    if (apple) attach_apple_data(state, *e, v, companion_kind, fork_kind, size, dot);

    // 17-18. Dot flags and identity.
    unsigned requests = 0;
    if (short_name == ".") dir->status_flags |= DIR_DOT_ADDED;
    if (short_name == "..") dir->status_flags |= DIR_DOTDOT_ADDED;
    // Holds only for the top of a moved tree, whose tree_dir lies directly in relocation_dir.
    // Directories deeper inside it have an ordinary parent, and their ".." needs no link back.
    if (short_name == ".." && tree.relocation_dir && dir->parent == tree.relocation_dir) {
        e->source_inode = e->source_device = NO_INODE;
        requests |= RR_REQUEST_PL;
    } else if (companion_kind) {
        e->source_inode = e->source_device = NO_INODE;
    } else {
        e->source_inode = v.followed.inode;
        e->source_device = v.followed.device;
    }

    // 19-20. Name and size.
    make_iso_name(opts, short_name, *e, is_dir, hooks.iso_charsets);
    if (is_dir) e->iso_record[iso_dr::flags] |= ISO_FLAG_DIRECTORY;
    set_data_length(*e, size);

    // 21. Apple directories.
    if (apple && is_dir && e->apple_info && hooks.apple_fill_dir) hooks.apple_fill_dir(*e);

    // 22. Too deep for ISO9660: the directory moves to relocation_dir.
    bool relocated = false;
    // The depth tested is that of the containing directory. With a limit of 6, a subdirectory
    // found at depth 6 stays in place and one found at depth 7 is moved. If the hook declines,
    // step 24 scans the directory as usual, and scan_directory applies its own depth check.
    if (is_dir && !dot && dir->nesting_depth > static_cast<uint32_t>(opts.deep_relocation_depth) &&
        hooks.relocate_directory) {
        relocated = hooks.relocate_directory(opts, tree, state, dir, e, path, v.followed);
        if (relocated) requests |= RR_REQUEST_CL;
    }

    // 23. Translation-table line.
    if (opts.translation_table && !dot) e->table_text = table_line(v, path, short_name);

    // 24. Recursion; a source that is no directory after all becomes a file.
    if (is_dir && !dot && !relocated && !descend(opts, tree, state, dir, e, path)) {
        // scan_directory has already cleared the record's directory flag; both snapshots are
        // changed to match, because the Apple step and the Rock Ridge area below read the type
        // from them.
        set_file_type(v.followed, S_IFREG);
        set_file_type(v.link, S_IFREG);
    }

    // 25. The root's "." carries the SUSP indicator and the extension record.
    if (dir == tree.root_dir && short_name == ".") requests |= RR_REQUEST_SP | RR_REQUEST_ER;

    // 26. Apple files.
    if (apple && !dot && e->apple_info) finish_apple_entry(state, *e, v);

    // 27. Rock Ridge.
    if (opts.apple && e->companion && hooks.apple_build_companion_area)
        hooks.apple_build_companion_area(*e->companion);
    // Comes last because the area depends on the collected requests and on snapshots that
    // relocation or a failed descent may have altered.
    build_area(opts, state, path, short_name, *e, v.followed, v.link, requests);
    return 1;
}

// Returns 0 only when the source is not a directory. An unreadable or too deep directory returns
// 1, so its entry stays in the image as a directory without the source's contents.
int scan_directory(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
                   const std::string& path, tree_entry* describing) {
    if (opts.verbose > 1) plain_message("Scanning %s\n", path.c_str());
    dir->status_flags |= DIR_SCANNED;

    dir_stream stream(open_source_dir(path));
    struct dirent* d = nullptr;
    if (stream) {
        // readdir leaves errno alone at the end of a stream, so without the reset an old value
        // could be mistaken for ENOTDIR below. The first entry read here is the one the main loop
        // starts with.
        errno = 0;
        d = readdir(stream.get());
    }
    if (!d) {
        warn_sys("Unable to open directory %s\n", path.c_str());
        if (errno == ENOTDIR) {
            describing->iso_record[iso_dr::flags] &= ~ISO_FLAG_DIRECTORY;
            return 0;
        }
        return 1;
    }

    uint32_t limit = static_cast<uint32_t>(opts.deep_relocation_depth);
    // With Rock Ridge, insert_entry offers such directories for relocation, so the limit stops the
    // scan only without it. The hint is printed once per scan state, however many directories are
    // skipped.
    if (dir->nesting_depth > limit && !opts.rock_ridge) {
        warning("Directories too deep for '%s' (%d) max is %d; ignored - continuing.\n",
                path.c_str(), static_cast<int>(dir->nesting_depth), static_cast<int>(limit));
        if (!state.too_deep_hint_shown) {
            state.too_deep_hint_shown = true;
            warning("To incude the complete directory tree,\n");
            warning("use Rock Ridge extensions via -R or -r,\n");
            warning("or allow deep ISO9660 directory nesting via -D.\n");
        }
        return 1;
    }

    // Copies the describing entry's hiding and weight to the tree_dir before any child is
    // inserted, since apply_hiding and entry_weight read them from there.
    if (describing->entry_flags & ENTRY_NO_ISO9660) dir->status_flags |= DIR_NO_ISO9660;
    if (describing->entry_flags & ENTRY_NO_JOLIET) dir->status_flags |= DIR_NO_JOLIET;
    dir->default_weight = describing->sort_weight;

    const scan_hooks& hooks = state.hooks;
    for (; d; d = readdir(stream.get())) {
        std::string name = d->d_name;
        // "~" and "#" count anywhere in the name, ".bak" only at its end: "a#1.c" and "x.bak" are
        // skipped, "x.bak.c" is kept.
        if (!opts.include_backups &&
            (name.find_first_of("~#") != std::string::npos ||
             (name.size() >= 4 && name.compare(name.size() - 4, 4, ".bak") == 0))) {
            if (opts.verbose > 0) plain_message("Ignoring file %s\n", name.c_str());
            continue;
        }
        if (apple_on(opts) && hooks.apple_is_metadata_name && hooks.apple_is_metadata_name(name))
            continue;
        // Counts the path, a slash, the name and the final NUL. With a path of 4000 bytes a name
        // of 94 just fits (4096) and one of 95 does not. The test runs before the exclusion
        // patterns, so an excluded name can trip it too.
        if (path.size() + 1 + name.size() + 1 > PATH_BUFFER) {
            warning("Path name %s/%s too long.\n", path.c_str(), name.c_str());
            fatal("Overflow of stat buffer\n");
        }
        std::string full = path;
        if (full.empty() || full.back() != '/') full += '/';
        full += name;

        if (matches(hooks.excluded, name, full)) {
            if (opts.verbose > 1) plain_message("Excluded by match: %s\n", full.c_str());
            continue;
        }
        if (opts.translation_table && name == opts.table_name) {
            if (opts.verbose > 1) plain_message("Excluded: %s\n", full.c_str());
            continue;
        }
        // insert_entry sets these flags, so a second source merged into this directory does not
        // bring another "." or "..".
        if (name == "." && (dir->status_flags & DIR_DOT_ADDED)) continue;
        if (name == ".." && (dir->status_flags & DIR_DOTDOT_ADDED)) continue;
        // The result is ignored: a rejected object does not end the scan of its siblings. The
        // stream stays open during the call, so a deep tree holds one open stream per level being
        // scanned.
        insert_entry(opts, tree, state, dir, full, name, 0);
    }
    stream.reset();

    // The cache lasts for one scan of this directory. The pointer is cleared even when no release
    // hook is set, so a later merge into the same tree_dir starts without it.
    if (dir->apple_dir_cache) {
        if (hooks.apple_release_dir_cache) hooks.apple_release_dir_cache(dir);
        dir->apple_dir_cache = nullptr;
    }
    return 1;
}

}  // namespace dp
