// Continuation areas of one entry: the bytes of its area after each "CE",
// sized by directory finishing and placed by the directory writer in the
// sectors right after the directory.
#include "tree/continuation_areas.hpp"

#include <algorithm>

#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "susp/susp_format.hpp"
#include "susp/susp_reader.hpp"

namespace dp {

namespace {

struct continuation_piece {
    size_t ce_offset;     // the "CE" in the area
    size_t piece_offset;  // its piece: the bytes right after it
    uint32_t length;
};

// The "CE" entries whose piece lies inside the area. A "CE" pointing
// elsewhere (the root's, at the extension record) has no piece here.
std::vector<continuation_piece> continuation_pieces(const tree_entry& entry) {
    std::vector<continuation_piece> pieces;
    size_t total =
        std::min(entry.rr_area.size(), static_cast<size_t>(std::max(0, entry.rr_total_length)));
    if (entry.rr_total_length <= entry.rr_inline_length) return pieces;
    walk_susp_entries(entry.rr_area.data(), total, [&](const susp_entry_view& e) {
        if (!e.is("CE") || e.length < susp::CE_LENGTH) return true;
        uint32_t length = get_both32(e.data + susp::ce::length);
        size_t after = e.offset + e.length;
        if (length > 0 && length <= total - after) pieces.push_back({e.offset, after, length});
        return true;
    });
    return pieces;
}

// Lays a piece of `length` bytes after the pieces that end at `end`, by the
// directory records' sector rule, the next piece starting at an even byte:
// returns where it starts and moves `end` past it.
uint32_t place_piece(uint32_t& end, uint32_t length) {
    auto start = static_cast<uint32_t>(fit_in_sector(end, length));
    end = start + length;
    end += end & 1;
    return start;
}

}  // namespace

void add_continuation_bytes(const tree_entry& entry, uint32_t& continuation_bytes) {
    for (const continuation_piece& p : continuation_pieces(entry))
        place_piece(continuation_bytes, p.length);
}

void place_continuation_areas(tree_entry& entry, std::vector<uint8_t>& buffer, uint32_t& position,
                              uint32_t first_sector) {
    std::vector<continuation_piece> pieces = continuation_pieces(entry);
    // Every "CE" gets its location before any piece is copied, so that a
    // piece holding the next "CE" is copied with that location filled in.
    std::vector<uint32_t> starts;
    for (const continuation_piece& p : pieces) {
        uint32_t start = place_piece(position, p.length);
        uint8_t* ce = entry.rr_area.data() + p.ce_offset;
        set_both32(ce + susp::ce::block, first_sector + static_cast<uint32_t>(start / SECTOR_SIZE));
        set_both32(ce + susp::ce::offset, static_cast<uint32_t>(start % SECTOR_SIZE));
        starts.push_back(start);
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        const continuation_piece& p = pieces[i];
        if (buffer.size() < starts[i] + p.length) buffer.resize(starts[i] + p.length, 0);
        std::copy_n(entry.rr_area.begin() + p.piece_offset, p.length, buffer.begin() + starts[i]);
    }
}

}  // namespace dp
