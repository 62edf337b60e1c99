// The lengths of the records an ISO9660 or Joliet hierarchy is written as:
// directory records and path-table records. Directory finishing sizes the
// directories and path tables by these, and the writers lay the records out
// by the same functions, so a size and its bytes cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/field_layout.hpp"
#include "tree/tree.hpp"

namespace dp {

static_assert(misplaced_field({{iso_dr::length, 1},
                               {iso_dr::ext_attr_length, 1},
                               {iso_dr::extent, 8},
                               {iso_dr::size, 8},
                               {iso_dr::date, 7},
                               {iso_dr::flags, 1},
                               {iso_dr::file_unit_size, 1},
                               {iso_dr::interleave, 1},
                               {iso_dr::volume_seqno, 4},
                               {iso_dr::name_length, 1},
                               {iso_dr::name, 0}},
                              iso_dr::fixed_length) == FIELDS_IN_PLACE);

// Offsets of the fields of a path table record (ECMA-119 9.4).
namespace iso_pt {
constexpr size_t name_length = 0;      // 8 bits
constexpr size_t ext_attr_length = 1;  // 8 bits
constexpr size_t extent = 2;           // 32 bits, the table's byte order
constexpr size_t parent = 6;           // 16 bits, the table's byte order
constexpr size_t name = 8;             // identifier bytes
constexpr size_t fixed_length = 8;
}  // namespace iso_pt

static_assert(misplaced_field({{iso_pt::name_length, 1},
                               {iso_pt::ext_attr_length, 1},
                               {iso_pt::extent, 4},
                               {iso_pt::parent, 2},
                               {iso_pt::name, 0}},
                              iso_pt::fixed_length) == FIELDS_IN_PLACE);

// Where the system use area starts in a directory record: after the fixed
// part and the identifier, padded to even.
constexpr size_t system_use_offset(size_t identifier_length) {
    size_t n = iso_dr::fixed_length + identifier_length;
    return n + (n & 1);
}

// A directory record's length: 33 + n, plus 1 when odd, plus the inline
// system use bytes, plus 1 when odd.
constexpr size_t directory_record_length(size_t identifier_length, size_t system_use_length) {
    size_t n = system_use_offset(identifier_length) + system_use_length;
    return n + (n & 1);
}

// The most bytes one extent of a file holds: the data length of a record is
// 32 bits, and every extent but a file's last is a whole number of sectors,
// so 4 GiB less one sector.
constexpr uint64_t MAX_EXTENT_BYTES = 0xFFFFF800;

// The directory records a file of `byte_size` bytes is written as at ISO9660
// levels 3 and 4: one per extent of at most MAX_EXTENT_BYTES, the extents
// back to back, every record but the last with the multi-extent flag
// (ECMA-119 9.1.6). Files of one extent, empty ones and directories take one
// record.
constexpr size_t extent_record_count(int64_t byte_size) {
    if (byte_size <= static_cast<int64_t>(MAX_EXTENT_BYTES)) return 1;
    uint64_t bytes = static_cast<uint64_t>(byte_size);
    return static_cast<size_t>(bytes / MAX_EXTENT_BYTES + (bytes % MAX_EXTENT_BYTES != 0));
}
// The records of an entry at `iso_level`: levels 1 and 2 know one extent per
// file only, and the scan leaves out what does not fit one.
inline size_t extent_record_count(const tree_entry& entry, int iso_level) {
    return iso_level < 3 || entry.is_directory() ? 1 : extent_record_count(entry.byte_size);
}

// A path table record's length: 8 + n, plus 1 when odd.
constexpr size_t path_table_record_length(size_t identifier_length) {
    return iso_pt::fixed_length + identifier_length + (identifier_length & 1);
}

}  // namespace dp
