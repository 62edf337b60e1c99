// Filling the tree from the local file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tree/attributes.hpp"
#include "tree/entry_hooks.hpp"
#include "tree/iso_name.hpp"
#include "tree/tree.hpp"

namespace dp {

struct settings;
struct scan_state;

// What the scan asks of the modules that sit beside it: pattern lists, sort
// weights, Rock Ridge areas, deep-directory relocation, DVD-Video weights and
// Apple file formats. An empty hook means "no match", "default weight" or
// "nothing to do"; the driver refuses the options whose module is missing.
struct scan_hooks : entry_hooks {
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

    // Deep-directory relocation in two steps around the scan of the moved
    // directory. begin_relocation: `entry` was just made in `dir`, which is
    // too deep; makes its copy in relocation_dir and returns the tree_dir
    // (whose self_entry is the copy) that the source is then scanned into,
    // or null when the directory stays where it is. end_relocation: after
    // that scan (`scanned` is its result), turns `entry` into the stub and
    // clears the type bits of `followed`.
    std::function<tree_dir*(const settings& opts, image_tree& tree, const entry_hooks& hooks,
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
    // Finishes a file with Apple information: fills it, renames it with
    // -mac-name, prints it at verbose 3, names its companion, drops an empty
    // fork; with -hfs the entry's identity becomes NO_INODE.
    std::function<void(tree_entry& entry)> apple_finish_file;
    // Builds the Rock Ridge area of a companion (resource fork) entry.
    std::function<void(tree_entry& companion)> apple_build_companion_area;
    // Releases the per-directory cache of Apple data.
    std::function<void(tree_dir* dir)> apple_release_dir_cache;
};

// Source objects left out because they could not be read, by what failed;
// each was named in a warning when it was met.
struct unreadable_counts {
    uint64_t directories = 0;  // could not be opened: their contents are left out
    uint64_t files = 0;        // regular files that fail the read check
    uint64_t others = 0;       // objects whose attributes could not be read
    uint64_t total() const { return directories + files + others; }
};

// State of the scan that lives across calls (the once-only hint after the
// first "too deep" message) and the hooks.
struct scan_state {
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

// Plugs the tree's deep-directory relocation steps into the scanner.
void install_relocation_hooks(scan_hooks& hooks);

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
