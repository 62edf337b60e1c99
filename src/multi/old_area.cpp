#include "multi/old_area.hpp"

#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

#include "multi/previous_session.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "susp/susp_format.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// A chain of continuations longer than this is a loop in a damaged area.
constexpr int MAX_CONTINUATIONS = 64;

// Walks the area and its continuations as walk_old_area does, telling
// `visit` which piece (0: the record's own area) each entry lies in. "CE"
// entries are visited too.
bool walk_old_pieces(old_session& session, const uint8_t* area, size_t length,
                     const std::function<bool(const susp_entry_view&, int piece)>& visit) {
    uint8_t sector[SECTOR_SIZE];
    for (int piece = 0; piece <= MAX_CONTINUATIONS; ++piece) {
        bool has_next = false, stopped = false;
        uint32_t extent = 0, offset = 0, size = 0;
        bool sound = walk_susp_entries(area, length, [&](const susp_entry_view& e) {
            if (!visit(e, piece)) {
                stopped = true;
                return false;
            }
            if (e.is("CE") && e.length >= susp::CE_LENGTH) {
                has_next = true;
                extent = get_le32(e.data + susp::ce::block);
                offset = get_le32(e.data + susp::ce::offset);
                size = get_le32(e.data + susp::ce::length);
            }
            return true;
        });
        if (!sound) return false;
        if (stopped || !has_next) return true;
        if (offset >= SECTOR_SIZE || size > SECTOR_SIZE - offset) return false;
        read_old_sectors(session, extent, sector, 1);
        area = sector + offset;
        length = size;
    }
    return false;
}

// An area as the leading bytes (an XA record) and the entries of each
// piece, "CE" entries left out.
struct area_pieces {
    std::vector<uint8_t> prefix;
    std::vector<std::vector<uint8_t>> pieces;
};

// The leading bytes of `area` and one empty piece.
area_pieces empty_pieces(const std::vector<uint8_t>& area) {
    area_pieces a;
    size_t start = susp_start(area.data(), area.size());
    a.prefix.assign(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(start));
    a.pieces.resize(1);
    return a;
}

void add_entry(area_pieces& a, const susp_entry_view& e, size_t piece) {
    if (a.pieces.size() <= piece) a.pieces.resize(piece + 1);
    a.pieces[piece].insert(a.pieces[piece].end(), e.data, e.data + e.length);
}

// A "CE" whose location the directory writer fills in; its length is that
// of the piece it leads to.
std::vector<uint8_t> continuation_entry(size_t piece_length) {
    std::vector<uint8_t> ce(susp::CE_LENGTH, 0);
    ce[susp::sig] = 'C';
    ce[susp::sig + 1] = 'E';
    ce[susp::length] = static_cast<uint8_t>(susp::CE_LENGTH);
    ce[susp::version] = 1;
    set_both32(ce.data() + susp::ce::length, static_cast<uint32_t>(piece_length));
    return ce;
}

// Lays the pieces out as this program keeps an area: each continuation
// right after the "CE" that ends the piece before it. Empty continuations
// are left out, and so is a continuation that would not fit in one sector
// with its own "CE", with all that follows it.
void assemble_area(tree_entry& entry, const area_pieces& a) {
    std::vector<const std::vector<uint8_t>*> kept;
    for (const std::vector<uint8_t>& piece : a.pieces)
        if (kept.empty() || !piece.empty()) kept.push_back(&piece);
    for (size_t i = 1; i < kept.size(); ++i) {
        size_t with_ce = kept[i]->size() + (i + 1 < kept.size() ? susp::CE_LENGTH : 0);
        if (with_ce > SECTOR_SIZE) {
            kept.resize(i);
            break;
        }
    }
    std::vector<uint8_t> area = a.prefix;
    size_t inline_length = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        area.insert(area.end(), kept[i]->begin(), kept[i]->end());
        if (i + 1 < kept.size()) {
            size_t next = kept[i + 1]->size() + (i + 2 < kept.size() ? susp::CE_LENGTH : 0);
            std::vector<uint8_t> ce = continuation_entry(next);
            area.insert(area.end(), ce.begin(), ce.end());
        }
        if (i == 0) inline_length = area.size();
    }
    entry.rr_area = std::move(area);
    entry.rr_inline_length = static_cast<int32_t>(inline_length);
    entry.rr_total_length = static_cast<int32_t>(entry.rr_area.size());
}

