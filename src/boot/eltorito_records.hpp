// The El Torito records of this program: the boot record volume descriptor,
// the boot catalog's validation and boot entries, the boot information
// table patched into boot images, and the checks of a hard-disk image's
// master boot record. All numbers are little-endian (El Torito 1.0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/field_layout.hpp"
#include "support/sectors.hpp"

namespace dp {

constexpr size_t CATALOG_ENTRY_SIZE = 32;
constexpr size_t BOOT_INFO_TABLE_SIZE = 56;
constexpr size_t BOOT_INFO_TABLE_OFFSET = 8;     // where the table goes in the boot image
constexpr size_t BOOT_INFO_CHECKSUM_START = 64;  // the checksum leaves out bytes below this
constexpr size_t MBR_SIZE = 512;

// Offsets of the boot record volume descriptor (El Torito 2.0).
namespace boot_record {
constexpr size_t type = 0;             // 8 bits, 0
constexpr size_t standard_id = 1;      // "CD001"
constexpr size_t version = 6;          // 8 bits, 1
constexpr size_t system_id = 7;        // "EL TORITO SPECIFICATION", NUL-padded, 32
constexpr size_t boot_id = 39;         // 32 zero bytes
constexpr size_t catalog_sector = 71;  // little-endian 32
constexpr size_t system_id_length = 32;
static_assert(misplaced_field({{type, 1},
                               {standard_id, 5},
                               {version, 1},
                               {system_id, system_id_length},
                               {boot_id, 32},
                               {catalog_sector, 4},
                               unused(1973)},
                              SECTOR_SIZE) == FIELDS_IN_PLACE);
}  // namespace boot_record

// Offsets of the validation entry, the first 32 bytes of the catalog.
namespace validation_entry {
constexpr size_t header_id = 0;  // 8 bits, 1
constexpr size_t platform = 1;   // 8 bits, platform of the initial entry
constexpr size_t id_string = 4;  // 24 bytes, at most 23 used
constexpr size_t checksum = 28;  // little-endian 16
constexpr size_t key_55 = 30;    // 0x55
constexpr size_t key_aa = 31;    // 0xAA
constexpr size_t id_string_used = 23;
static_assert(misplaced_field({{header_id, 1},
                               {platform, 1},
                               unused(2),
                               {id_string, 24},
                               {checksum, 2},
                               {key_55, 1},
                               {key_aa, 1}},
                              CATALOG_ENTRY_SIZE) == FIELDS_IN_PLACE);
}  // namespace validation_entry

// Offsets of a boot entry of the catalog (the initial/default entry form).
namespace catalog_entry {
constexpr size_t indicator = 0;     // 0x88 bootable, 0 not bootable
constexpr size_t media_type = 1;    // 0 none, 1..3 floppies, 4 hard disk
constexpr size_t load_segment = 2;  // little-endian 16
constexpr size_t system_type = 4;   // partition type of a hard-disk image
constexpr size_t sector_count = 6;  // little-endian 16, 512-byte sectors
constexpr size_t load_rba = 8;      // little-endian 32
static_assert(misplaced_field({{indicator, 1},
                               {media_type, 1},
                               {load_segment, 2},
                               {system_type, 1},
                               unused(1),
                               {sector_count, 2},
                               {load_rba, 4},
                               unused(20)},
                              CATALOG_ENTRY_SIZE) == FIELDS_IN_PLACE);
}  // namespace catalog_entry

// Offsets of a section header, which announces the entries after the
// initial one (El Torito 2.4).
namespace section_header {
constexpr size_t indicator = 0;    // 0x90 more headers follow, 0x91 final
constexpr size_t platform = 1;     // platform id of the section's entries
constexpr size_t entry_count = 2;  // little-endian 16, entries in the section
constexpr size_t id_string = 4;    // 28 bytes, all 0
static_assert(misplaced_field({{indicator, 1}, {platform, 1}, {entry_count, 2}, {id_string, 28}},
                              CATALOG_ENTRY_SIZE) == FIELDS_IN_PLACE);
}  // namespace section_header

constexpr uint8_t SECTION_HEADER_MORE = 0x90;
constexpr uint8_t SECTION_HEADER_FINAL = 0x91;

// Platform ids of the validation entry and the section headers.
constexpr uint8_t PLATFORM_X86 = 0;
constexpr uint8_t PLATFORM_PPC = 1;
constexpr uint8_t PLATFORM_MAC = 2;
constexpr uint8_t PLATFORM_EFI = 0xEF;

// The platforms known by name; the shell completion offers the same names.
struct named_platform {
    const char* name;
    uint8_t id;
};
inline constexpr named_platform NAMED_PLATFORMS[] = {
    {"x86", PLATFORM_X86}, {"ppc", PLATFORM_PPC}, {"mac", PLATFORM_MAC}, {"efi", PLATFORM_EFI}};

// The platform id named by `text`: one of NAMED_PLATFORMS in any case, or
// a number 0..255 (decimal, or hexadecimal with 0x). False for anything else.
bool parse_platform_id(const char* text, uint8_t& id);

// The name of a platform id for messages: its NAMED_PLATFORMS name, else
// the number in hexadecimal ("0x22").
std::string platform_name(uint8_t id);

// Offsets within the boot information table.
namespace boot_info {
constexpr size_t pvd_sector = 0;    // little-endian 32
constexpr size_t image_lba = 4;     // little-endian 32
constexpr size_t image_length = 8;  // little-endian 32
constexpr size_t checksum = 12;     // little-endian 32
static_assert(
    misplaced_field({{pvd_sector, 4}, {image_lba, 4}, {image_length, 4}, {checksum, 4}, unused(40)},
                    BOOT_INFO_TABLE_SIZE) == FIELDS_IN_PLACE);
}  // namespace boot_info

constexpr uint8_t BOOT_INDICATOR_BOOTABLE = 0x88;
constexpr uint8_t MEDIA_NO_EMULATION = 0;
constexpr uint8_t MEDIA_HARD_DISK = 4;

// Fills a 2048-byte sector with the boot record descriptor.
void build_boot_record(uint8_t* sector, uint32_t catalog_sector);

// Fills the 32-byte validation entry for an initial entry of `platform`;
// the ID string is the publisher text cut to 23 bytes, and the checksum
// makes the sixteen words sum to 0.
void build_validation_entry(uint8_t* entry, const std::string& publisher,
                            uint8_t platform = PLATFORM_X86);

// Sum modulo 65536 of the sixteen little-endian words of a 32-byte entry.
unsigned validation_word_sum(const uint8_t* entry);

// The values of one boot entry of the catalog.
struct catalog_entry_values {
    bool bootable = true;
    uint8_t media_type = 0;
    unsigned load_segment = 0;
    uint8_t system_type = 0;
    unsigned sector_count = 0;
    uint32_t load_rba = 0;
};

// Fills a 32-byte boot entry.
void build_catalog_entry(uint8_t* entry, const catalog_entry_values& values);

// Fills a 32-byte section header for `entries` entries of `platform`;
// `final` marks the last section of the catalog.
void build_section_header(uint8_t* header, uint8_t platform, unsigned entries, bool final);

// One 32-byte slot of the catalog after the validation entry: a section
// header, or the boot entry with index `entry`.
struct catalog_slot {
    bool is_header = false;
    uint8_t platform = PLATFORM_X86;
    unsigned entries = 0;  // header: entries in its section
    bool final = false;    // header: the last section
    size_t entry = 0;      // boot entry: its index in command-line order
};

// The slots for boot entries of these platforms, in order: the initial
// entry, then for every run of consecutive entries of one platform among
// the others a section header and the run's entries. Without platform ids
// every later entry is 80x86, in one final section.
std::vector<catalog_slot> catalog_slots(const std::vector<uint8_t>& platforms);

// Adds the 32-bit little-endian words of `bytes` (a multiple of 4 long) to
// `sum`, modulo 2^32.
uint32_t add_le32_words(uint32_t sum, const uint8_t* bytes, size_t length);

// Fills the 56-byte boot information table.
void build_boot_info_table(uint8_t* table, uint32_t pvd_sector, uint32_t image_lba,
                           uint32_t image_length, uint32_t checksum);

// Emulation chosen for a floppy image by its count of 512-byte sectors;
// false when the count is not one of the floppy sizes.
struct floppy_kind {
    unsigned sectors;
    uint8_t media_type;
    const char* message;
};
const floppy_kind* floppy_for_sectors(unsigned sectors);

// Checks the master boot record of a hard-disk image (`path` names it in
// the messages), writes the warnings, and returns the type byte of its one
// used partition. Fatal when it has none or more than one.
uint8_t check_boot_mbr(const uint8_t* mbr, const std::string& path, bool not_bootable,
                       unsigned sectors);

}  // namespace dp
