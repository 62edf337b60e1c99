// The PC partition table of a master boot record: four 16-byte entries at
// byte 446 of the first 512-byte block, then the signature 0x55 0xAA.
// Numbers are little-endian; block addresses count 512-byte blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/field_layout.hpp"

namespace dp {

// Offsets of the table, relative to its first byte.
namespace pc_table {
constexpr size_t block_offset = 446;  // of the table in the block
constexpr size_t entry_size = 16;
constexpr size_t entries = 4;
constexpr size_t signature = 64;  // 0x55, 0xAA
constexpr size_t size = 66;       // the entries and the signature
static_assert(misplaced_field({unused(entries * entry_size), {signature, 2}}, size) ==
              FIELDS_IN_PLACE);
static_assert(block_offset + size == 512);
}  // namespace pc_table

// Offsets within one partition entry.
namespace pc_partition {
constexpr size_t status = 0;  // 0x80 active
constexpr size_t start_head = 1;
constexpr size_t start_chs = 2;  // sector (6 bits) and cylinder bits 8..9, then cylinder
constexpr size_t type = 4;
constexpr size_t end_head = 5;
constexpr size_t end_chs = 6;
constexpr size_t first_block = 8;   // little-endian 32
constexpr size_t block_count = 12;  // little-endian 32
static_assert(misplaced_field({{status, 1},
                               {start_head, 1},
                               {start_chs, 2},
                               {type, 1},
                               {end_head, 1},
                               {end_chs, 2},
                               {first_block, 4},
                               {block_count, 4}},
                              pc_table::entry_size) == FIELDS_IN_PLACE);
}  // namespace pc_partition

constexpr uint8_t PC_PARTITION_ACTIVE = 0x80;

// Boot code for a table that comes without any: int 0x18 hands control back
// to the BIOS, which then tries the next boot device instead of running
// zeros; should it return, the processor halts.
constexpr uint8_t MBR_RETURN_TO_BIOS[] = {0xCD, 0x18, 0xF4, 0xEB, 0xFD};
constexpr uint8_t PC_TYPE_SOLARIS = 0x82;
constexpr uint8_t PC_TYPE_EFI_SYSTEM = 0xEF;
constexpr uint8_t PC_TYPE_PREP = 0x41;  // PowerPC Reference Platform boot

// One partition as this program writes it; the cylinder/head/sector fields
// stay zero, since the block addresses describe the partition.
struct pc_partition_values {
    uint8_t status = 0;
    uint8_t type = 0;
    uint32_t first_block = 0;
    uint32_t block_count = 0;
};

// Fills entry `index` (0..3) of the table that starts at `table`.
void encode_pc_partition(uint8_t* table, size_t index, const pc_partition_values& values);

// Writes 0x55 0xAA after the four entries of the table at `table`.
void set_pc_table_signature(uint8_t* table);
bool has_pc_table_signature(const uint8_t* table);

}  // namespace dp
