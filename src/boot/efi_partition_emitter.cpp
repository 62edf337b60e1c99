/*
 * Builds the one sector that lets a disk-style boot find the EFI boot image as a partition. Layout
 * calls reserve the sector first. Finalizing then reads the image's place from its directory
 * record, turns it into 512-byte blocks and fills the emitter's buffer, which writing copies out.
 * Finalizing must therefore come after the image's extent is recorded and before the write, or the
 * buffer would still hold zeros.
 */
#include "boot/efi_partition_emitter.hpp"

#include <cstring>

#include "boot/eltorito_emitter.hpp"
#include "boot/eltorito_records.hpp"
#include "boot/system_area.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/pc_partition_table.hpp"

namespace dp {

namespace {

constexpr uint64_t BLOCK_SIZE = 512;
constexpr uint64_t BLOCKS_PER_SECTOR = SECTOR_SIZE / BLOCK_SIZE;
constexpr uint64_t BLOCK_LIMIT = uint64_t{1} << 32;

// The first entry of platform efi; the option checks made sure there is one.
const boot_entry_options& efi_entry(const settings& opts) {
    for (const boot_entry_options& entry : opts.boot_entries)
        if (entry.platform == PLATFORM_EFI) return entry;
    fatal("Implementation botch: no efi boot entry for -efi-boot-partition.\n");
}

}  // namespace

efi_partition_extent efi_partition_for(uint32_t sector, int64_t byte_size,
                                       const std::string& path) {
    // Tested while the size is still signed, since a negative one would turn into a huge count in
    // the cast below.
    if (byte_size <= 0) fatal("EFI boot image '%s' is empty.\n", path.c_str());
    uint64_t first = uint64_t{sector} * BLOCKS_PER_SECTOR;
    // Sector 100 with 5000 bytes gives first block 400 and 5511 / 512 = 10 blocks.
    uint64_t count = (static_cast<uint64_t>(byte_size) + BLOCK_SIZE - 1) / BLOCK_SIZE;
    // The sum is taken in 64 bits: sector 1073741824 gives first block 4294967296 and is refused,
    // where 32 bits would wrap it to 0. An end exactly at the limit passes.
    if (first + count > BLOCK_LIMIT)
        fatal("EFI boot image '%s' lies beyond the 2 TiB an MBR partition can address.\n",
              path.c_str());
    return {static_cast<uint32_t>(first), static_cast<uint32_t>(count)};
}

void build_efi_partition_sector(uint8_t* sector, const efi_partition_extent& extent,
                                uint8_t status) {
    // A table without boot code: the MBR's code area hands control back to
    // the BIOS, as every such table of the system area does.
    std::memset(sector, 0, SECTOR_SIZE);
    mbr_values values;
    values.partitions[0] = {status, PC_TYPE_EFI_SYSTEM, extent.first_block, extent.block_count};
    build_mbr(sector, values);
}

uint32_t efi_partition_emitter::sectors(uint32_t start) {
    // Firmware looks for a partition table in the first block of the medium, so this sector has to
    // open the session.
    if (start != ctx_.counters.session_origin)
        fatal("Cannot create EFI boot partition on offset != 0.\n");
    return 1;
}

void efi_partition_emitter::finalize() {
    const boot_entry_options& entry = efi_entry(ctx_.opts);
    if (!entry.image_path) fatal("No boot image specified.\n");
    tree_entry* image = find_boot_image(ctx_, entry);
    uint32_t sector = get_both32(image->iso_record + iso_dr::extent);
    build_efi_partition_sector(sector_,
                               efi_partition_for(sector, image->byte_size, image->whole_path()),
                               ctx_.opts.mbr_force_bootable ? PC_PARTITION_ACTIVE : 0);
}

void efi_partition_emitter::write(output_sink& out) {
    out.write_bytes_padded(sector_, SECTOR_SIZE, false);
}

std::unique_ptr<emitter> make_efi_partition_emitter(build_context& ctx) {
    return std::make_unique<efi_partition_emitter>(ctx);
}

}  // namespace dp
