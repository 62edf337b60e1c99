// The partition tables of a hybrid image's first 16 blocks: the Apple
// driver descriptor and partition map (-part, -boot-hfs-file) and the
// PC-style table of PReP boot partitions (-prep-boot).
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/field_layout.hpp"

namespace dp {

// Apple driver descriptor, the first block of a map (big-endian fields).
namespace ddm {
constexpr size_t signature = 0;      // "ER"
constexpr size_t block_size = 2;     // 16 bits
constexpr size_t block_count = 4;    // 32 bits
constexpr size_t device_type = 8;    // 16 bits
constexpr size_t device_id = 10;     // 16 bits
constexpr size_t driver_start = 18;  // 32 bits: the first driver's start block
constexpr size_t size = 512;
static_assert(misplaced_field({{signature, 2},
                               {block_size, 2},
                               {block_count, 4},
                               {device_type, 2},
                               {device_id, 2},
                               unused(6),
                               {driver_start, 4},
                               unused(490)},
                              size) == FIELDS_IN_PLACE);
}  // namespace ddm

// Apple partition map entry, one per block of the map's block size from
// block 1 on; only its first 512 bytes carry fields.
namespace pm {
constexpr size_t signature = 0;    // "PM"
constexpr size_t map_entries = 4;  // 32 bits
constexpr size_t start = 8;        // 32 bits, physical start block
constexpr size_t count = 12;       // 32 bits
constexpr size_t name = 16;        // 32 bytes
constexpr size_t type = 48;        // 32 bytes
constexpr size_t data_count = 84;  // 32 bits
constexpr size_t status = 88;      // 32 bits
constexpr size_t text_size = 32;
constexpr size_t entry_size = 512;
constexpr uint32_t STATUS = 0x33;
static_assert(misplaced_field({{signature, 2},
                               unused(2),
                               {map_entries, 4},
                               {start, 4},
                               {count, 4},
                               {name, text_size},
                               {type, text_size},
                               unused(4),
                               {data_count, 4},
                               {status, 4},
                               unused(420)},
                              entry_size) == FIELDS_IN_PLACE);
}  // namespace pm

struct hybrid_state;
struct build_context;

// Writes the Apple map for an image ending before `image_end` (and takes
// in the HFS boot file, placed at image_end, which it moves on); 0, or -1
// with the message in state.error_text.
int write_partition_map(hybrid_state& state, build_context& ctx, uint32_t& image_end);

// Writes the PReP entries and the 0x55 0xAA signature into block 0.
void write_prep_table(hybrid_state& state, build_context& ctx);

}  // namespace dp
