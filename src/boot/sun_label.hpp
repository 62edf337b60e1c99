// Sun disk labels: the SPARC label (big-endian) and the Solaris x86 label
// (little-endian) with the PC partition table in front of it. The image is
// one partition of the label; boot file systems copied from image files are
// further partitions, appended after the image on cylinder boundaries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/field_layout.hpp"
#include "support/pc_partition_table.hpp"
#include "support/sectors.hpp"

namespace dp {

// Geometry the labels declare: one cylinder is 640 blocks of 512 bytes
// (160 sectors of 2048 bytes), one head, 2048 cylinders.
constexpr uint32_t SUN_BLOCK_SIZE = 512;
constexpr uint32_t SUN_CYLINDER_BLOCKS = 640;
constexpr uint32_t SUN_SECTOR_BLOCKS = SECTOR_SIZE / SUN_BLOCK_SIZE;  // blocks per image sector
constexpr uint32_t SUN_CYLINDER_SECTORS = SUN_CYLINDER_BLOCKS / SUN_SECTOR_BLOCKS;
constexpr uint32_t SUN_CYLINDERS = 2048;
constexpr size_t SUN_PARTITIONS = 8;
constexpr size_t SUN_LABEL_SIZE = 512;
constexpr size_t SUN_LABEL_TEXT = 128;  // ASCII label, NUL-terminated

// A boot image name that repeats the partition before it up to partition 7.
inline const char* const SUN_REPEAT_NAME = "...";

enum class sun_label_kind { sparc, x86 };

// Partition tags and flags of the labels.
constexpr unsigned SUN_TAG_WHOLE_DISK = 0;
constexpr unsigned SUN_TAG_BOOT = 2;
constexpr unsigned SUN_TAG_ROOT = 4;
constexpr unsigned SUN_FLAG_READ_ONLY = 0x10;

struct sun_partition {
    unsigned tag = 0;
    unsigned flags = 0;
    // SPARC: starting cylinder; x86: first block counted from the start of
    // the PC partition (block 1 of the medium).
    uint32_t start = 0;
    uint32_t blocks = 0;  // number of 512-byte blocks
};

struct sun_label_state {
    sun_label_kind kind = sun_label_kind::sparc;
    // Boot image file of each partition; empty when none.
    std::array<std::string, SUN_PARTITIONS> sun_boot_files;
    std::array<sun_partition, SUN_PARTITIONS> partitions;
    // ASCII label; the default text replaces an empty one when encoded.
    std::string label_text;
    // Length of the PC partition in blocks (x86 only).
    uint32_t mbr_blocks = 0;
};

// Offsets of the SPARC label (big-endian).
namespace sparc_label_field {
constexpr size_t ascii_label = 0;            // 128 bytes of text
constexpr size_t version = 128;              // 32: table version 1
constexpr size_t volume_name = 132;          // 8 bytes, zero
constexpr size_t partition_count = 140;      // 16: 8
constexpr size_t partition_info = 142;       // 8 x (tag 16, flags 16)
constexpr size_t sanity = 188;               // 32: 0x600DDEEE
constexpr size_t rpm = 420;                  // 16: 350
constexpr size_t physical_cylinders = 422;   // 16: 2048
constexpr size_t interleave = 430;           // 16: 1
constexpr size_t data_cylinders = 432;       // 16: 2048
constexpr size_t alternate_cylinders = 434;  // 16: 0
constexpr size_t heads = 436;                // 16: 1
constexpr size_t blocks_per_track = 438;     // 16: 640
constexpr size_t partition_map = 444;        // 8 x (start cylinder 32, blocks 32)
constexpr size_t magic = 508;                // 16: 0xDABE
constexpr size_t checksum = 510;             // 16: XOR of the words before it
constexpr size_t info_entry = 4;
constexpr size_t map_entry = 8;
static_assert(misplaced_field({{ascii_label, SUN_LABEL_TEXT},
                               {version, 4},
                               {volume_name, 8},
                               {partition_count, 2},
                               {partition_info, SUN_PARTITIONS* info_entry},
                               unused(14),
                               {sanity, 4},
                               unused(228),
                               {rpm, 2},
                               {physical_cylinders, 2},
                               unused(6),
                               {interleave, 2},
                               {data_cylinders, 2},
                               {alternate_cylinders, 2},
                               {heads, 2},
                               {blocks_per_track, 2},
                               unused(4),
                               {partition_map, SUN_PARTITIONS* map_entry},
                               {magic, 2},
                               {checksum, 2}},
                              SUN_LABEL_SIZE) == FIELDS_IN_PLACE);
}  // namespace sparc_label_field

// Offsets of the x86 label (little-endian).
namespace x86_label_field {
constexpr size_t sanity = 12;                // 32: 0x600DDEEE
constexpr size_t version = 16;               // 32: 1
constexpr size_t sector_size = 28;           // 16: 512
constexpr size_t partition_count = 30;       // 16: 16
constexpr size_t partitions = 72;            // 16 x (tag 16, flags 16, first 32, blocks 32)
constexpr size_t ascii_label = 328;          // 128 bytes of text
constexpr size_t physical_cylinders = 456;   // 32: 2048
constexpr size_t data_cylinders = 460;       // 32: 2048
constexpr size_t alternate_cylinders = 464;  // 16: 0
constexpr size_t heads = 468;                // 32: 1
constexpr size_t blocks_per_track = 472;     // 32: 640
constexpr size_t interleave = 476;           // 16: 1
constexpr size_t skew = 478;                 // 16: 0
constexpr size_t rpm = 482;                  // 16: 350
constexpr size_t magic = 508;                // 16: 0xDABE
constexpr size_t checksum = 510;             // 16: XOR of the words before it
constexpr size_t partition_entry = 12;
constexpr size_t partition_slots = 16;
static_assert(misplaced_field({unused(12),
                               {sanity, 4},
                               {version, 4},
                               unused(8),
                               {sector_size, 2},
                               {partition_count, 2},
                               unused(40),
                               {partitions, partition_slots* partition_entry},
                               unused(64),
                               {ascii_label, SUN_LABEL_TEXT},
                               {physical_cylinders, 4},
                               {data_cylinders, 4},
                               {alternate_cylinders, 2},
                               unused(2),
                               {heads, 4},
                               {blocks_per_track, 4},
                               {interleave, 2},
                               {skew, 2},
                               unused(2),
                               {rpm, 2},
                               unused(24),
                               {magic, 2},
                               {checksum, 2}},
                              SUN_LABEL_SIZE) == FIELDS_IN_PLACE);
}  // namespace x86_label_field

// Where the labels go in the first 2048-byte sector of the image.
constexpr size_t SPARC_LABEL_OFFSET = 0;
constexpr size_t X86_LABEL_OFFSET = 1024;  // block 1 of the PC partition

constexpr const char* SPARC_DEFAULT_LABEL = "CD-ROM Disc with Sun sparc boot created by discpress";
constexpr const char* X86_DEFAULT_LABEL = "CD-ROM Disc with Sun x86 boot created by discpress";

// Builds the label model from a comma-separated list of boot image files
// (SPARC: partitions 1 to 7; x86: partitions 0 to 7, none for 1 and 2).
// Every named file must be readable; its partition takes its size rounded
// up to whole cylinders.
sun_label_state setup_sparc_partitions(const std::string& list);
sun_label_state setup_x86_partitions(const std::string& list);

// Places the partitions after the image, which is first padded to a whole
// cylinder from `next_free_sector`; returns the 2048-byte sectors the
// padding and the boot partitions add.
uint32_t place_boot_partitions(sun_label_state& state, uint32_t next_free_sector);

// The 512-byte label images, with the default text for an empty label and
// the checksum filled in.
std::array<uint8_t, SUN_LABEL_SIZE> encode_sparc_label(const sun_label_state& state);
std::array<uint8_t, SUN_LABEL_SIZE> encode_x86_label(const sun_label_state& state);
// The PC partition table (bytes 446..511 of the first sector) for the x86
// label: one active Solaris partition from block 1.
std::array<uint8_t, pc_table::size> encode_mbr_table(const sun_label_state& state);

// The XOR of the first 255 16-bit words of a label, read in its byte order.
unsigned sun_label_checksum(const uint8_t* label, bool big_endian);

// Lays the label (and for x86 the PC partition table) over a 2048-byte
// sector that may already hold the generic boot file's first sector.
void overlay_sun_label(const sun_label_state& state, uint8_t* sector);

}  // namespace dp
