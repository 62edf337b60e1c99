// The header fields of the DVD-Video information files (VIDEO_TS.IFO for
// the video manager, VTS_nn_0.IFO for title set nn) that the DVD layout
// needs. IFO numbers are big-endian; sector numbers count 2048-byte sectors
// from the first sector of VIDEO_TS.IFO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/sectors.hpp"

namespace dp {

struct ifo_header {
    uint32_t last_set_sector = 0;      // last sector of the manager set / title set
    uint32_t last_ifo_sector = 0;      // last sector of the information (the IFO)
    uint32_t title_set_count = 0;      // video manager only
    uint32_t menu_vob_start = 0;       // start sector of the menu VOB
    uint32_t title_search_sector = 0;  // video manager: title search table
    uint32_t title_vob_start = 0;      // title set: start sector of the title VOBs
    // Video manager: the start sector of each title's title set, in table order.
    std::vector<uint32_t> title_starts;
};

// Reads `count` bytes at `offset` into `out`: 0 when all were read, else an
// error number (ENODATA when the file is shorter).
using ifo_source = std::function<int(uint64_t offset, uint8_t* out, size_t count)>;

// A source over bytes in memory (which must outlive it).
ifo_source memory_ifo_source(const uint8_t* data, size_t size);

// Reads the header of title set `title_set` (0: the video manager) from
// `read`, with the title search table for the video manager. Every failure
// is a warning; the result is then empty.
std::optional<ifo_header> parse_ifo(const ifo_source& read, int title_set);

// The IFO file of title set `title_set` below root: root/VIDEO_TS/VIDEO_TS.IFO
// or root/VIDEO_TS/VTS_nn_0.IFO.
std::string ifo_path(const std::string& root, int title_set);

// Opens the IFO file of `title_set` below `root` and parses it.
std::optional<ifo_header> read_ifo(const std::string& root, int title_set);

}  // namespace dp
