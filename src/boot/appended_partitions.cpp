/*
 * Places the files given as appended partitions behind the volume, copies them there, and
 * translates between MBR type bytes and GPT type GUIDs. The sizing call, sectors(), orders the
 * files by partition number, measures them and records each place in the shared appended_state.
 * write() and find_appended_partition() read that state, so sizing has to come before both.
 */
#include "boot/appended_partitions.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "layout/emitter_chain.hpp"
#include "output/output_sink.hpp"
#include "support/diagnostics.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

struct type_pair {
    uint8_t mbr;
    const char* gpt;
};

// The MBR bytes and the GPT types that stand for the same kind of
// partition. The first row of a GUID gives the byte it maps back to.
constexpr type_pair TYPE_PAIRS[] = {
    {0xef, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},  // EFI System
    {0x83, "0FC63DAF-8483-4772-8E79-3D69D8477DE4"},  // Linux data
    {0x0c, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},  // FAT32 (LBA): Basic Data
    {0x01, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},  // FAT12
    {0x04, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},  // FAT16 < 32 MiB
    {0x06, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},  // FAT16
    {0x07, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},  // NTFS, exFAT
    {0x0b, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},  // FAT32
    {0x0e, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},  // FAT16 (LBA)
    {0x82, "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"},  // Linux swap
    {0x8e, "E6D6D379-F507-44C2-A23C-238F2A3DF928"},  // Linux LVM
    {0xfd, "A19D880F-05FC-4D3B-A006-743F0F84911E"},  // Linux RAID
    {0x17, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},  // the ISO9660 byte of hybrid images
};

// Rounds up to a multiple of 16 sectors. For 17 the remainder is 1, so 15 are added to give 32;
// for 32 the outer modulo turns 16 into 0 and nothing is added.
uint32_t aligned(uint32_t sector) {
    return run_end(sector, (APPENDED_ALIGNMENT - sector % APPENDED_ALIGNMENT) % APPENDED_ALIGNMENT);
}

}  // namespace

// Leaves `out` as it was when no row has the byte.
bool gpt_type_of_mbr_type(uint8_t type, guid& out) {
    for (const type_pair& pair : TYPE_PAIRS)
        if (pair.mbr == type) return parse_guid(pair.gpt, out);
    return false;
}

// Row order matters: 0x07 maps to the Basic Data GUID, but that GUID maps back to 0x0c, its first
// row.
uint8_t mbr_type_of_gpt_type(const guid& type) {
    for (const type_pair& pair : TYPE_PAIRS) {
        guid g{};
        if (parse_guid(pair.gpt, g) && g == type) return pair.mbr;
    }
    return 0;
}

const appended_partition_place* find_appended_partition(const appended_state* state, int number) {
    if (!state) return nullptr;
    for (const appended_partition_place& part : state->parts)
        if (part.number == number) return &part;
    return nullptr;
}

// Rebuilds the list from nothing, so sizing twice does not double the parts. The result counts the
// gap before the first partition as well.
uint32_t appended_partitions_emitter::sectors(uint32_t start) {
    appended_state& state = state_;
    state.parts.clear();
    std::vector<const appended_partition_options*> given;
    for (const appended_partition_options& part : ctx_.opts.appended_partitions)
        given.push_back(&part);
    // Sorts pointers, which leaves the options themselves in the order given.
    std::sort(given.begin(), given.end(),
              [](const auto* a, const auto* b) { return a->number < b->number; });
    uint32_t at = aligned(start);
    for (const appended_partition_options* part : given) {
        // Checked with the options; measured again here, as it is copied.
        struct stat st;
        if (stat(part->path.c_str(), &st) != 0)
            fatal_sys("Cannot read appended partition file '%s'.\n", part->path.c_str());
        if (!S_ISREG(st.st_mode) || st.st_size <= 0)
            fatal("Appended partition file '%s' is not a regular file with data.\n",
                  part->path.c_str());
        appended_partition_place place;
        place.number = part->number;
        place.path = part->path;
        place.byte_size = st.st_size;
        place.first_sector = at;
        // Clamped before narrowing, so that a huge file cannot wrap round to a small count.
        place.sectors = static_cast<uint32_t>(
            std::min<uint64_t>(sectors_for(static_cast<uint64_t>(st.st_size)), UINT32_MAX));
        place.sectors = aligned(place.sectors);
        // A negative mbr_type means the type was given as a GUID. The other form is filled in from
        // the table; without a matching row it stays zero.
        if (part->mbr_type >= 0) {
            place.mbr_type = static_cast<uint8_t>(part->mbr_type);
            gpt_type_of_mbr_type(place.mbr_type, place.gpt_type);
        } else {
            place.gpt_type = part->type_guid;
            place.mbr_type = mbr_type_of_gpt_type(place.gpt_type);
        }
        // Start and length are both multiples of 16, so the next partition needs no gap.
        at = run_end(at, place.sectors);
        state.parts.push_back(std::move(place));
    }
    return at - start;
}

void appended_partitions_emitter::write(output_sink& out) {
    uint32_t at = start;
    for (const appended_partition_place& part : state_.parts) {
        out.write_zero_sectors(part.first_sector - at);
        out.copy_file(part.path, part.byte_size, 0);
        uint32_t copied = static_cast<uint32_t>(sectors_for(static_cast<uint64_t>(part.byte_size)));
        // A file of 5000 bytes fills 3 sectors, counting the last one whole, and 13 zero sectors
        // bring it to 16.
        out.write_zero_sectors(part.sectors - copied);
        at = part.first_sector + part.sectors;
    }
}

std::unique_ptr<emitter> make_appended_partitions_emitter(build_context& ctx,
                                                          appended_state& state) {
    return std::make_unique<appended_partitions_emitter>(ctx, state);
}

}  // namespace dp