bool has_continuation(const std::vector<uint8_t>& area) {
    bool found = false;
    walk_susp_entries(area.data(), area.size(), [&](const susp_entry_view& e) {
        found = e.is("CE");
        return !found;
    });
    return found;
}

}  // namespace

bool good_entry_version(const susp_entry_view& e) {
    return e.version == 1 || e.version == 2;
}

void warn_bad_version(const susp_entry_view& e) {
    warning("**BAD RRVERSION (%d) for %c%c\n", static_cast<int>(e.version), e.data[0], e.data[1]);
}

bool walk_old_area(old_session& session, const uint8_t* area, size_t length,
                   const std::function<bool(const susp_entry_view&)>& visit) {
    return walk_old_pieces(session, area, length,
                           [&](const susp_entry_view& e, int) { return visit(e); });
}

void gather_old_area(old_session& session, tree_entry& entry) {
    if (!has_continuation(entry.rr_area)) return;
    const std::vector<uint8_t> own = entry.rr_area;
    area_pieces a = empty_pieces(own);
    bool sound =
        walk_old_pieces(session, own.data(), own.size(), [&](const susp_entry_view& e, int piece) {
            if (!e.is("CE")) add_entry(a, e, static_cast<size_t>(piece));
            return true;
        });
    if (!sound) {
        // A piece that does not fit, or a chain that loops: only the
        // record's own entries are kept.
        warning("Damaged Rock Ridge continuation in previous session for '%s' left out.\n",
                entry.iso_name());
        a.pieces.resize(1);
    }
    assemble_area(entry, a);
}

void drop_old_entries(tree_entry& entry, const char* signature) {
    if (entry.rr_area.empty()) return;
    const std::vector<uint8_t>& own = entry.rr_area;
    area_pieces a = empty_pieces(own);
    // In a gathered area every "CE" ends its piece.
    size_t piece = 0;
    walk_susp_entries(own.data(), own.size(), [&](const susp_entry_view& e) {
        if (e.is("CE"))
            ++piece;
        else if (!e.is(signature))
            add_entry(a, e, piece);
        return true;
    });
    assemble_area(entry, a);
}

void dump_bytes(const char* label, const uint8_t* data, size_t length) {
    std::string hex = label, text = std::string(label) + " ";
    for (size_t i = 0; i < length; ++i) {
        hex += format_string(" %02X", data[i]);
        text += isprint(data[i]) ? static_cast<char>(data[i]) : '.';
    }
    plain_message("%s\n", hex.c_str());
    plain_message("%s\n", text.c_str());
}

area_span skip_xa_header(old_session& session, const uint8_t* area, size_t length,
                         const tree_entry* entry, const uint8_t* record) {
    if (length > 13) {
        if (has_xa_record(area, length)) {
            area += susp::XA_LENGTH;
            length -= susp::XA_LENGTH;
            if (!session.xa_note_shown) warning("Found XA directory extension record.\n");
            session.xa_note_shown = true;
        } else if (area[susp::length] == 0) {
            if (entry && record) {
                dump_bytes("ISOREC:", record, record[iso_dr::length]);
                dump_bytes("XA REC:", area, length);
            }
            if (!session.old_rr_off) warning("Disabling RR / XA / AA.\n");
            session.old_rr_off = true;
            if (entry)
                warning("Problems with old ISO directory entry for file: '%s'.\n",
                        entry->iso_name());
            warning("Illegal extended directory attributes found (bad XA disk?).\n");
            fatal("Try again using the -no-rr option.\n");
        }
    }
    if (length > 3 && area[susp::version] != 1 && area[susp::version] != 2)
        dump_bytes("BAD RR ATTRIBUTES:", area, length);
    return {area, length};
}

}  // namespace dp
