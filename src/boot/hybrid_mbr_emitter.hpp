// The system area of an image that boots from a disk as well as from a
// disc (-isohybrid-mbr or --grub2-mbr, -isohybrid-gpt-basdat,
// --protective-msdos-label):
// "Hybrid MBR" writes the first sectors (the master boot record and, with
// a GPT, its primary header and array), "GPT Backup" the backup array and
// header in the last sectors of the image. With both an ISO9660 partition
// and an EFI system partition, the EFI boot image is placed after every
// other file, so that the ISO9660 partition can end where it begins and the
// two never overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boot/system_area.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter.hpp"
#include "settings/settings.hpp"
#include "support/sectors.hpp"

namespace dp {

struct appended_state;

// Whether the options ask for a GPT among these tables is hybrid_gpt_on
// (settings.hpp); whether they ask for the tables at all, and for MBR code,
// the option checks set in the settings (hybrid_tables, hybrid_mbr_code).

// The sectors at the start of the image the tables take: the MBR's, or
// with a GPT the 36 blocks of the MBR, the header, the array and 2 blocks
// of zeros.
uint32_t hybrid_head_sectors(const settings& opts);

// The sectors at the end of the image that hold the backup GPT: its 33
// blocks, after three blocks of zeros, so that the image stays a whole
// number of 2048-byte sectors and the backup header is its last block.
constexpr uint32_t GPT_TAIL_SECTORS = 9;

// The ISOLINUX boot image's hybrid signature: a 32-bit little-endian word
// at byte 64 of isolinux.bin, in the builds whose code a hybrid MBR can
// start from a disk.
constexpr size_t ISOLINUX_SIGNATURE_OFFSET = 64;
constexpr uint32_t ISOLINUX_HYBRID_SIGNATURE = 0x7078c0fb;

// The block a GPT's ISO9660 partition starts at: the volume descriptors
// (the blocks before them hold the tables themselves).
constexpr uint64_t GPT_ISO_FIRST_BLOCK = 64;

// Where the partitions lie, in 512-byte blocks.
struct system_area_layout {
    uint64_t total_blocks = 0;   // the whole image
    uint64_t iso_end_block = 0;  // the block after the ISO9660 partition
    bool has_efi = false;        // an EFI system partition over the EFI image
    uint32_t efi_first_block = 0;
    uint32_t efi_block_count = 0;
    // The appended partitions, each listed as entry `number` of the MBR, or
    // of the GPT when there is one.
    struct appended {
        int number = 0;
        uint8_t mbr_type = 0;
        guid gpt_type{};
        guid id{};
        uint32_t first_block = 0;
        uint32_t block_count = 0;
    };
    std::vector<appended> appended_partitions;
};

// What the options chose.
struct system_area_choices {
    const uint8_t* code = nullptr;  // the -isohybrid-mbr or --grub2-mbr code (432 bytes), or null
    uint64_t bios_boot_block = 0;   // 4 times the x86 boot image's extent (+ 4 for GRUB's)
    uint32_t disk_signature = 0;
    bool gpt = false;
    bool protective_msdos_label = false;
    bool force_bootable = false;
    uint8_t iso_type = PC_TYPE_ISO9660;
    guid disk_guid{};
    guid iso_guid{};
    guid efi_guid{};
    // -partition_offset N: partition 1, the volume's copy, starts at block
    // 4 N (0: at block 0, or with a GPT at GPT_ISO_FIRST_BLOCK).
    uint64_t partition_offset_blocks = 0;
};

// The master boot record: with -isohybrid-mbr alone, partition 1 (active)
// over the ISO9660 volume from block 0 and partition 2 over the EFI image;
// with -efi-boot-partition and appended partitions, partition 1 over the
// EFI image; without a GPT, each appended partition as entry N;
// with a GPT, the protective partition (type 0xEE from block 1 on), or with
// -isohybrid-mbr a hybrid table that lists the GPT's partitions and a type
// 0xEE partition over the blocks before them; --protective-msdos-label
// alone, one partition of type 0 over the image.
mbr_values hybrid_mbr_values(const system_area_layout& layout, const system_area_choices& choices);

// The GPT's partitions: the ISO9660 volume as Basic Data, the EFI image as
// EFI System, each appended partition as entry N (unused entries between).
std::vector<gpt_partition> hybrid_gpt_partitions(const system_area_layout& layout,
                                                 const system_area_choices& choices);

// The first sectors (hybrid_head_sectors of them) and the backup GPT
// (GPT_TAIL_SECTORS), for a GPT's layout.
void build_hybrid_head(uint8_t* sectors, const system_area_layout& layout,
                       const system_area_choices& choices);
void build_gpt_tail(uint8_t* sectors, const system_area_layout& layout,
                    const system_area_choices& choices);

// The image's EFI boot image, to be placed after every other file; null
// when there is no such image or no partition table lists it.
tree_entry* hybrid_efi_image(build_context& ctx);

class hybrid_mbr_emitter : public emitter {
   public:
    hybrid_mbr_emitter(build_context& ctx, const appended_state* appended)
        : ctx_(ctx), appended_(appended) {}
    const char* name() const override { return "Hybrid MBR"; }
    uint32_t sectors(uint32_t start) override;
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    const appended_state* appended_;
    std::vector<uint8_t> bytes_;
};

class gpt_backup_emitter : public emitter {
   public:
    gpt_backup_emitter(build_context& ctx, const appended_state* appended)
        : ctx_(ctx), appended_(appended) {}
    const char* name() const override { return "GPT Backup"; }
    uint32_t sectors(uint32_t /*start*/) override { return GPT_TAIL_SECTORS; }
    void finalize() override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    const appended_state* appended_;
    std::vector<uint8_t> bytes_;
};

// `appended`: the appended partitions the tables list (null: none).
std::unique_ptr<emitter> make_hybrid_mbr_emitter(build_context& ctx,
                                                 const appended_state* appended);
std::unique_ptr<emitter> make_gpt_backup_emitter(build_context& ctx,
                                                 const appended_state* appended);

}  // namespace dp
