/*
 * Builds the partition tables at the head and tail of an image that boots from a disk. Each
 * emitter's finalize() calls make_plan(), which turns the options, sector counters, appended
 * partitions and directory records into a layout and choices; the build functions derive the MBR
 * and GPT bytes from these two, and write() only hands out the stored bytes. Extents and
 * next_free_sector must be settled before finalize(). Both emitters must also see the same state,
 * because the GUIDs are digests of it and the primary and backup GPT have to agree.
 */
#include "boot/hybrid_mbr_emitter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "boot/appended_partitions.hpp"
#include "boot/efi_partition_emitter.hpp"
#include "boot/eltorito_emitter.hpp"
#include "boot/eltorito_records.hpp"
#include "boot/grub_hybrid.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

constexpr uint64_t BLOCKS_PER_SECTOR = SECTOR_SIZE / MBR_BLOCK_SIZE;
constexpr uint64_t MBR_BLOCK_LIMIT = uint64_t{0xFFFFFFFF};

// Reads up to `size` bytes from the start of `path`; returns the count read.
size_t read_head(const std::string& path, uint8_t* out, size_t size) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) fatal_sys("Cannot open '%s'.\n", path.c_str());
    size_t have = 0;
    while (have < size) {
        ssize_t n = read(fd, out + have, size - have);
        // A file shorter than `size` is no error here; the callers compare the count with what
        // they need.
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            close(fd);
            fatal_sys("Read error on '%s'.\n", path.c_str());
        }
        have += static_cast<size_t>(n);
    }
    close(fd);
    return have;
}

// Narrows a block address or count to the MBR's 32-bit fields: 0xFFFFFFFF still passes, and one
// more is fatal instead of wrapping to 0.
uint32_t mbr_count(uint64_t blocks) {
    if (blocks > MBR_BLOCK_LIMIT)
        fatal("The image is larger than the 2 TiB an MBR partition can address.\n");
    return static_cast<uint32_t>(blocks);
}

// Everything the two emitters build from.
struct system_area_plan {
    system_area_layout layout;
    system_area_choices choices;
    std::array<uint8_t, mbr::code_size> code{};
};

// Identifiers differ with the image's layout, names, volume id and build
// time (SOURCE_DATE_EPOCH when set), and repeat when the same sources are
// built again at that time.
std::string identity_text(const build_context& ctx) {
    // Every GUID and the disk signature hang on this exact text, so changing even its fixed first
    // line gives all images new identifiers. A missing build time counts as 0.
    std::string text = "discpress hybrid system area\n";
    text += ctx.opts.volume_id + "\n";
    text += std::to_string(static_cast<long long>(ctx.build_time.value_or(0))) + "\n";
    text += std::to_string(ctx.counters.next_free_sector) + "\n";
    for (const file_item& item : ctx.files.items) {
        text += std::to_string(item.first_sector) + " " + std::to_string(item.byte_size);
        if (item.entry) text += " " + item.entry->iso_ident;
        text += "\n";
    }
    return text;
}

// The label `what` is appended before hashing, so each partition gets its own GUID from one
// identity, and both emitters get the same one for the same label.
guid derived_guid(const std::string& identity, const char* what) {
    std::array<uint8_t, 16> digest = content_digest(identity + what);
    return guid_from_bytes(digest.data());
}

// Checks that the x86 boot image is ISOLINUX with its hybrid signature and
// returns the block address its code is to load.
uint64_t isolinux_boot_block(build_context& ctx) {
    const boot_entry_options* entry = first_image_entry(ctx.opts, PLATFORM_X86);
    if (!entry) fatal("Implementation botch: no x86 boot entry for -isohybrid-mbr.\n");
    tree_entry* image = find_boot_image(ctx, *entry);
    std::string path = image->whole_path();
    // The signature is the last four of these 68 bytes. A shorter file is refused by its count,
    // before the word is compared.
    uint8_t head[ISOLINUX_SIGNATURE_OFFSET + 4] = {};
    size_t got = read_head(path, head, sizeof head);
    if (got < sizeof head ||
        get_le32(head + ISOLINUX_SIGNATURE_OFFSET) != ISOLINUX_HYBRID_SIGNATURE)
        fatal(
            "Boot image '%s' is not ISOLINUX with the hybrid signature that -isohybrid-mbr "
            "needs (isolinux.bin of the isolinux package).\n",
            path.c_str());
    // An image at extent 50 is loaded from block 200.
    return uint64_t{get_both32(image->iso_record + iso_dr::extent)} * BLOCKS_PER_SECTOR;
}

