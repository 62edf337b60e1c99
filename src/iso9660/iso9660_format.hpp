// The on-disk layout of ISO9660 (ECMA-119) records: the field offsets of
// directory and path-table records, their lengths, and what one extent can
// hold. Header-only, below the tree, so that every module that builds or
// reads a record takes its fields from this one place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/field_layout.hpp"

namespace dp {

// ISO 9660 file flags of a directory record.
constexpr uint8_t ISO_FLAG_EXISTENCE = 0x01;  // hidden
constexpr uint8_t ISO_FLAG_DIRECTORY = 0x02;
constexpr uint8_t ISO_FLAG_ASSOCIATED = 0x04;
constexpr uint8_t ISO_FLAG_MULTI_EXTENT = 0x80;  // another record of the file follows

// Offsets of the fields of an ISO9660 directory record (ECMA-119 9.1).
namespace iso_dr {
constexpr size_t length = 0;           // 8 bits
constexpr size_t ext_attr_length = 1;  // 8 bits
constexpr size_t extent = 2;           // both-endian 32
constexpr size_t size = 10;            // both-endian 32
constexpr size_t date = 18;            // 7 bytes
constexpr size_t flags = 25;           // 8 bits
constexpr size_t file_unit_size = 26;  // 8 bits
constexpr size_t interleave = 27;      // 8 bits
constexpr size_t volume_seqno = 28;    // both-endian 16
constexpr size_t name_length = 32;     // 8 bits
constexpr size_t name = 33;            // name bytes
constexpr size_t fixed_length = 33;
constexpr size_t name_area = 208;  // longest name plus its NUL
}  // namespace iso_dr

// A directory record's length is one byte.
constexpr int MAX_RECORD_LENGTH = 255;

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

// A path table record's length: 8 + n, plus 1 when odd.
constexpr size_t path_table_record_length(size_t identifier_length) {
    return iso_pt::fixed_length + identifier_length + (identifier_length & 1);
}

}  // namespace dp
