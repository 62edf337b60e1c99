/*
 * Lays path-table records one after another into zeroed buffers of a fixed size, in one byte order
 * or both. A writer is built with its sector count, takes add() once per directory in table order,
 * and gives up its buffers in finish(). One end position serves both tables, so their records sit
 * at the same offsets.
 */
#include "iso9660/path_table_writer.hpp"

#include <cstring>
#include <utility>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

size_t put_path_table_record(uint8_t* table, size_t size, size_t pos, table_order order,
                             uint32_t extent, uint32_t parent, const uint8_t* identifier,
                             size_t identifier_length) {
    size_t length = path_table_record_length(identifier_length);
    // Testing pos first keeps size - pos from wrapping. The length is returned even when nothing
    // is written, so a caller can still count it.
    if (pos > size || length > size - pos) return length;
    uint8_t* p = table + pos;
    set_u8(p + iso_pt::name_length, static_cast<unsigned>(identifier_length));
    set_u8(p + iso_pt::ext_attr_length, 0);
    if (order == table_order::big_endian) {
        set_be32(p + iso_pt::extent, extent);
        set_be16(p + iso_pt::parent, parent);
    } else {
        set_le32(p + iso_pt::extent, extent);
        set_le16(p + iso_pt::parent, parent);
    }
    // An empty identifier may come with a null pointer, which memcpy must not get. The pad byte is
    // not written: a 5-byte name makes a 14-byte record whose last byte relies on the zeroed
    // table.
    if (identifier_length) memcpy(p + iso_pt::name, identifier, identifier_length);
    return length;
}

path_table_writer::path_table_writer(uint32_t sectors) {
    tables_.little_endian.assign(static_cast<size_t>(sectors) * SECTOR_SIZE, 0);
    tables_.big_endian.assign(tables_.little_endian.size(), 0);
}

path_table_writer::path_table_writer(uint32_t sectors, table_order only)
    : little_(only == table_order::little_endian), big_(only == table_order::big_endian) {
    (little_ ? tables_.little_endian : tables_.big_endian)
        .assign(static_cast<size_t>(sectors) * SECTOR_SIZE, 0);
}

void path_table_writer::add(uint32_t extent, int32_t parent, const uint8_t* identifier,
                            size_t identifier_length) {
    // 65535 still passes; 65536 would be cut to 0 in the 16-bit field.
    if (parent > static_cast<int32_t>(MAX_PATH_TABLE_PARENT))
        fatal("Unable to generate sane path tables - too many directories (%d)\n", parent);
    auto number = static_cast<uint32_t>(parent);
    if (little_)
        put_path_table_record(tables_.little_endian.data(), tables_.little_endian.size(), end_,
                              table_order::little_endian, extent, number, identifier,
                              identifier_length);
    if (big_)
        put_path_table_record(tables_.big_endian.data(), tables_.big_endian.size(), end_,
                              table_order::big_endian, extent, number, identifier,
                              identifier_length);
    // Advances even past the reserved sectors, so finish() reports the size the records needed.
    end_ += path_table_record_length(identifier_length);
}

path_tables path_table_writer::finish() {
    tables_.bytes = static_cast<uint32_t>(end_);
    end_ = 0;
    // The buffers leave with the result, so a later add() would count records but store none.
    return std::move(tables_);
}

}  // namespace dp