// The block address GRUB's hybrid code loads: from the x86 boot image.
uint64_t grub_boot_block(build_context& ctx) {
    const boot_entry_options* entry = first_image_entry(ctx.opts, PLATFORM_X86);
    if (!entry) fatal("Implementation botch: no x86 boot entry for --grub2-mbr.\n");
    tree_entry* image = find_boot_image(ctx, *entry);
    return grub_mbr_boot_block(get_both32(image->iso_record + iso_dr::extent));
}

system_area_plan make_plan(build_context& ctx, const appended_state* appended, bool with_code) {
    const settings& o = ctx.opts;
    system_area_plan plan;
    system_area_layout& layout = plan.layout;
    system_area_choices& choices = plan.choices;
    layout.total_blocks = uint64_t{ctx.counters.next_free_sector} * BLOCKS_PER_SECTOR;
    choices.gpt = hybrid_gpt_on(o);
    choices.protective_msdos_label = o.protective_msdos_label > 0;
    choices.force_bootable = o.mbr_force_bootable > 0;
    if (o.iso_mbr_part_type >= 0) choices.iso_type = static_cast<uint8_t>(o.iso_mbr_part_type);
    choices.partition_offset_blocks = uint64_t{o.partition_offset} * BLOCKS_PER_SECTOR;

    // With 1000 sectors the image has 4000 blocks, and with a GPT the volume's partition ends at
    // 4000 - 36 = 3964. This is only the first candidate: the first appended partition replaces it
    // below, and the EFI image, handled last, replaces either.
    layout.iso_end_block =
        layout.total_blocks - (choices.gpt ? GPT_TAIL_SECTORS * BLOCKS_PER_SECTOR : 0);
    std::string identity = identity_text(ctx);
    const std::vector<appended_partition_place> none;
    for (const appended_partition_place& part : appended ? appended->parts : none) {
        system_area_layout::appended entry;
        entry.number = part.number;
        entry.mbr_type = part.mbr_type;
        entry.gpt_type = part.gpt_type;
        // The number is part of the label, so appended partitions get different GUIDs as long as
        // their numbers differ.
        entry.id =
            derived_guid(identity, ("appended partition " + std::to_string(part.number)).c_str());
        entry.first_block = mbr_count(uint64_t{part.first_sector} * BLOCKS_PER_SECTOR);
        entry.block_count = mbr_count(uint64_t{part.sectors} * BLOCKS_PER_SECTOR);
        // Only the first listed partition ends the volume's, so it has to be the one lowest in the
        // image.
        if (layout.appended_partitions.empty()) layout.iso_end_block = entry.first_block;
        layout.appended_partitions.push_back(entry);
    }
    if (tree_entry* efi = hybrid_efi_image(ctx)) {
        efi_partition_extent extent = efi_partition_for(
            get_both32(efi->iso_record + iso_dr::extent), efi->byte_size, efi->whole_path());
        layout.has_efi = true;
        layout.efi_first_block = extent.first_block;
        layout.efi_block_count = extent.block_count;
        layout.iso_end_block = extent.first_block;
    }

    choices.disk_guid = derived_guid(identity, "disk");
    choices.iso_guid = derived_guid(identity, "ISO9660");
    choices.efi_guid = derived_guid(identity, "EFI boot");
    // The backup GPT has no boot code, so its plan skips reading the code file and checking the
    // boot image; the code, boot block and disk signature keep their defaults there.
    if (with_code && o.hybrid_mbr_code) {
        // GRUB's code and ISOLINUX's differ only in the block address they
        // are handed.
        const std::string& file = o.grub2_mbr ? *o.grub2_mbr : *o.isohybrid_mbr;
        const char* option = o.grub2_mbr ? "--grub2-mbr" : "-isohybrid-mbr";
        size_t got = read_head(file, plan.code.data(), plan.code.size());
        if (got < plan.code.size())
            fatal("%s file '%s' holds fewer than %u bytes of boot code.\n", option, file.c_str(),
                  static_cast<unsigned>(mbr::code_size));
        choices.code = plan.code.data();
        choices.bios_boot_block = o.grub2_mbr ? grub_boot_block(ctx) : isolinux_boot_block(ctx);
        std::array<uint8_t, 16> digest = content_digest(identity + "disk signature");
        choices.disk_signature = get_le32(digest.data());
    }
    return plan;
}

// Where the partition of the volume starts.
uint64_t iso_first_block(const system_area_choices& choices) {
    // An explicit offset wins even with a GPT: 32 sectors put the partition at block 128 instead
    // of 64.
    if (choices.partition_offset_blocks != 0) return choices.partition_offset_blocks;
    return choices.gpt ? GPT_ISO_FIRST_BLOCK : 0;
}

}  // namespace

uint32_t hybrid_head_sectors(const settings& opts) {
    return hybrid_gpt_on(opts) ? GPT_TAIL_SECTORS : 1;
}

