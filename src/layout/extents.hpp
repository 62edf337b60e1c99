// Extent assignment: every directory and every file of the image gets its
// first sector. Directories are placed by "Directory tree"; the file data is
// placed in one step by "The File(s)": one list of placed items, which sort
// weights and the HFS allocation grid rearrange, and one final pass that
// writes each item's extent into every record sharing it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "output/file_item.hpp"
#include "tree/tree.hpp"

namespace dp {

struct build_context;

// The placed file data: the items, and every other record that shows an
// item's data (hard links, a file reached twice) with the record it follows.
struct file_placement {
    std::vector<file_item> items;
    std::vector<std::pair<tree_entry*, const tree_entry*>> sharers;
};

// DVD-Video title-set layout, supplied by the UDF/DVD module.
struct dvd_video_hooks {
    // Builds the layout for the directory holding VIDEO_TS; false on failure.
    std::function<bool(const std::string& path)> build_layout;
    // Zero sectors to leave after the named file of the current layout.
    std::function<int(const std::string& source_name)> file_pad;
    std::function<void()> release_layout;
};

// Gives every ISO9660 directory, depth first, its path number and extent
// from `start` on, each followed by its Rock Ridge continuation sectors;
// directories with DIR_NO_ISO9660 are skipped with their subtrees. Returns
// the sector after the last one.
uint32_t assign_directory_extents(build_context& ctx, uint32_t start);

// Places the file data of every directory, depth first, from `start` into
// ctx.files, with the DVD-Video pads; returns the sector after the last
// item. Entries that share a placed item's data are listed as its sharers;
// zero-length entries take no sector. Directory entries get their
// directory's extent.
uint32_t place_files(build_context& ctx, uint32_t start, const dvd_video_hooks* dvd = nullptr);

// Whether files are re-placed by sort weight (-sort or DVD-Video weights).
bool sorting_on(const build_context& ctx);

// Re-places the items by descending sort weight from `start` (placement
// order among equals); returns the sector after the last item.
uint32_t sort_placed_files(build_context& ctx, uint32_t start);

// Moves the item that holds `entry`'s data (its own, or the one it shares)
// after all others and re-places the items from `start` in that order;
// returns the sector after the last item. Without such an item nothing
// moves.
uint32_t place_item_last(build_context& ctx, const tree_entry* entry, uint32_t start);

// Re-places the items on an allocation grid of `alloc_size` bytes (a
// multiple of the sector size) from the first grid line at or after
// `first_file_sector`; each item's pad fills its last allocation block.
// Returns the sector after the last item.
uint32_t place_on_grid(build_context& ctx, int32_t alloc_size, uint32_t first_file_sector);

// The final pass: writes every item's extent into its entry and into each
// record that shares it.
void write_file_extents(build_context& ctx);

}  // namespace dp
