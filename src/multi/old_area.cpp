#include "multi/old_area.hpp"

#include <cctype>
#include <string>

#include "layout/output_sink.hpp"
#include "multi/previous_session.hpp"
#include "rock/susp_format.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "tree/tree.hpp"

namespace dp {

namespace {

// "CE" fields (SUSP 5.1): both-endian 32-bit extent, offset and length.
constexpr size_t CE_EXTENT = 4;
constexpr size_t CE_OFFSET = 12;
constexpr size_t CE_SIZE = 20;

// A chain of continuations longer than this is a loop in a damaged area.
constexpr int MAX_CONTINUATIONS = 64;

}  // namespace

bool good_entry_version(const susp_entry_view& e) {
    return e.version == 1 || e.version == 2;
}

void warn_bad_version(const susp_entry_view& e) {
    warning("**BAD RRVERSION (%d) for %c%c\n", static_cast<int>(e.version), e.data[0], e.data[1]);
}

bool walk_old_area(old_session& session, const uint8_t* area, size_t length,
                   const std::function<bool(const susp_entry_view&)>& visit) {
    uint8_t sector[SECTOR_SIZE];
    for (int piece = 0; piece <= MAX_CONTINUATIONS; ++piece) {
        bool has_next = false, stopped = false;
        uint32_t extent = 0, offset = 0, size = 0;
        bool sound = walk_susp_entries(area, length, [&](const susp_entry_view& e) {
            if (!visit(e)) {
                stopped = true;
                return false;
            }
            if (e.is("CE") && e.length >= susp::CE_LENGTH) {
                has_next = true;
                extent = get_le32(e.data + CE_EXTENT);
                offset = get_le32(e.data + CE_OFFSET);
                size = get_le32(e.data + CE_SIZE);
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
