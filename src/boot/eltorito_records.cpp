#include "boot/eltorito_records.hpp"

#include <algorithm>
#include <cstring>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

constexpr size_t SECTOR_BYTES = 2048;
constexpr const char* BOOT_SYSTEM_ID = "EL TORITO SPECIFICATION";

// The partition table of a master boot record.
constexpr size_t MBR_PARTITIONS = 446;
constexpr size_t MBR_PARTITION_SIZE = 16;
constexpr size_t MBR_PARTITION_COUNT = 4;
constexpr size_t MBR_SIGNATURE = 510;  // little-endian 16, 0xAA55
constexpr unsigned MBR_SIGNATURE_VALUE = 0xAA55;

// Offsets within one partition entry.
namespace partition {
constexpr size_t status = 0;  // 0x80 active
constexpr size_t start_head = 1;
constexpr size_t start_chs = 2;  // sector (6 bits) and cylinder bits 8..9, then cylinder
constexpr size_t type = 4;
constexpr size_t end_head = 5;
constexpr size_t end_chs = 6;
}  // namespace partition

constexpr uint8_t PARTITION_ACTIVE = 0x80;

const floppy_kind FLOPPIES[] = {
    {2880, 2, "Emulating a 1440 kB floppy"},
    {5760, 3, "Emulating a 2880 kB floppy"},
    {2400, 1, "Emulating a 1200 kB floppy"},
};

struct chs {
    unsigned cylinder;
    unsigned head;
    unsigned sector;
};

// A cylinder/head/sector address: the head byte, then the sector in the low
// six bits of the next byte, whose top two bits are cylinder bits 8..9.
chs decode_chs(const uint8_t* head, const uint8_t* pair) {
    return {pair[1] | ((pair[0] & 0xc0u) << 2), head[0], pair[0] & 0x3fu};
}

}  // namespace

void build_boot_record(uint8_t* sector, uint32_t catalog_sector) {
    std::memset(sector, 0, SECTOR_BYTES);
    sector[boot_record::type] = 0;
    std::memcpy(sector + boot_record::standard_id, "CD001", 5);
    sector[boot_record::version] = 1;
    std::memcpy(sector + boot_record::system_id, BOOT_SYSTEM_ID, std::strlen(BOOT_SYSTEM_ID));
    set_le32(sector + boot_record::catalog_sector, catalog_sector);
}

unsigned validation_word_sum(const uint8_t* entry) {
    unsigned sum = 0;
    for (size_t i = 0; i < CATALOG_ENTRY_SIZE; i += 2) sum += get_le16(entry + i);
    return sum & 0xffffu;
}

void build_validation_entry(uint8_t* entry, const std::string& publisher) {
    std::memset(entry, 0, CATALOG_ENTRY_SIZE);
    entry[validation_entry::header_id] = 1;
    entry[validation_entry::platform] = 0;
    size_t used = std::min(publisher.size(), validation_entry::id_string_used);
    std::memcpy(entry + validation_entry::id_string, publisher.data(), used);
    entry[validation_entry::key_55] = 0x55;
    entry[validation_entry::key_aa] = 0xAA;
    set_le16(entry + validation_entry::checksum, (0x10000u - validation_word_sum(entry)) & 0xffffu);
}

void build_catalog_entry(uint8_t* entry, const catalog_entry_values& values) {
    std::memset(entry, 0, CATALOG_ENTRY_SIZE);
    entry[catalog_entry::indicator] = values.bootable ? BOOT_INDICATOR_BOOTABLE : 0;
    entry[catalog_entry::media_type] = values.media_type;
    set_le16(entry + catalog_entry::load_segment, values.load_segment);
    entry[catalog_entry::system_type] = values.system_type;
    set_le16(entry + catalog_entry::sector_count, values.sector_count);
    set_le32(entry + catalog_entry::load_rba, values.load_rba);
}

void build_section_header(uint8_t* header, unsigned entries) {
    std::memset(header, 0, CATALOG_ENTRY_SIZE);
    header[section_header::indicator] = SECTION_HEADER_FINAL;
    header[section_header::platform] = 0;
    set_le16(header + section_header::entry_count, entries);
}

uint32_t add_le32_words(uint32_t sum, const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i + 4 <= length; i += 4) sum += get_le32(bytes + i);
    return sum;
}

void build_boot_info_table(uint8_t* table, uint32_t pvd_sector, uint32_t image_lba,
                           uint32_t image_length, uint32_t checksum) {
    std::memset(table, 0, BOOT_INFO_TABLE_SIZE);
    set_le32(table + boot_info::pvd_sector, pvd_sector);
    set_le32(table + boot_info::image_lba, image_lba);
    set_le32(table + boot_info::image_length, image_length);
    set_le32(table + boot_info::checksum, checksum);
}

const floppy_kind* floppy_for_sectors(unsigned sectors) {
    for (const floppy_kind& kind : FLOPPIES)
        if (kind.sectors == sectors) return &kind;
    return nullptr;
}

uint8_t check_boot_mbr(const uint8_t* mbr, const std::string& path, bool not_bootable,
                       unsigned sectors) {
    if (get_le16(mbr + MBR_SIGNATURE) != MBR_SIGNATURE_VALUE)
        warning("Warning: boot image '%s' MBR is not a boot sector.\n", path.c_str());
    uint8_t system_type = 0;
    for (size_t i = 0; i < MBR_PARTITION_COUNT; ++i) {
        const uint8_t* p = mbr + MBR_PARTITIONS + MBR_PARTITION_SIZE * i;
        if (p[partition::type] == 0) continue;
        if (system_type != 0) fatal("Boot image '%s' has multiple partitions.\n", path.c_str());
        system_type = p[partition::type];
        if (!not_bootable && p[partition::status] != PARTITION_ACTIVE)
            plain_message("Warning: partition not marked active.\n");
        chs start = decode_chs(p + partition::start_head, p + partition::start_chs);
        chs end = decode_chs(p + partition::end_head, p + partition::end_chs);
        if (start.cylinder != 0 || start.head != 1 || start.sector != 1)
            plain_message("Warning: partition does not start at 0/1/1.\n");
        unsigned geometry = (end.cylinder + 1) * (end.head + 1) * end.sector;
        if (geometry != sectors)
            plain_message("Warning: image size does not match geometry (%d)\n",
                          static_cast<int>(geometry));
    }
    if (system_type == 0) fatal("Boot image '%s' has no partitions.\n", path.c_str());
    return system_type;
}

}  // namespace dp
