/*
 * Computes the two block addresses GRUB's disk boot needs, one returned as a number for the MBR,
 * one as a patch for the copied boot image.
 */
#include "boot/grub_hybrid.hpp"

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {
constexpr uint64_t BLOCKS_PER_SECTOR = SECTOR_SIZE / 512;
}  // namespace

// Extent 100 gives 4 x 100 + 4 = 404; 64-bit arithmetic keeps large extents from wrapping.
uint64_t grub_mbr_boot_block(uint32_t extent) {
    return uint64_t{extent} * BLOCKS_PER_SECTOR + GRUB_MBR_BLOCK_AFTER_EXTENT;
}

file_patch grub_boot_info_patch(const std::string& path, int64_t byte_size, uint32_t extent) {
    // The patch must lie inside the file: the copy keeps the size its
    // directory record gives.
    if (byte_size < static_cast<int64_t>(GRUB_BOOT_INFO_OFFSET + GRUB_BOOT_INFO_SIZE))
        fatal("Boot image file '%s' is too small for --grub2-boot-info (%u bytes at least).\n",
              path.c_str(), static_cast<unsigned>(GRUB_BOOT_INFO_OFFSET + GRUB_BOOT_INFO_SIZE));
    file_patch patch;
    patch.extent = extent;
    patch.offset = GRUB_BOOT_INFO_OFFSET;
    patch.bytes.resize(GRUB_BOOT_INFO_SIZE);
    // For extent 100 this stores 405, one block after the one the MBR code loads.
    set_le64(patch.bytes.data(),
             uint64_t{extent} * BLOCKS_PER_SECTOR + GRUB_BOOT_INFO_BLOCK_AFTER_EXTENT);
    return patch;
}

}  // namespace dp
