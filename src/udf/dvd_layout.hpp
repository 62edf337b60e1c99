// The DVD-Video layout: how many sectors each part of the video manager and
// of every title set must occupy so that each file starts where the IFO
// tables say, and the pad (free sectors) left after each file to get there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "udf/dvd_ifo.hpp"

namespace dp {

// One set: record 0 is the video manager, record nn title set nn. Lengths
// are in sectors; a pad is a length less the file's own sectors.
struct title_set_layout {
    uint32_t ifo_length = 0;
    uint32_t menu_vob_length = 0;   // 0 when there is no menu VOB
    uint32_t title_vob_length = 0;  // title sets only
    uint32_t bup_length = 0;
    int32_t ifo_pad = 0;
    int32_t menu_vob_pad = 0;
    int32_t title_vob_pad = 0;
    int32_t bup_pad = 0;
    int title_vob_count = 0;  // title VOB files found (0 to 9)
};

struct dvd_layout {
    int title_set_count = 0;
    std::vector<title_set_layout> sets;  // title_set_count + 1 records
};

// What the file system says of one set's files, in sectors.
struct title_set_files {
    uint32_t ifo_sectors = 0;
    bool has_menu_vob = false;
    uint32_t menu_vob_sectors = 0;
    uint32_t title_vob_sectors = 0;  // the title VOBs together
    int title_vob_count = 0;
};

// Sectors of a file of `bytes` bytes, rounded up.
uint32_t dvd_sectors(uint64_t bytes);

// The distinct title-set start sectors of the title search table, ascending.
std::vector<uint32_t> title_set_starts(const std::vector<uint32_t>& title_starts);

// The video manager's record; `starts` from title_set_starts. Warns and
// gives nothing when the sizes do not fit the header.
std::optional<title_set_layout> video_manager_layout(const ifo_header& ifo,
                                                     const title_set_files& files,
                                                     const std::vector<uint32_t>& starts,
                                                     int title_set_count);

// Title set k's record (1 <= k <= title_set_count, starts holding at least
// title_set_count values); `root` names the set's IFO in a warning.
std::optional<title_set_layout> title_set_layout_of(const ifo_header& ifo,
                                                    const title_set_files& files,
                                                    const std::vector<uint32_t>& starts, int k,
                                                    int title_set_count, const std::string& root);

// Reads the IFO files and sizes below the DVD root (the directory holding
// VIDEO_TS) and computes the layout; warns and gives nothing on failure.
std::optional<dvd_layout> build_dvd_layout(const std::string& root);

}  // namespace dp
