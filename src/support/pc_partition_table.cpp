/*
 * Partition entries and the closing signature are stored straight into the caller's bytes, where
 * the signature can later be tested.
 */
#include "support/pc_partition_table.hpp"

#include "support/encoders.hpp"

namespace dp {

// The head, sector and cylinder bytes are not written, so the caller's buffer must already hold
// zeros there.
void encode_pc_partition(uint8_t* table, size_t index, const pc_partition_values& values) {
    // Index 2 starts at byte 32.
    uint8_t* entry = table + pc_table::entry_size * index;
    set_u8(entry + pc_partition::status, values.status);
    set_u8(entry + pc_partition::type, values.type);
    set_le32(entry + pc_partition::first_block, values.first_block);
    set_le32(entry + pc_partition::block_count, values.block_count);
}

void set_pc_table_signature(uint8_t* table) {
    set_u8(table + pc_table::signature, 0x55);
    set_u8(table + pc_table::signature + 1, 0xAA);
}

bool has_pc_table_signature(const uint8_t* table) {
    // Reads bytes 64 and 65 from the table's start, not the block's.
    return table[pc_table::signature] == 0x55 && table[pc_table::signature + 1] == 0xAA;
}

}  // namespace dp
