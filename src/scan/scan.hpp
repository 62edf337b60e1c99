// Filling the tree from the local file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tree/attributes.hpp"
#include "tree/entry_hooks.hpp"
#include "tree/iso_name.hpp"
#include "tree/tree.hpp"

namespace dp {

struct settings;
struct scan_state;

// What the scan asks of the modules that sit beside it, one small interface
// per concern, each implemented in its module's folder: pattern lists and
// sort weights, deep-directory relocation, DVD-Video weights and Apple file
// formats (Rock Ridge areas and Apple information are the tree's own
// hooks). The run owns the objects; a null pointer means "no match",
// "default weight" or "nothing to do", and the driver refuses the options
// whose module is missing.

// The pattern lists (each matches a short name or a full source path) and
// the sort weights.
class source_filters {
   public:
    virtual ~source_filters() = default;
    virtual bool excluded(const std::string& name_or_path) const = 0;       // -m, -x, -exclude-list
    virtual bool hidden_iso(const std::string& name_or_path) const = 0;     // -hide, -hide-list
    virtual bool hidden_attr(const std::string& name_or_path) const = 0;    // -hidden, -hidden-list
    virtual bool hidden_joliet(const std::string& name_or_path) const = 0;  // -hide-joliet...
    virtual bool hidden_hfs(const std::string& name_or_path) const = 0;     // -hide-hfs...
    // Weight of a full source path, or `weight` when no sort pattern matches.
    virtual int32_t sort_weight(const std::string& path, int32_t weight) const = 0;
};

// -dvd-video: the weights of the VIDEO_TS files.
class dvd_video_weights {
   public:
    virtual ~dvd_video_weights() = default;
    // Sets `weight` and returns true when the name, in `dir`, gets a weight.
    virtual bool weigh(const std::string& name, const tree_dir* dir, int32_t& weight) const = 0;
};

// Deep-directory relocation in two steps around the scan of the moved
// directory.
class deep_relocation {
   public:
    virtual ~deep_relocation() = default;
    // `entry` was just made in `dir`, which is too deep; makes its copy in
    // relocation_dir and returns the tree_dir (whose self_entry is the copy)
    // that the source is then scanned into, or null when the directory stays
    // where it is.
    virtual tree_dir* begin(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                            tree_dir* dir, tree_entry* entry, const std::string& path,
                            const file_attributes& followed) const = 0;
    // After that scan (`scanned` is its result): turns `entry` into the stub
    // and clears the type bits of `followed`.
    virtual void end(tree_dir* dir, tree_entry* entry, tree_dir* moved, int scanned,
                     file_attributes& followed) const = 0;
};

// Apple file formats (-apple, -hfs): the tree's part (the information of an
// entry) and what only the scan asks.
class apple_files : public apple_entry_info {
   public:
    // Whether a name is one of the formats' side files, left out of the scan.
    virtual bool is_metadata_name(const std::string& name) = 0;
    // Finds the resource fork of a regular file: sets kind and fork path.
    virtual bool find_fork(tree_dir* dir, const std::string& path, const std::string& name,
                           int& kind, std::string& fork_path) = 0;
    // Finishes a file with Apple information: fills it, renames it with
    // -mac-name, prints it at verbose 3, names its companion, drops an empty
    // fork; with -hfs the entry's identity becomes NO_INODE.
    virtual void finish_file(tree_entry& entry) = 0;
    // Releases the per-directory cache of Apple data.
    virtual void release_dir_cache(tree_dir* dir) = 0;
};

struct scan_hooks : entry_hooks {
    const source_filters* filters = nullptr;
    const dvd_video_weights* dvd_video = nullptr;
    const deep_relocation* relocation = nullptr;
    // Set with entry_hooks::apple_info, to the same object.
    apple_files* apple = nullptr;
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

// The tree's deep-directory relocation steps (tree/relocate.hpp).
class tree_relocation final : public deep_relocation {
   public:
    tree_dir* begin(const settings& opts, image_tree& tree, const entry_hooks& hooks, tree_dir* dir,
                    tree_entry* entry, const std::string& path,
                    const file_attributes& followed) const override;
    void end(tree_dir* dir, tree_entry* entry, tree_dir* moved, int scanned,
             file_attributes& followed) const override;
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
