// Deep directory relocation: ISO9660 allows eight directory levels, so with
// Rock Ridge a directory that would lie deeper moves to a directory right
// below the root, and a stub with a "CL" link stays where it was found
// (RRIP 4.1.5).
#pragma once

#include <string>

#include "tree/tree.hpp"

namespace dp {

struct entry_hooks;
struct settings;

// The Rock Ridge name of the relocation directory: "rr_moved", or
// ".rr_moved" with -hide-rr-moved.
std::string relocation_dir_name(const settings& opts);

// Returns relocation_dir, creating it (with its entry at the head of the
// root's entries and its "." and "..") on first need.
tree_dir* make_relocation_dir(const settings& opts, image_tree& tree, const entry_hooks& hooks);

// The scanner's relocation steps: `entry` is the directory just made in
// `dir` (too deep) from the source `path`. begin_relocation moves a copy of
// it with "RE" to relocation_dir and returns the directory the source is to
// be scanned into (its self_entry is the copy); it does nothing and returns
// null without Rock Ridge. end_relocation, once that scan is done (with its
// result), turns `entry` into the stub and clears the type bits of
// `followed`.
tree_dir* begin_relocation(const settings& opts, image_tree& tree, const entry_hooks& hooks,
                           tree_dir* dir, tree_entry* entry, const std::string& path,
                           const file_attributes& followed);
void end_relocation(tree_dir* dir, tree_entry* entry, tree_dir* moved, int scanned,
                    file_attributes& followed);

// After every source is scanned (when hiding patterns exist): hides
// relocation_dir from ISO9660 when everything in it is hidden.
void hide_empty_relocation_dir(image_tree& tree);

}  // namespace dp
