// Extent assignment: every directory and every file of the image gets its
// first sector. Directories are placed by the size operation of "Directory
// tree", files by the generate operation of "The File(s)", after all metadata.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tree/tree.hpp"

namespace dp {

struct build_context;

// One run of file data written from this session, in placement order.
struct file_item {
    bool has_content = false;  // data comes from `content`, not a source file
    std::string content;       // translation table, boot catalog, HFS padding
    int32_t first_sector = 0;
    int64_t byte_size = 0;
    std::string source_path;  // empty for in-memory items
    tree_entry* entry = nullptr;
    int32_t pad_sectors = 0;  // zero sectors after the data (DVD-Video, HFS)
    int64_t data_offset = 0;  // offset of the data in the source file
};

// Marks a hard link whose extent follows its stored file after sorting.
constexpr int32_t MOVED_LINK_WEIGHT = INT32_MIN;

// DVD-Video title-set layout, supplied by the UDF/DVD module.
struct dvd_video_hooks {
    // Builds the layout for the directory holding VIDEO_TS; false on failure.
    std::function<bool(const std::string& path)> build_layout;
    // Zero sectors to leave after the named file of the current layout.
    std::function<int(const std::string& source_name)> file_pad;
    std::function<void()> release_layout;
};

// Gives every ISO9660 directory, depth first, its path number and extent,
// each followed by its Rock Ridge continuation sectors; directories with
// DIR_NO_ISO9660 are skipped with their subtrees.
void assign_directory_extents(build_context& ctx);

// Places the file data of every directory, depth first, at next_free_sector
// and builds ctx.file_items. Hard links share the first copy's extent
// through tree.file_extents; zero-length entries take no sector.
void place_files(build_context& ctx, const dvd_video_hooks* dvd = nullptr);

// Whether files are re-placed by sort weight (-sort or DVD-Video weights).
bool sorting_on(const build_context& ctx);

// Re-places the placed files by descending sort weight from the same start;
// next_free_sector does not change.
bool sort_placed_files(build_context& ctx);  // false when no file was placed

// After files were placed again (sort weights, DVD-Video order, the HFS
// allocation grid): points every entry that shares a placed file's data
// (hard links, a file reached twice) at that file's final extent.
void fix_moved_links(build_context& ctx);

}  // namespace dp
