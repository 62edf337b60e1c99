/*
 * Encodes the El Torito records into buffers the caller provides, and decodes the few values that
 * come from outside: platform names and the partition table of a hard-disk image. No file is
 * opened here. The record builders clear their whole buffer first, so a field they don't set is
 * zero. catalog_slots only plans the order of headers and entries; the caller walks the plan and
 * calls the matching builder for each slot.
 */
#include "boot/eltorito_records.hpp"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/pc_partition_table.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

constexpr const char* BOOT_SYSTEM_ID = "EL TORITO SPECIFICATION";

// Sizes are in 512-byte sectors: 2880 * 512 = 1474560 bytes, which is 1440 kB. A size must match a
// row exactly.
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
    // Bytes 0x41 0x05 give sector 1 and cylinder 0x100 | 5 = 261; the largest cylinder that fits
    // is 1023.
    return {pair[1] | ((pair[0] & 0xc0u) << 2), head[0], pair[0] & 0x3fu};
}

}  // namespace

void build_boot_record(uint8_t* sector, uint32_t catalog_sector) {
    std::memset(sector, 0, SECTOR_SIZE);
    sector[boot_record::type] = 0;
    std::memcpy(sector + boot_record::standard_id, "CD001", 5);
    sector[boot_record::version] = 1;
    // Copied without its terminating null; the cleared sector supplies the zeros after it.
    std::memcpy(sector + boot_record::system_id, BOOT_SYSTEM_ID, std::strlen(BOOT_SYSTEM_ID));
    set_le32(sector + boot_record::catalog_sector, catalog_sector);
}

unsigned validation_word_sum(const uint8_t* entry) {
    unsigned sum = 0;
    for (size_t i = 0; i < CATALOG_ENTRY_SIZE; i += 2) sum += get_le16(entry + i);
    return sum & 0xffffu;
}

void build_validation_entry(uint8_t* entry, const std::string& publisher, uint8_t platform) {
    std::memset(entry, 0, CATALOG_ENTRY_SIZE);
    entry[validation_entry::header_id] = 1;
    entry[validation_entry::platform] = platform;
    // A longer publisher is cut to the field, a shorter one is followed by zeros.
    size_t used = std::min(publisher.size(), validation_entry::id_string_used);
    std::memcpy(entry + validation_entry::id_string, publisher.data(), used);
    entry[validation_entry::key_55] = 0x55;
    entry[validation_entry::key_aa] = 0xAA;
    // Must come last: it makes all sixteen words add up to 0 modulo 0x10000, so a later change to
    // any byte would break the sum. The field itself is still zero while summed. A sum of 0x1234
    // stores 0xEDCC; the mask turns 0x10000 into 0 when the sum is 0.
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

void build_section_header(uint8_t* header, uint8_t platform, unsigned entries, bool final) {
    std::memset(header, 0, CATALOG_ENTRY_SIZE);
    header[section_header::indicator] = final ? SECTION_HEADER_FINAL : SECTION_HEADER_MORE;
    header[section_header::platform] = platform;
    set_le16(header + section_header::entry_count, entries);
}

// Platforms {0, 0xEF, 0xEF, 0} give six slots: entry 0, a header for 0xEF with 2 entries, entries
// 1 and 2, a final header for 0 with 1 entry, and entry 3. Runs are not merged across a change, so
// the order of the options is kept.
std::vector<catalog_slot> catalog_slots(const std::vector<uint8_t>& platforms) {
    std::vector<catalog_slot> slots;
    if (platforms.empty()) return slots;
    slots.push_back({false, platforms[0], 0, false, 0});
    size_t header = 0;
    for (size_t i = 1; i < platforms.size(); ++i) {
        // The second entry opens a section even when its platform equals the first one's, because
        // the initial entry stands outside any section.
        if (i == 1 || platforms[i] != platforms[i - 1]) {
            // Kept as an index, since push_back may move the slots and leave a pointer dangling.
            header = slots.size();
            slots.push_back({true, platforms[i], 0, false, 0});
        }
        ++slots[header].entries;
        slots.push_back({false, platforms[i], 0, false, i});
    }
    // With a single platform, slot 0 is the initial entry and there is no header to mark.
    if (platforms.size() > 1) slots[header].final = true;
    return slots;
}

bool parse_platform_id(const char* text, uint8_t& id) {
    // Build scripts write the names in either case ("EFI", "x86").
    for (const named_platform& p : NAMED_PLATFORMS)
        if (strcasecmp(text, p.name) == 0) {
            id = p.id;
            return true;
        }
    // A number: digits only (no sign, no blanks), the whole text.
    if (!std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the prefix into account: "0xEF" is 239 and "010" is 8. "12x" fails on the
    // leftover text and "256" on the range; id is untouched on failure.
    unsigned long value = std::strtoul(text, &end, 0);
    if (*end != '\0' || errno != 0 || value > 0xff) return false;
    id = static_cast<uint8_t>(value);
    return true;
}

std::string platform_name(uint8_t id) {
    for (const named_platform& p : NAMED_PLATFORMS)
        if (p.id == id) return p.name;
    return format_string("0x%02x", id);
}

uint32_t add_le32_words(uint32_t sum, const uint8_t* bytes, size_t length) {
    // Up to three trailing bytes are left out (of 10 bytes, 8 count), so callers pad the data
    // first. The sum wraps at 32 bits.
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
    const uint8_t* table = mbr + pc_table::block_offset;
    if (!has_pc_table_signature(table))
        warning("Warning: boot image '%s' MBR is not a boot sector.\n", path.c_str());
    uint8_t system_type = 0;
    for (size_t i = 0; i < pc_table::entries; ++i) {
        const uint8_t* p = table + pc_table::entry_size * i;
        if (p[pc_partition::type] == 0) continue;
        // system_type doubles as the mark that a partition was seen, which works because entries
        // of type 0 are skipped above.
        if (system_type != 0) fatal("Boot image '%s' has multiple partitions.\n", path.c_str());
        system_type = p[pc_partition::type];
        if (!not_bootable && p[pc_partition::status] != PC_PARTITION_ACTIVE)
            plain_message("Warning: partition not marked active.\n");
        chs start = decode_chs(p + pc_partition::start_head, p + pc_partition::start_chs);
        chs end = decode_chs(p + pc_partition::end_head, p + pc_partition::end_chs);
        if (start.cylinder != 0 || start.head != 1 || start.sector != 1)
            plain_message("Warning: partition does not start at 0/1/1.\n");
        // Cylinders and heads count from 0 and sectors from 1, so an end of 9/15/63 means 10 * 16
        // * 63 = 10080 sectors. A mismatch only warns.
        unsigned geometry = (end.cylinder + 1) * (end.head + 1) * end.sector;
        if (geometry != sectors)
            plain_message("Warning: image size does not match geometry (%d)\n",
                          static_cast<int>(geometry));
    }
    if (system_type == 0) fatal("Boot image '%s' has no partitions.\n", path.c_str());
    return system_type;
}

}  // namespace dp
