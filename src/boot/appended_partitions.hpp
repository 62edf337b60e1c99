// Partitions appended after the volume (-append_partition N TYPE FILE):
// each FILE's bytes after everything else the image holds (pads included;
// only a GPT's backup and, with UDF, its closing anchors come later), in the
// order of N. Each starts on a 32 KiB boundary of the image (zeros fill the
// gap before the first) and is padded with zeros to a multiple of 32 KiB;
// the table lists it as entry N over those whole sectors, so that its start
// and end fall on 64-block boundaries, those of the GPT's ISO9660
// partition, which partitioning tools take as the disk's alignment. An El Torito entry may name one
// of them
// (--interval:appended_partition_N:all::) instead of a file of the tree.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "boot/system_area.hpp"
#include "settings/settings.hpp"
#include "layout/build_context.hpp"
#include "layout/emitter.hpp"

namespace dp {

// Where appended partitions start and how they are padded, in 2048-byte
// sectors (32 KiB, 64 blocks of 512 bytes).
constexpr uint32_t APPENDED_ALIGNMENT = 16;

// An appended partition where it was placed.
struct appended_partition_place {
    int number = 0;  // the entry of the table, 1-4
    std::string path;
    int64_t byte_size = 0;
    uint32_t first_sector = 0;  // 2048-byte sectors from the start of the image
    uint32_t sectors = 0;
    uint8_t mbr_type = 0;  // the type for an MBR entry, when it has one
    guid gpt_type{};       // the type for a GPT entry, when it has one
};

struct appended_state {
    std::vector<appended_partition_place> parts;  // in image order, that of N
};

// The type GUID of an MBR type byte (0xef EFI System, 0x83 Linux data,
// the FAT and NTFS bytes Basic Data ...); false for a byte without one.
bool gpt_type_of_mbr_type(uint8_t type, guid& out);
// The MBR type byte of a type GUID; 0 for a GUID without one.
uint8_t mbr_type_of_gpt_type(const guid& type);

// Appended partition `number` as placed, or null when none has it (or
// `state` is null: no partition is appended).
const appended_partition_place* find_appended_partition(const appended_state* state, int number);

// "Appended Partitions": the files' sectors. Sizing places them (the files
// are measured then) in the appended state; writing copies them.
class appended_partitions_emitter : public emitter {
   public:
    appended_partitions_emitter(build_context& ctx, appended_state& state)
        : ctx_(ctx), state_(state) {}
    const char* name() const override { return "Appended Partitions"; }
    uint32_t sectors(uint32_t start) override;
    void write(output_sink& out) override;

   private:
    build_context& ctx_;
    appended_state& state_;
};

std::unique_ptr<emitter> make_appended_partitions_emitter(build_context& ctx,
                                                          appended_state& state);

}  // namespace dp
