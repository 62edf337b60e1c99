// "EFI Boot Partition": the first sector of the image, holding a PC
// partition table whose one partition, of type 0xEF, covers the first El
// Torito boot image of platform efi. Firmware that is handed the image as
// a disk (a USB stick written with dd) then finds that FAT image as its EFI
// system partition; the ISO9660 volume from sector 16 on is unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "support/sectors.hpp"

namespace dp {

// The partition of a boot image, in 512-byte blocks from the start of the
// medium: its first sector times 4, and its size rounded up to a block.
struct efi_partition_extent {
    uint32_t first_block = 0;
    uint32_t block_count = 0;
};

// The partition for an image at `sector` of `byte_size` bytes; fatal when
// it is empty or lies beyond what the table's 32-bit fields can address.
efi_partition_extent efi_partition_for(uint32_t sector, int64_t byte_size, const std::string& path);

// Fills the 2048-byte first sector: the few bytes of code that hand a BIOS
// on to its next boot device (a table without code would have it run
// zeros), the one partition, the 0x55 0xAA signature at bytes 510 and 511,
// zeros elsewhere. `status` is the partition's (0x80 with --mbr-force-bootable).
void build_efi_partition_sector(uint8_t* sector, const efi_partition_extent& extent,
                                uint8_t status = 0);

class efi_partition_emitter : public emitter {
   public:
    explicit efi_partition_emitter(build_context& ctx) : ctx_(ctx) {}
    const char* name() const override { return "EFI Boot Partition"; }
    uint32_t sectors(uint32_t start) override;
    // The partition covers the boot image where it was placed.
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    uint8_t sector_[SECTOR_SIZE] = {};
};

std::unique_ptr<emitter> make_efi_partition_emitter(build_context& ctx);

}  // namespace dp
