// The El Torito part of the dump: the boot record, the catalog's
// validation entry, initial entry, section headers and section entries,
// and the boot information table of a boot image that carries one.
#include <cstring>
#include <string>

#include "boot/eltorito_records.hpp"
#include "dpdump/iso_tree.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dpdump {

namespace {

constexpr const char* EL_TORITO_ID = "EL TORITO SPECIFICATION";
// Marks a section header that has another header after its entries; the final header carries
// dp::SECTION_HEADER_FINAL instead.
constexpr uint8_t SECTION_HEADER_MORE = 0x90;
// First byte of an extension record, which follows the section entry it belongs to and is not one
// of the entries its header counts.
constexpr uint8_t ENTRY_EXTENSION = 0x44;
constexpr size_t SECTION_ID_LENGTH = 28;
constexpr size_t VALIDATION_ID_LENGTH = 24;
constexpr size_t SELECTION_TYPE = 12;  // 8 bits: selection criteria type of a section entry
// Sector counts in boot entries are in units of 512 bytes, while load addresses count sectors of
// 2048 bytes; the two must not be mixed.
constexpr uint32_t VIRTUAL_SECTOR = 512;

// Only the low four bits choose the name, because the upper bits of the byte are flags in section
// entries. A byte of 0x24 thus gives "hard-disk"; the caller prints the raw byte beside the name,
// so the flags stay visible.
const char* media_name(uint8_t media) {
    switch (media & 0x0f) {
        case 0: return "no-emulation";
        case 1: return "1.2M-floppy";
        case 2: return "1.44M-floppy";
        case 3: return "2.88M-floppy";
        case 4: return "hard-disk";
        default: return "unknown-media";
    }
}

// Returns a string by value because an unlisted id is formatted on the spot: 0x07 gives "0x07".
std::string platform_name(uint8_t id) {
    switch (id) {
        case 0: return "x86";
        case 1: return "PowerPC";
        case 2: return "Mac";
        case 0xef: return "EFI";
        default: return dp::format_string("0x%02x", id);
    }
}

// The boot information table, when the image's bytes 8..23 hold one that
// names this image.
void dump_info_table(dump_writer& out, int indent, uint32_t rba) {
    // Asking for everything up to the start of the checksummed data covers the whole table, so the
    // reads below need no checks of their own. An image too short for that is passed over without
    // a message, since a table is optional.
    const uint8_t* head = out.image.sectors(rba, dp::BOOT_INFO_CHECKSUM_START);
    if (!head) return;
    const uint8_t* t = head + dp::BOOT_INFO_TABLE_OFFSET;
    uint32_t pvd = dp::get_le32(t + dp::boot_info::pvd_sector);
    uint32_t lba = dp::get_le32(t + dp::boot_info::image_lba);
    uint32_t length = dp::get_le32(t + dp::boot_info::image_length);
    uint32_t checksum = dp::get_le32(t + dp::boot_info::checksum);
    // Any boot image has some bytes here, so they count as a table only when they name both the
    // usual descriptor sector and the very sector this image was loaded from. Anything else is
    // taken for ordinary boot code and not reported.
    if (pvd != DESCRIPTOR_START || lba != rba) return;
    // The recorded checksum, and whether it is the sum of the image's words.
    std::string verdict = "beyond the image";
    bool sound = false;
    // The checksum leaves out the bytes before this point, so a smaller length would make the
    // subtraction below wrap round to a huge unsigned count.
    if (length >= dp::BOOT_INFO_CHECKSUM_START) {
        // The length comes from the table itself and not from the entry's sector count, so it has
        // to be checked against the image again before the words are summed.
        const uint8_t* body = out.image.sectors(rba, length);
        if (body) {
            uint32_t sum = dp::add_le32_words(0, body + dp::BOOT_INFO_CHECKSUM_START,
                                              length - dp::BOOT_INFO_CHECKSUM_START);
            sound = sum == checksum;
            verdict = sound ? "ok" : dp::format_string("differs (sum 0x%08x)", sum);
        }
    }
    out.line(indent, "boot info table: pvd %u lba %u length %u checksum 0x%08x %s", pvd, lba,
             length, checksum, verdict.c_str());
    if (!sound) out.problem(indent, "boot info table checksum %s", verdict.c_str());
}

// Shared by the initial entry and the section entries, which have these fields at the same
// offsets. The caller must have made sure that a whole catalog entry can be read at e. Faults
// found here are reported without ending the part, so the entries after this one are still shown.
void dump_boot_entry(dump_writer& out, int indent, const char* what, const uint8_t* e) {
    namespace ce = dp::catalog_entry;
    uint8_t indicator = e[ce::indicator];
    uint8_t media = e[ce::media_type];
    unsigned count = dp::get_le16(e + ce::sector_count);
    uint32_t rba = dp::get_le32(e + ce::load_rba);
    std::string line = dp::format_string(
        "%s: %s media %s (0x%02x) load_segment 0x%04x system_type 0x%02x sectors %u rba %u", what,
        indicator == dp::BOOT_INDICATOR_BOOTABLE ? "bootable"
        : indicator == 0                         ? "not-bootable"
                                                 : "bad-indicator",
        media_name(media), media, dp::get_le16(e + ce::load_segment), e[ce::system_type], count,
        rba);
    // Shown only when set, which keeps the line short for entries without selection criteria.
    if (e[SELECTION_TYPE]) line += dp::format_string(" selection %u", e[SELECTION_TYPE]);
    out.line(indent, "%s", line.c_str());
    if (indicator != dp::BOOT_INDICATOR_BOOTABLE && indicator != 0)
        out.problem(indent + 1, "boot indicator 0x%02x", indicator);
    // A count of 0 is checked as one virtual sector, so that the start address is still tested.
    // With count 4 the range is 4 * 512 = 2048 bytes from the start of sector rba. The
    // multiplication is done in 64 bits, as image_view expects.
    if (!out.image.sectors(rba, uint64_t{count ? count : 1} * VIRTUAL_SECTOR)) {
        out.problem(indent + 1, "boot image at sector %u lies outside the image", rba);
        return;
    }
    // The table is looked for only in no-emulation images; a floppy or hard disk image starts with
    // a disk's own boot sector.
    if ((media & 0x0f) == dp::MEDIA_NO_EMULATION) dump_info_table(out, indent + 1, rba);
}

// Section headers and their entries after the initial entry.
void dump_sections(dump_writer& out, const uint8_t* catalog) {
    // The validation entry and the initial entry take the first two places; with the 32-byte
    // entries of El Torito the first header is at byte 64.
    size_t pos = 2 * dp::CATALOG_ENTRY_SIZE;
    bool final_seen = false;
    // Stops after the section whose header is marked final, or when no whole header fits into the
    // one catalog sector that was checked by the caller.
    while (!final_seen && pos + dp::CATALOG_ENTRY_SIZE <= SECTOR) {
        const uint8_t* h = catalog + pos;
        uint8_t indicator = h[dp::section_header::indicator];
        // Without a header here the list is over. Zero bytes up to the end of the sector are
        // accepted in silence; the first other byte is reported once, so that leftover data does
        // not fill the dump with messages.
        if (indicator != SECTION_HEADER_MORE && indicator != dp::SECTION_HEADER_FINAL) {
            for (size_t i = pos; i < SECTOR; ++i)
                if (catalog[i]) {
                    out.problem(1, "catalog byte %zu: 0x%02x where no entry is announced", i,
                                catalog[i]);
                    break;
                }
            return;
        }
        final_seen = indicator == dp::SECTION_HEADER_FINAL;
        unsigned entries = dp::get_le16(h + dp::section_header::entry_count);
        out.line(
            1, "section header at byte %zu: %s platform %s entries %u id %s", pos,
            final_seen ? "final" : "more", platform_name(h[dp::section_header::platform]).c_str(),
            entries,
            quoted(std::string(reinterpret_cast<const char*>(h) + dp::section_header::id_string,
                               SECTION_ID_LENGTH),
                   true)
                .c_str());
        pos += dp::CATALOG_ENTRY_SIZE;
        // The count is 16 bits wide and comes from the image, so each entry is tested against the
        // end of the sector before it is read. damage() throws, which is why nothing has to follow
        // it to leave the loop.
        for (unsigned i = 0; i < entries; ++i) {
            if (pos + dp::CATALOG_ENTRY_SIZE > SECTOR)
                out.damage(1, "section entries run past the catalog sector");
            std::string what = dp::format_string("entry at byte %zu", pos);
            dump_boot_entry(out, 2, what.c_str(), catalog + pos);
            pos += dp::CATALOG_ENTRY_SIZE;
            // Extensions are stepped over here without using up the header's count, so the next
            // turn starts at a real entry. The bound is tested first because pos may already be at
            // the end of the sector.
            while (pos + dp::CATALOG_ENTRY_SIZE <= SECTOR && catalog[pos] == ENTRY_EXTENSION) {
                out.line(3, "extension at byte %zu", pos);
                pos += dp::CATALOG_ENTRY_SIZE;
            }
        }
    }
}

}  // namespace

