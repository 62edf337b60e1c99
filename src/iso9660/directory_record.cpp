/*
 * Builds the bytes of directory records in two stages. The init functions fill a record image in a
 * zeroed buffer and leave extent and data length to set_record_extent; put_entry_record later
 * copies an entry's image, with its system use bytes, into a directory sector. For a file of
 * several extents, set_extent_piece then patches that copy and leaves the entry's own image as it
 * was.
 */
#include "iso9660/directory_record.hpp"

#include <algorithm>
#include <cstring>

#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

size_t record_length(const tree_entry& entry) {
    return entry.iso_record[iso_dr::length];
}

size_t record_identifier_length(const tree_entry& entry) {
    return entry.iso_record[iso_dr::name_length];
}

bool is_dot_record(const tree_entry& entry) {
    return record_identifier_length(entry) == 1 && entry.iso_name_byte(0) == DOT_IDENTIFIER;
}

bool is_dotdot_record(const tree_entry& entry) {
    return record_identifier_length(entry) == 1 && entry.iso_name_byte(0) == DOTDOT_IDENTIFIER;
}

void set_record_extent(uint8_t* record, uint32_t extent, uint32_t data_length) {
    set_both32(record + iso_dr::extent, extent);
    set_both32(record + iso_dr::size, data_length);
}

// Adds to the extent already in the record, so it must run once on a fresh copy. A file of
// 5368709120 bytes takes two records: index 0 holds 4294965248 bytes and the multi-extent flag,
// index 1 starts 2097151 sectors later and holds the remaining 1073743872 bytes without the flag.
void set_extent_piece(uint8_t* record, int64_t byte_size, size_t index) {
    size_t count = extent_record_count(byte_size);
    uint64_t before = uint64_t{index} * MAX_EXTENT_BYTES;
    uint64_t bytes = static_cast<uint64_t>(std::max<int64_t>(byte_size, 0));
    // An index past the data gives length 0; the plain unsigned subtraction would wrap.
    uint64_t length = bytes > before ? std::min(bytes - before, MAX_EXTENT_BYTES) : 0;
    uint32_t first = get_both32(record + iso_dr::extent);
    set_record_extent(record, first + static_cast<uint32_t>(sectors_for(before)),
                      static_cast<uint32_t>(length));
    uint8_t flags = record[iso_dr::flags] & ~ISO_FLAG_MULTI_EXTENT;
    if (index + 1 < count) flags |= ISO_FLAG_MULTI_EXTENT;
    set_u8(record + iso_dr::flags, flags);
}

namespace {

// Leaves extent and data length untouched, hence the zeroed buffer. The record length must fit its
// one-byte field: a 12-byte identifier without system use gives 33 + 12 = 45, padded to 46.
void init_fixed_part(uint8_t* record, size_t identifier_length, uint8_t flags, time_t mtime,
                     unsigned volume_seqno, size_t system_use_length) {
    set_u8(record + iso_dr::length,
           static_cast<unsigned>(directory_record_length(identifier_length, system_use_length)));
    set_u8(record + iso_dr::ext_attr_length, 0);
    iso_date7(record + iso_dr::date, mtime);
    set_u8(record + iso_dr::flags, flags);
    set_u8(record + iso_dr::file_unit_size, 0);
    set_u8(record + iso_dr::interleave, 0);
    set_both16(record + iso_dr::volume_seqno, volume_seqno);
    set_u8(record + iso_dr::name_length, static_cast<unsigned>(identifier_length));
}

}  // namespace

void init_record(uint8_t* record, const std::string& identifier, uint8_t flags, time_t mtime,
                 unsigned volume_seqno, size_t system_use_length) {
    // Keeps at most 207 bytes, one less than the name area, which also counts a NUL.
    size_t n = std::min(identifier.size(), iso_dr::name_area - 1);
    init_fixed_part(record, n, flags, mtime, volume_seqno, system_use_length);
    memcpy(record + iso_dr::name, identifier.data(), n);
}

void init_dot_record(uint8_t* record, bool dotdot, time_t mtime, unsigned volume_seqno,
                     size_t system_use_length) {
    init_fixed_part(record, 1, ISO_FLAG_DIRECTORY, mtime, volume_seqno, system_use_length);
    record[iso_dr::name] = dotdot ? DOTDOT_IDENTIFIER : DOT_IDENTIFIER;
}

void build_root_record(uint8_t* out, uint32_t extent, uint32_t iso_size, time_t mtime,
                       unsigned volume_seqno) {
    memset(out, 0, ROOT_RECORD_LENGTH);
    init_dot_record(out, false, mtime, volume_seqno, 0);
    // The data length covers whole sectors, so an iso_size of 2100 is recorded as 4096.
    set_record_extent(out, extent, static_cast<uint32_t>(round_up_to_sector(iso_size)));
}

size_t put_entry_record(const tree_entry& entry, uint8_t* out, size_t room) {
    size_t n = record_identifier_length(entry);
    size_t inline_bytes =
        entry.rr_inline_length > 0 ? static_cast<size_t>(entry.rr_inline_length) : 0;
    size_t length = directory_record_length(n, inline_bytes);
    // With no room left directory_sectors passes a null pointer, so this return must come before
    // the first write.
    if (length > room) return length;

    // Clearing the full length also sets both pad bytes to zero.
    memset(out, 0, length);
    memcpy(out, entry.iso_record, iso_dr::fixed_length);
    entry.put_iso_name(out + iso_dr::name, std::min(n, iso_dr::name_area));
    // The area may hold fewer bytes than announced only through a fault
    // upstream; what is missing stays zero rather than being read past.
    size_t available = std::min(inline_bytes, entry.rr_area.size());
    if (available) memcpy(out + system_use_offset(n), entry.rr_area.data(), available);
    return length;
}

}  // namespace dp
