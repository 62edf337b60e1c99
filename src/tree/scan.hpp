// Filling the tree from the local file system.
#pragma once

#include <sys/sysmacros.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tree/iso_name.hpp"
#include "tree/tree.hpp"

namespace dp {

struct settings;
struct scan_state;

// Attribute wrappers: fill `out` from the path (symbolic links followed, or
// not), with the -r/-uid/-gid/-file-mode/-dir-mode rewrite applied. Return 0
// on success, -1 on failure with errno set.
int get_followed_attributes(const settings& opts, const std::string& path, file_attributes& out);
int get_link_attributes(const settings& opts, const std::string& path, file_attributes& out);
// The same for `name` in the directory open as `dir_fd` (AT_FDCWD: `name`
// is a path as above).
int get_attributes_at(const settings& opts, int dir_fd, const char* name, bool follow,
                      file_attributes& out);

// Whether any owner, group or mode rewrite is switched on, and the rewrite
// itself (a no-op when none is).
bool rationalizing(const settings& opts);
void rationalize_attributes(const settings& opts, file_attributes& attrs);

// Major and minor number of a device node's device number, as the system
// encodes them.
inline unsigned long device_major(uint64_t device) {
    return major(static_cast<dev_t>(device));
}
inline unsigned long device_minor(uint64_t device) {
    return minor(static_cast<dev_t>(device));
}

// What the scan asks of the modules that sit beside it: pattern lists, sort
// weights, Rock Ridge areas, deep-directory relocation, DVD-Video weights and
// Apple file formats. An empty hook means "no match", "default weight" or
// "nothing to do"; the driver refuses the options whose module is missing.
struct scan_hooks {
    using name_match = std::function<bool(const std::string& name_or_path)>;

    name_match excluded;       // -m, -x, -exclude-list
    name_match hidden_iso;     // -hide, -hide-list
    name_match hidden_attr;    // -hidden, -hidden-list
    name_match hidden_joliet;  // -hide-joliet, -hide-joliet-list
    name_match hidden_hfs;     // -hide-hfs, -hide-hfs-list
    // Weight of a full source path, or `weight` when no sort pattern matches.
    std::function<int32_t(const std::string& path, int32_t weight)> sort_weight;
    // -dvd-video: sets `weight` and returns true when the name, in `dir`,
    // gets a weight.
    std::function<bool(const std::string& name, const tree_dir* dir, int32_t& weight)>
        dvd_video_weight;

    // Builds the entry's SUSP/Rock Ridge area (with -R/-r or -XA/-xa).
    std::function<int(const std::string& path, const std::string& short_name, tree_entry& entry,
                      const file_attributes& followed, const file_attributes& link,
                      unsigned requests)>
        build_rr_area;
    // Set when Rock Ridge names are converted to another character set (two
    // source names may then meet in one): builds the entry's area again with
    // `name`, already in the output set, as its "NM" name.
    std::function<void(tree_entry& entry, const std::string& name)> rename_rr_area;

    // Deep-directory relocation in two steps around the scan of the moved
    // directory. begin_relocation: `entry` was just made in `dir`, which is
    // too deep; makes its copy in relocation_dir and returns the tree_dir
    // (whose self_entry is the copy) that the source is then scanned into,
    // or null when the directory stays where it is. end_relocation: after
    // that scan (`scanned` is its result), turns `entry` into the stub and
    // clears the type bits of `followed`.
    std::function<tree_dir*(const settings& opts, image_tree& tree, scan_state& state,
                            tree_dir* dir, tree_entry* entry, const std::string& path,
                            const file_attributes& followed)>
        begin_relocation;
    std::function<void(tree_dir* dir, tree_entry* entry, tree_dir* moved, int scanned,
                       file_attributes& followed)>
        end_relocation;

    // Apple file formats (-apple, -hfs).
    name_match apple_is_metadata_name;
    // Finds the resource fork of a regular file: sets kind and fork path.
    std::function<bool(tree_dir* dir, const std::string& path, const std::string& name, int& kind,
                       std::string& fork_path)>
        apple_find_fork;
    // Makes the entry's Apple information record if it has none, and stores
    // the data-fork length and the change and modification times.
    std::function<void(tree_entry& entry, const file_attributes& attrs, int64_t data_length)>
        apple_attach_info;
    // Fills a directory's Apple information (with -mac-name also renames it).
    std::function<void(tree_entry& entry)> apple_fill_dir;
    // Finishes a file with Apple information: fills it, renames it with
    // -mac-name, prints it at verbose 3, names its companion, drops an empty
    // fork; with -hfs the entry's identity becomes NO_INODE.
    std::function<void(tree_entry& entry)> apple_finish_file;
    // Builds the Rock Ridge area of a companion (resource fork) entry.
    std::function<void(tree_entry& companion)> apple_build_companion_area;
    // Releases the per-directory cache of Apple data.
    std::function<void(tree_dir* dir)> apple_release_dir_cache;

    // Character-set conversion of ISO9660 names at -iso-level 4.
    const iso_charset_hook* iso_charsets = nullptr;
};

// Source objects left out because they could not be read, by what failed;
// each was named in a warning when it was met.
struct unreadable_counts {
    uint64_t directories = 0;  // could not be opened: their contents are left out
    uint64_t files = 0;        // regular files that fail the read check
    uint64_t others = 0;       // objects whose attributes could not be read
    uint64_t total() const { return directories + files + others; }
};

// State of the scan that lives across calls (the root's saved snapshot, the
// once-only hint after the first "too deep" message) and the hooks.
struct scan_state {
    file_attributes root_snapshot;
    bool have_root_snapshot = false;
    bool too_deep_hint_shown = false;
    // Switched on when -dvd-video gave some name a weight.
    bool dvd_sorting = false;
    // The output image, when it already exists as a regular file: a source
    // object that is this file (by device and inode) is left out, since the
    // run rewrites it while it would be copying it.
    bool exclude_output = false;
    uint64_t output_device = 0;
    uint64_t output_inode = 0;
    // Most source directories kept open at a time, the outermost ones of
    // the walk; below them objects are reached by their whole paths.
    size_t dir_descriptor_limit = 64;
    // Names the scan reads before threads start looking names up ahead of
    // it (settings::scan_lookup_threads), so that a small tree is scanned
    // without; and the fewest names of a directory they take on.
    size_t lookup_start_names = 2048;
    size_t lookup_least_names = 32;
    // What was left out as unreadable, over all calls.
    unreadable_counts unreadable;
    // Set by each scan_directory and insert_entry call: the source it was
    // given could not be read at all (a directory that could not be opened,
    // an object left out as unreadable), so nothing of it is in the tree.
    bool source_unreadable = false;
    scan_hooks hooks;
};

// Reads a source directory into `dir`. Returns 1 when read (or skipped as
// too deep, or left empty because it could not be opened), 0 when the path
// is not a directory.
int scan_directory(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
                   const std::string& path, tree_entry* describing);

// Inserts one source object into `dir` under `short_name`. Returns 1 when an
// entry was made, 0 when skipped or merged into an existing directory.
int insert_entry(const settings& opts, image_tree& tree, scan_state& state, tree_dir* dir,
                 const std::string& path, const std::string& short_name, int companion_kind);

}  // namespace dp