// Works from the descriptor set to the catalog sector and then through the catalog in its own
// order. The first boot record with the El Torito identifier decides; later ones are not looked
// at.
void dump_boot(dump_writer& out) {
    std::vector<descriptor_slot> set = descriptor_set(out);
    const uint8_t* record = nullptr;
    uint32_t record_sector = 0;
    for (const descriptor_slot& d : set) {
        const uint8_t* p = out.image.sectors(d.sector, SECTOR);
        // Compares just the letters of the identifier, so the padding after them in the field does
        // not matter.
        if (d.type == VD_TYPE_BOOT &&
            memcmp(p + dp::boot_record::system_id, EL_TORITO_ID, strlen(EL_TORITO_ID)) == 0) {
            record = p;
            record_sector = d.sector;
            break;
        }
    }
    if (!record) {
        // An image without a boot record is not a fault, so it is mentioned only when the part was
        // asked for by name.
        if (out.options.explicit_parts) out.line(0, "boot: none");
        return;
    }
    uint32_t catalog_sector = dp::get_le32(record + dp::boot_record::catalog_sector);
    out.line(0, "boot: El Torito record at sector %u, catalog at sector %u", record_sector,
             catalog_sector);
    const uint8_t* catalog = out.image.sectors(catalog_sector, SECTOR);
    // damage() does not return, so catalog is not null from here on, and the whole sector may be
    // read.
    if (!catalog) out.damage(1, "boot catalog at sector %u lies outside the image", catalog_sector);

    namespace ve = dp::validation_entry;
    // Printed before the checks, so that the values which fail them can be seen in the dump.
    out.line(1, "validation: header %u platform %s id %s checksum %s keys %02x%02x",
             catalog[ve::header_id], platform_name(catalog[ve::platform]).c_str(),
             quoted(std::string(reinterpret_cast<const char*>(catalog) + ve::id_string,
                                VALIDATION_ID_LENGTH),
                    true)
                 .c_str(),
             dp::validation_word_sum(catalog) == 0 ? "ok" : "bad", catalog[ve::key_55],
             catalog[ve::key_aa]);
    // Without these marks the sector is probably no catalog at all and reading on would print
    // nonsense, so the part ends. A wrong word sum alone, tested next, is only reported.
    if (catalog[ve::header_id] != 1 || catalog[ve::key_55] != 0x55 || catalog[ve::key_aa] != 0xAA)
        out.damage(1, "no validation entry at the start of the catalog");
    if (dp::validation_word_sum(catalog) != 0)
        out.problem(1, "validation entry words do not sum to 0");
    dump_boot_entry(out, 1, "initial", catalog + dp::CATALOG_ENTRY_SIZE);
    dump_sections(out, catalog);
}

}  // namespace dpdump