mbr_values hybrid_mbr_values(const system_area_layout& layout, const system_area_choices& choices) {
    mbr_values values;
    values.code = choices.code;
    values.boot_block = choices.bios_boot_block;
    values.disk_signature = choices.disk_signature;
    auto& p = values.partitions;
    uint8_t forced = choices.force_bootable ? PC_PARTITION_ACTIVE : 0;
    // This label comes before all other cases: the boot code fields above are kept, but a GPT, the
    // EFI image and appended partitions get no MBR entry.
    if (choices.protective_msdos_label) {
        p[0] = {forced, PC_TYPE_NONE, 0, mbr_count(layout.total_blocks)};
        return values;
    }
    if (choices.gpt && !choices.code) {
        // Block 0 is the MBR itself, so 4000 blocks give a partition of 3999 from block 1. A
        // larger count is clamped here, where mbr_count() would be fatal, so that an image beyond
        // the MBR's reach can still have its GPT.
        uint64_t blocks = layout.total_blocks - 1;
        p[0] = {forced, PC_TYPE_GPT_PROTECTIVE, 1,
                static_cast<uint32_t>(blocks > MBR_BLOCK_LIMIT ? MBR_BLOCK_LIMIT : blocks)};
        return values;
    }
    size_t next = 0;
    uint64_t iso_first = iso_first_block(choices);
    // A GPT reaches this point only together with boot code, as the case without code has
    // returned. In the example of 4000 blocks with no offset, EFI image or appended partition, the
    // volume's entry runs from block 64 for 3964 - 64 = 3900 blocks, and the protective one below
    // covers blocks 1 to 63.
    if (choices.gpt) {
        p[next++] = {forced, choices.iso_type, mbr_count(iso_first),
                     mbr_count(layout.iso_end_block - iso_first)};
    } else if (choices.code) {
        // Without a GPT, boot code makes this partition active whether or not force_bootable is
        // set.
        p[next++] = {PC_PARTITION_ACTIVE, choices.iso_type, mbr_count(iso_first),
                     mbr_count(layout.iso_end_block - iso_first)};
    } else if (choices.partition_offset_blocks != 0) {
        p[next++] = {forced, choices.iso_type, mbr_count(iso_first),
                     mbr_count(layout.iso_end_block - iso_first)};
    }
    // `next` is still 0 when there is no GPT, code or offset, which makes the EFI image partition
    // 1.
    if (layout.has_efi)
        p[next++] = {0, PC_TYPE_EFI_SYSTEM, layout.efi_first_block, layout.efi_block_count};
    // The hybrid table's protective partition covers the GPT's own blocks.
    if (choices.gpt) p[next++] = {0, PC_TYPE_GPT_PROTECTIVE, 1, mbr_count(iso_first - 1)};
    // The option checks keep appended partitions off the entries used above.
    if (!choices.gpt)
        for (const system_area_layout::appended& part : layout.appended_partitions)
            p[static_cast<size_t>(part.number - 1)] = {0, part.mbr_type, part.first_block,
                                                       part.block_count};
    // Entry 1 may by now be the EFI image or an appended partition, both written with status 0, so
    // the forced flag is set again. An empty entry 1 stays unflagged.
    if (forced && p[0].type != PC_TYPE_NONE) p[0].status = PC_PARTITION_ACTIVE;
    return values;
}

std::vector<gpt_partition> hybrid_gpt_partitions(const system_area_layout& layout,
                                                 const system_area_choices& choices) {
    std::vector<gpt_partition> partitions;
    // GPT entries hold the last block itself, not the one after it, hence the - 1 here and below.
    partitions.push_back({GPT_TYPE_BASIC_DATA, choices.iso_guid, iso_first_block(choices),
                          layout.iso_end_block - 1, "ISO9660"});
    if (layout.has_efi)
        partitions.push_back({GPT_TYPE_EFI_SYSTEM, choices.efi_guid, layout.efi_first_block,
                              uint64_t{layout.efi_first_block} + layout.efi_block_count - 1,
                              "EFI boot"});
    // With one entry in use and number 3, the list grows to two and the partition becomes the
    // third. The numbers have to rise and lie above the entries in use for each to land at its own
    // N; max() keeps resize() from cutting off earlier entries.
    for (const system_area_layout::appended& part : layout.appended_partitions) {
        // Entries before N that nothing uses stay empty.
        partitions.resize(std::max(partitions.size(), static_cast<size_t>(part.number - 1)));
        partitions.push_back({part.gpt_type, part.id, part.first_block,
                              uint64_t{part.first_block} + part.block_count - 1,
                              "Appended " + std::to_string(part.number)});
    }
    return partitions;
}

