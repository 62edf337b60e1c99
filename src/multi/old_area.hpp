// System-use areas of old directory records: the XA header check, the walk
// that follows "CE" continuations on the old medium, and the dumps shown
// for areas that cannot be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "susp/susp_reader.hpp"

namespace dp {

struct old_session;
struct tree_entry;

// Entry versions an old area may carry (1, or 2 for "AA").
bool good_entry_version(const susp_entry_view& e);
// "**BAD RRVERSION (%d) for %c%c".
void warn_bad_version(const susp_entry_view& e);

// Walks the entries of an area, then of each "CE" continuation (one sector
// read at its extent, from its offset for its length), calling `visit`
// until it returns false. Returns false when an entry or a continuation
// does not fit where it lies.
bool walk_old_area(old_session& session, const uint8_t* area, size_t length,
                   const std::function<bool(const susp_entry_view&)>& visit);

// Gathers an old entry's whole area: the entries of its record, then those
// of each "CE" continuation read from the old medium, each continuation
// right after the "CE" that leads to it (the form the directory writer
// places continuation areas by). The new session thus carries every piece
// itself, and no "CE" of its tree reaches back into an earlier session. An
// area without "CE" is left as it is; when a continuation cannot be read
// (it does not fit its sector, or the chain loops) only the record's own
// entries are kept, with a warning. Walks of a gathered area read nothing from
// the medium.
void gather_old_area(old_session& session, tree_entry& entry);

// Drops every entry with `signature` from a gathered area.
void drop_old_entries(tree_entry& entry, const char* signature);

struct area_span {
    const uint8_t* data = nullptr;
    size_t length = 0;
};

// Steps over a leading XA header (noting it once per run). An area whose
// first entry has a zero length byte cannot be walked: fatal, after the
// messages that point to -no-rr. `entry` and `record` (the raw record) are
// named in those messages when given.
area_span skip_xa_header(old_session& session, const uint8_t* area, size_t length,
                         const tree_entry* entry = nullptr, const uint8_t* record = nullptr);

// Two lines: the label and " %02X" per byte, then the label, a blank and the
// bytes as text ("." for unprintable ones).
void dump_bytes(const char* label, const uint8_t* data, size_t length);

}  // namespace dp
