// The Apple information of one file or folder: what the HFS catalog and the
// Rock Ridge "AA" entries carry for it. The scanner makes one zero-filled
// record per file or directory; the Apple file-format readers fill it.
#pragma once

#include <cstdint>

namespace dp {

// mac_info::mac_flags, set by the HFS library when it reads a catalog record.
constexpr int32_t MAC_FLAG_FOLDER = 1;
constexpr int32_t MAC_FLAG_LOCKED = 2;

// Finder flag bits used by this program.
constexpr uint16_t FINDER_FLAG_INITED = 0x0100;       // has been initialised
constexpr uint16_t FINDER_FLAG_CUSTOM_ICON = 0x0400;  // has custom icon
constexpr uint16_t FINDER_FLAG_INVISIBLE = 0x4000;

constexpr int MAC_NAME_MAX = 31;

struct mac_info {
    char mac_name[MAC_NAME_MAX + 1] = {};  // NUL-terminated, -output-hfs-charset
    int32_t mac_flags = 0;
    uint32_t node_id = 0;
    uint32_t parent_id = 0;
    int32_t created = 0;    // Unix seconds
    int32_t modified = 0;   // Unix seconds
    int32_t backed_up = 0;  // Unix seconds
    uint16_t finder_flags = 0;
    int16_t icon_v = 0;
    int16_t icon_h = 0;
    // Files.
    uint32_t data_length = 0;
    uint32_t rsrc_length = 0;
    char mac_type[5] = {};
    char mac_creator[5] = {};
    // Folders. Kept as fields of their own rather than overlaying the file
    // fields: the catalog writer picks the set that matches the record.
    uint16_t item_count = 0;
    int16_t window_rect[4] = {};  // top, left, bottom, right
    int16_t window_view = 0;
    int16_t scroll_v = 0;
    int16_t scroll_h = 0;
};

}  // namespace dp
