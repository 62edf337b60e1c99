// GRUB's BIOS boot from a disk (--grub2-mbr, --grub2-boot-info): GRUB's
// hybrid MBR code, boot_hybrid.img, takes the place of ISOLINUX's, and the
// El Torito image it starts is GRUB's eltorito.img (grub-mkimage -O
// i386-pc-eltorito). The two hold block addresses GRUB reads as follows,
// worked out from GRUB's boot code (grub-core/boot/i386/pc/) and checked by
// booting such an image in SeaBIOS:
//
// - MBR byte 432, 64-bit little-endian: the 512-byte block the MBR code
//   loads, 4 x (2048-byte extent of eltorito.img) + 4.
// - Byte 2548 of the image's copy of eltorito.img, 64-bit little-endian:
//   4 x (its extent) + 5, the block from which the code the MBR loaded goes
//   on loading the rest of GRUB.
//
// With both, SeaBIOS boots GRUB from the image written to a disk, and GRUB
// reads its configuration from the ISO9660 tree. Booted from a disc, GRUB's
// El Torito image needs neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "layout/file_patch.hpp"

namespace dp {

constexpr uint64_t GRUB_MBR_BLOCK_AFTER_EXTENT = 4;  // MBR byte 432 = 4 x extent + 4
constexpr size_t GRUB_BOOT_INFO_OFFSET = 2548;       // in eltorito.img
constexpr size_t GRUB_BOOT_INFO_SIZE = 8;
constexpr uint64_t GRUB_BOOT_INFO_BLOCK_AFTER_EXTENT = 5;  // byte 2548 = 4 x extent + 5

// The block address --grub2-mbr writes at MBR byte 432 for a boot image
// whose copy starts at 2048-byte sector `extent`.
uint64_t grub_mbr_boot_block(uint32_t extent);

// The --grub2-boot-info patch of the image's copy of the boot image at
// `extent`; fatal when the file is too short to hold it.
file_patch grub_boot_info_patch(const std::string& path, int64_t byte_size, uint32_t extent);

}  // namespace dp
