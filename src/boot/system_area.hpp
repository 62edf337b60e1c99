// The tables of a hybrid image's system area, which firmware reads when the
// image is handed to it as a disk (a USB stick written with dd): the master
// boot record in block 0 (boot code, the code's block address of the BIOS
// boot image, a disk signature, four partitions) and a GUID partition table
// (primary header in block 1, its 128-entry array from block 2, the backup
// array and header at the end of the image). Blocks are 512 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/field_layout.hpp"
#include "support/pc_partition_table.hpp"

namespace dp {

constexpr size_t MBR_BLOCK_SIZE = 512;

// Offsets in the master boot record.
namespace mbr {
constexpr size_t code = 0;
constexpr size_t code_size = 432;
constexpr size_t boot_block = 432;  // little-endian 64: block address the code loads
constexpr size_t disk_signature = 440;
constexpr size_t table = pc_table::block_offset;
static_assert(misplaced_field({{code, code_size},
                               {boot_block, 8},
                               {disk_signature, 4},
                               unused(2),
                               {table, pc_table::size}},
                              MBR_BLOCK_SIZE) == FIELDS_IN_PLACE);
}  // namespace mbr

constexpr uint8_t PC_TYPE_ISO9660 = 0x17;  // the type hybrid images give their volume
constexpr uint8_t PC_TYPE_GPT_PROTECTIVE = 0xEE;
constexpr uint8_t PC_TYPE_NONE = 0x00;

// What block 0 holds. Without code, the code area gets the few bytes that
// hand control back to the BIOS (int 0x18), so that it tries the next boot
// device; the boot block address is then left 0.
struct mbr_values {
    const uint8_t* code = nullptr;  // mbr::code_size bytes, or null
    uint64_t boot_block = 0;
    uint32_t disk_signature = 0;
    std::array<pc_partition_values, pc_table::entries> partitions{};
};

// Fills the 512 bytes at `block`, the 0x55 0xAA signature included.
void build_mbr(uint8_t* block, const mbr_values& values);

// A GUID in its on-disk byte order: the first three fields little-endian,
// the last two as written.
using guid = std::array<uint8_t, 16>;

// The GUID of text such as "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"; false
// when the text is not of that form.
bool parse_guid(std::string_view text, guid& out);
// A GUID made from 16 bytes of a hash: version 4 and the RFC 4122 variant,
// so that it reads as a well-formed random GUID.
guid guid_from_bytes(const uint8_t* bytes16);

extern const guid GPT_TYPE_EFI_SYSTEM;
extern const guid GPT_TYPE_BASIC_DATA;

// The GPT as this program writes it.
namespace gpt {
constexpr uint32_t entry_count = 128;
constexpr uint32_t entry_size = 128;
constexpr uint32_t array_blocks = entry_count * entry_size / MBR_BLOCK_SIZE;  // 32
constexpr uint64_t primary_header_block = 1;
constexpr uint64_t primary_array_block = 2;
constexpr uint64_t first_usable_block = primary_array_block + array_blocks;  // 34
// Blocks the backup array and header take at the end of the image.
constexpr uint64_t tail_blocks = array_blocks + 1;
constexpr size_t name_units = 36;  // UTF-16 code units of a partition name

// Header offsets.
namespace header {
constexpr size_t signature = 0;  // "EFI PART"
constexpr size_t revision = 8;   // 0x00010000
constexpr size_t header_size = 12;
constexpr size_t header_crc = 16;
constexpr size_t current_block = 24;
constexpr size_t backup_block = 32;
constexpr size_t first_usable = 40;
constexpr size_t last_usable = 48;
constexpr size_t disk_guid = 56;
constexpr size_t array_block = 72;
constexpr size_t entries = 80;
constexpr size_t entry_bytes = 84;
constexpr size_t array_crc = 88;
constexpr size_t size = 92;
static_assert(misplaced_field({{signature, 8},
                               {revision, 4},
                               {header_size, 4},
                               {header_crc, 4},
                               unused(4),
                               {current_block, 8},
                               {backup_block, 8},
                               {first_usable, 8},
                               {last_usable, 8},
                               {disk_guid, 16},
                               {array_block, 8},
                               {entries, 4},
                               {entry_bytes, 4},
                               {array_crc, 4}},
                              size) == FIELDS_IN_PLACE);
}  // namespace header

// Partition entry offsets.
namespace entry {
constexpr size_t type_guid = 0;
constexpr size_t unique_guid = 16;
constexpr size_t first_block = 32;
constexpr size_t last_block = 40;  // inclusive
constexpr size_t attributes = 48;
constexpr size_t name = 56;  // UTF-16LE
static_assert(misplaced_field({{type_guid, 16},
                               {unique_guid, 16},
                               {first_block, 8},
                               {last_block, 8},
                               {attributes, 8},
                               {name, name_units * 2}},
                              entry_size) == FIELDS_IN_PLACE);
}  // namespace entry
}  // namespace gpt

struct gpt_partition {
    guid type{};
    guid id{};
    uint64_t first_block = 0;
    uint64_t last_block = 0;
    std::string name;  // ASCII, at most gpt::name_units characters
};

constexpr size_t GPT_ARRAY_BYTES = gpt::entry_count * gpt::entry_size;

// Fills the GPT_ARRAY_BYTES bytes of the partition array.
void build_gpt_array(uint8_t* array, std::span<const gpt_partition> partitions);

// Fills one 512-byte header block for a disk of `total_blocks` blocks: the
// primary one (in block 1, its array from block 2) or the backup one (in
// the last block, its array in the 32 blocks before it). `array` is the
// array the header describes; both CRCs are computed here.
void build_gpt_header(uint8_t* block, bool primary, uint64_t total_blocks, const guid& disk,
                      const uint8_t* array);

// The last block partitions may use on a disk of `total_blocks` blocks.
inline uint64_t gpt_last_usable(uint64_t total_blocks) {
    return total_blocks - gpt::tail_blocks - 1;
}

// A 128-bit digest (not for security: it makes identifiers that differ with
// what the image holds and repeat when it is built again from the same
// sources).
std::array<uint8_t, 16> content_digest(std::string_view text);

}  // namespace dp
