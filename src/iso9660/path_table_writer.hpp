// The records of the path tables (ECMA-119 9.4), shared by every hierarchy
// that has them: ISO9660, Joliet and the one-directory stream image. Each
// supplies its directories in path-table order with their extents, parent
// numbers and identifiers; the record bytes, lengths and both byte orders
// are built here alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "iso9660/iso9660_format.hpp"
#include "iso9660/iso_reader.hpp"
#include "support/sectors.hpp"

namespace dp {

// A parent number is a 16-bit field.
constexpr uint32_t MAX_PATH_TABLE_PARENT = 65535;

// Writes one record at `pos` of a table of `size` bytes in `order`: the
// identifier length, extent, parent number and identifier, padded to even.
// Returns the record's length; nothing is written when it would pass the
// end of the table.
size_t put_path_table_record(uint8_t* table, size_t size, size_t pos, table_order order,
                             uint32_t extent, uint32_t parent, const uint8_t* identifier,
                             size_t identifier_length);

// Sector count of a path table of `bytes` bytes: whole sectors, then
// rounded up to even.
inline uint32_t path_table_sector_count(uint32_t bytes) {
    uint32_t sectors = static_cast<uint32_t>(sectors_for(bytes));
    return (sectors + 1) & ~1u;
}

struct path_tables {
    std::vector<uint8_t> little_endian;
    std::vector<uint8_t> big_endian;
    uint32_t bytes = 0;  // bytes of records produced
};

// Both tables of one hierarchy, filled record by record.
class path_table_writer {
   public:
    // Two zeroed tables of `sectors` sectors each.
    explicit path_table_writer(uint32_t sectors);
    // Only the table in `only` (the other stays empty), for a hierarchy
    // that holds one of its tables at a time.
    path_table_writer(uint32_t sectors, table_order only);

    // Appends a directory's record to the tables. A parent number past
    // MAX_PATH_TABLE_PARENT stops the program. A record past the sectors
    // reserved is counted but not written; the caller's size check reports
    // the mismatch.
    void add(uint32_t extent, int32_t parent, const uint8_t* identifier, size_t identifier_length);

    // The tables built, with the length of the records added.
    path_tables finish();

   private:
    path_tables tables_;
    size_t end_ = 0;
    bool little_ = true;
    bool big_ = true;
};

}  // namespace dp