// `sectors` must have room for nine sectors with a GPT and one without; all of them are cleared
// first, so the gaps between the tables are zero.
void build_hybrid_head(uint8_t* sectors, const system_area_layout& layout,
                       const system_area_choices& choices) {
    size_t bytes = (choices.gpt ? GPT_TAIL_SECTORS : 1) * SECTOR_SIZE;
    std::memset(sectors, 0, bytes);
    build_mbr(sectors, hybrid_mbr_values(layout, choices));
    if (!choices.gpt) return;
    uint8_t* array = sectors + gpt::primary_array_block * MBR_BLOCK_SIZE;
    // The array is filled before the header, because a GPT header carries a checksum of its array.
    build_gpt_array(array, hybrid_gpt_partitions(layout, choices));
    build_gpt_header(sectors + gpt::primary_header_block * MBR_BLOCK_SIZE, true,
                     layout.total_blocks, choices.disk_guid, array);
}

void build_gpt_tail(uint8_t* sectors, const system_area_layout& layout,
                    const system_area_choices& choices) {
    size_t bytes = GPT_TAIL_SECTORS * SECTOR_SIZE;
    std::memset(sectors, 0, bytes);
    // The tail is filled from its end: of 18432 bytes the header takes the last 512, at 17920, and
    // the array the 16384 before it, at 1536, which leaves three zero blocks in front.
    uint8_t* header = sectors + bytes - MBR_BLOCK_SIZE;
    uint8_t* array = header - GPT_ARRAY_BYTES;
    build_gpt_array(array, hybrid_gpt_partitions(layout, choices));
    build_gpt_header(header, false, layout.total_blocks, choices.disk_guid, array);
}

tree_entry* hybrid_efi_image(build_context& ctx) {
    const settings& o = ctx.opts;
    // -efi-boot-partition's partition is this table's when appended
    // partitions or -partition_offset make the table this emitter's.
    bool efi_partition =
        o.efi_boot_partition > 0 && (!o.appended_partitions.empty() || o.partition_offset > 0);
    if (!o.hybrid_mbr_code && !hybrid_gpt_on(o) && !efi_partition) return nullptr;
    // Without a GPT the protective label leaves a single type 0 entry, as in hybrid_mbr_values(),
    // so no table could list the EFI image. With a GPT the GPT still lists it.
    if (o.protective_msdos_label && !hybrid_gpt_on(o)) return nullptr;
    const boot_entry_options* entry = first_image_entry(o, PLATFORM_EFI);
    return entry ? find_boot_image(ctx, *entry) : nullptr;
}

// The tables count blocks from the start of the disk, so they must lie at sector 0: the first
// check demands the start of the session, the second a session that begins the image.
uint32_t hybrid_mbr_emitter::sectors(uint32_t start) {
    if (start != ctx_.counters.session_origin)
        fatal("Cannot create a hybrid MBR on offset != 0.\n");
    if (ctx_.counters.session_origin != 0)
        fatal("Cannot create a hybrid MBR in a session that does not start at sector 0.\n");
    return hybrid_head_sectors(ctx_.opts);
}

void hybrid_mbr_emitter::finalize() {
    system_area_plan plan = make_plan(ctx_, appended_, true);
    // The buffer follows `length`, while build_hybrid_head() clears as many sectors as the GPT
    // choice calls for, so `length` must equal hybrid_head_sectors() for the same options.
    bytes_.assign(size_t{length} * SECTOR_SIZE, 0);
    build_hybrid_head(bytes_.data(), plan.layout, plan.choices);
}

void hybrid_mbr_emitter::write(output_sink& out) {
    out.write_bytes_padded(bytes_.data(), bytes_.size(), false);
}

// next_free_sector must already count these nine sectors: the plan subtracts them from the total
// to end the volume's partition, and the header built here is to be the image's last block.
void gpt_backup_emitter::finalize() {
    system_area_plan plan = make_plan(ctx_, appended_, false);
    bytes_.assign(size_t{GPT_TAIL_SECTORS} * SECTOR_SIZE, 0);
    build_gpt_tail(bytes_.data(), plan.layout, plan.choices);
}

void gpt_backup_emitter::write(output_sink& out) {
    out.write_bytes_padded(bytes_.data(), bytes_.size(), false);
}

std::unique_ptr<emitter> make_hybrid_mbr_emitter(build_context& ctx,
                                                 const appended_state* appended) {
    return std::make_unique<hybrid_mbr_emitter>(ctx, appended);
}

std::unique_ptr<emitter> make_gpt_backup_emitter(build_context& ctx,
                                                 const appended_state* appended) {
    return std::make_unique<gpt_backup_emitter>(ctx, appended);
}

}  // namespace dp
