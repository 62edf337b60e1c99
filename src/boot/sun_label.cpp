/*
 * Builds, places and encodes the partition tables of Sun labels. A setup function turns the list
 * of names into a sun_label_state with tags and sizes. place_boot_partitions() then adds the
 * starts and the image length, which depend on where the image ends, and overlay_sun_label()
 * encodes the result into the first sector. Encoding before placement would give zero starts and
 * no image length. Boot file sizes are rounded to whole cylinders at setup, so the later divisions
 * into cylinders and sectors leave no remainder.
 */
#include "boot/sun_label.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

namespace dp {

namespace {

constexpr uint32_t LABEL_SANITY = 0x600DDEEE;
constexpr unsigned LABEL_MAGIC = 0xDABE;
constexpr unsigned LABEL_VERSION = 1;
constexpr unsigned ROTATIONS_PER_MINUTE = 350;

// The list split at every comma: "a,,b" is three names, the middle empty.
std::vector<std::string> split_names(const std::string& list) {
    std::vector<std::string> names;
    size_t from = 0;
    for (;;) {
        size_t comma = list.find(',', from);
        // For the last name comma is npos, and substr clips the oversized count to the end of the
        // string. An empty list gives one empty name, hence no boot partition.
        names.push_back(list.substr(from, comma - from));
        if (comma == std::string::npos) return names;
        from = comma + 1;
    }
}

// Blocks of a boot image: its size rounded up to whole cylinders.
uint32_t boot_image_blocks(const std::string& name) {
    struct stat st;
    // Read permission is tested now, so that an unreadable file stops the run at setup and not
    // when its partition is copied.
    if (stat(name.c_str(), &st) != 0 || access(name.c_str(), R_OK) != 0)
        fatal_sys("Cannot access '%s'.\n", name.c_str());
    const uint64_t cylinder_bytes = uint64_t{SUN_CYLINDER_BLOCKS} * SUN_BLOCK_SIZE;
    // A cylinder has 327680 bytes, so a 400000-byte file gives 727679 / 327680 = 2 cylinders, or
    // 1280 blocks. An empty file gives 0 blocks, and placement then passes over it.
    uint64_t cylinders = (static_cast<uint64_t>(st.st_size) + cylinder_bytes - 1) / cylinder_bytes;
    return static_cast<uint32_t>(cylinders * SUN_CYLINDER_BLOCKS);
}

void set_partition(sun_partition& p, unsigned tag, unsigned flags) {
    p.tag = tag;
    p.flags = flags;
}

// Copies at most 127 characters of the label text, or the default text.
void put_label_text(uint8_t* field, const std::string& text, const char* fallback) {
    std::string chosen = text.empty() ? std::string(fallback) : text;
    // The last of the 128 bytes is left alone; it ends the text because the encoders start from a
    // zeroed label.
    size_t n = std::min(chosen.size(), SUN_LABEL_TEXT - 1);
    for (size_t i = 0; i < n; ++i) field[i] = static_cast<uint8_t>(chosen[i]);
}

// Must run after the other fields are set, since the sum covers them. Once it is stored, all 256
// words of the label XOR to zero.
void put_checksum(uint8_t* label, bool big_endian) {
    unsigned sum = sun_label_checksum(label, big_endian);
    if (big_endian)
        set_be16(label + sparc_label_field::checksum, sum);
    else
        set_le16(label + x86_label_field::checksum, sum);
}

}  // namespace

sun_label_state setup_sparc_partitions(const std::string& list) {
    sun_label_state state;
    state.kind = sun_label_kind::sparc;
    std::vector<std::string> names = split_names(list);
    if (names.size() > SUN_PARTITIONS - 1) fatal("Too many boot partitions.\n");
    // Shifted by one because partition 0 is the image: "a,,b" names partitions 1 and 3.
    for (size_t i = 0; i < names.size(); ++i) state.sun_boot_files[i + 1] = names[i];
    set_partition(state.partitions[0], SUN_TAG_ROOT, SUN_FLAG_READ_ONLY);
    for (size_t i = 1; i < SUN_PARTITIONS; ++i) {
        const std::string& name = state.sun_boot_files[i];
        if (name.empty()) continue;
        // place_sparc() fills in this partition and the later ones; names after the repeat mark
        // are not looked at.
        if (name == SUN_REPEAT_NAME) break;
        state.partitions[i].blocks = boot_image_blocks(name);
        set_partition(state.partitions[i], SUN_TAG_BOOT, SUN_FLAG_READ_ONLY);
    }
    return state;
}

sun_label_state setup_x86_partitions(const std::string& list) {
    sun_label_state state;
    state.kind = sun_label_kind::x86;
    set_partition(state.partitions[0], SUN_TAG_BOOT, SUN_FLAG_READ_ONLY);
    set_partition(state.partitions[1], SUN_TAG_ROOT, SUN_FLAG_READ_ONLY);
    set_partition(state.partitions[2], SUN_TAG_WHOLE_DISK, 0);
    std::vector<std::string> names = split_names(list);
    if (names.size() > SUN_PARTITIONS) fatal("Too many boot partitions.\n");
    // The position in the list is the partition number, so "a,,,b" names partitions 0 and 3.
    for (size_t i = 0; i < names.size(); ++i) state.sun_boot_files[i] = names[i];
    for (size_t i = 0; i < SUN_PARTITIONS; ++i) {
        const std::string& name = state.sun_boot_files[i];
        if (name.empty()) continue;
        if (i == 1 || i == 2) fatal("Partition %d may not have a filename.\n", static_cast<int>(i));
        state.partitions[i].blocks = boot_image_blocks(name);
        // Partition 0 keeps the boot tag set above.
        if (i >= 3) set_partition(state.partitions[i], SUN_TAG_ROOT, SUN_FLAG_READ_ONLY);
    }
    return state;
}

namespace {

// SPARC: partition 0 is the padded image; the boot partitions follow it
// cylinder by cylinder. "..." repeats the partition before it to the end.
uint32_t place_sparc(sun_label_state& state, uint32_t image_blocks) {
    auto& p = state.partitions;
    p[0].blocks = image_blocks;
    uint32_t cylinder = 0;
    uint32_t extra_blocks = 0;
    for (size_t i = 0; i < SUN_PARTITIONS; ++i) {
        // Repeats share the blocks of the partition before them, so they add nothing to
        // extra_blocks. A mark in partition 1 repeats the image itself.
        if (i > 0 && state.sun_boot_files[i] == SUN_REPEAT_NAME) {
            for (size_t j = i; j < SUN_PARTITIONS; ++j) {
                p[j].start = p[i - 1].start;
                p[j].blocks = p[i - 1].blocks;
                set_partition(p[j], SUN_TAG_BOOT, SUN_FLAG_READ_ONLY);
            }
            break;
        }
        if (p[i].blocks == 0) continue;
        // An image of 1280 blocks and two boot partitions of 640 get the starts 0, 2 and 3, with
        // extra_blocks ending at 1280.
        p[i].start = cylinder;
        cylinder += p[i].blocks / SUN_CYLINDER_BLOCKS;
        if (i > 0) extra_blocks += p[i].blocks;
    }
    return extra_blocks;
}

// x86: blocks count from the PC partition, one block into the medium. The
// image (partition 1) comes first, then partition 0, then 3 to 7;
// partition 2 is the whole disk.
uint32_t place_x86(sun_label_state& state, uint32_t image_blocks) {
    // Partition 0 is walked before the image although it lies after it. That does not disturb
    // partitions 3 to 7, which need only the sum of both lengths, and the starts of 0 and 1 are
    // replaced after the loop.
    static constexpr size_t WALK[] = {0, 1, 3, 4, 5, 6, 7};
    auto& p = state.partitions;
    p[1].blocks = image_blocks;
    uint32_t cylinder = 0;
    uint32_t extra_blocks = 0;
    for (size_t i : WALK) {
        if (p[i].blocks == 0) continue;
        // The 1 taken off converts a block of the medium to one of the PC partition. With an image
        // of 1280 blocks and 640 in partition 0, partition 3 starts at 3 * 640 - 1 = 1919.
        p[i].start = cylinder * SUN_CYLINDER_BLOCKS - 1;
        cylinder += p[i].blocks / SUN_CYLINDER_BLOCKS;
        if (i != 1) extra_blocks += p[i].blocks;
    }
    p[0].start = image_blocks - 1;
    p[1].start = 0;
    // One block short, because block 0 of the medium lies in front of the PC partition.
    p[1].blocks = image_blocks - 1;
    p[2].start = 0;
    p[2].blocks = image_blocks + extra_blocks;
    state.mbr_blocks = image_blocks + extra_blocks - 1;
    return extra_blocks;
}

}  // namespace

// With 200 sectors used and one boot partition of 640 blocks, the image is padded to 320 sectors
// and the result is 120 + 640 / 4 = 280. A further call with another start works the layout out
// afresh, since the boot file sizes from setup are kept.
uint32_t place_boot_partitions(sun_label_state& state, uint32_t next_free_sector) {
    uint32_t padded = round_up(next_free_sector, SUN_CYLINDER_SECTORS);
    uint32_t image_blocks = padded * SUN_SECTOR_BLOCKS;
    uint32_t extra_blocks = state.kind == sun_label_kind::sparc ? place_sparc(state, image_blocks)
                                                                : place_x86(state, image_blocks);
    return padded - next_free_sector + extra_blocks / SUN_SECTOR_BLOCKS;
}

unsigned sun_label_checksum(const uint8_t* label, bool big_endian) {
    unsigned sum = 0;
    // Stops two bytes early to leave out the checksum word itself.
    for (size_t at = 0; at < SUN_LABEL_SIZE - 2; at += 2)
        sum ^= big_endian ? get_be16(label + at) : get_le16(label + at);
    return sum;
}

namespace {

// A field of fixed value: offset, width in bytes (2 or 4) and value.
struct fixed_field {
    size_t offset;
    int width;
    uint32_t value;
};

// Zero-valued fields (alternate cylinders, skew) are listed for the record.
constexpr fixed_field SPARC_FIXED[] = {
    {sparc_label_field::version, 4, LABEL_VERSION},
    {sparc_label_field::partition_count, 2, SUN_PARTITIONS},
    {sparc_label_field::sanity, 4, LABEL_SANITY},
    {sparc_label_field::rpm, 2, ROTATIONS_PER_MINUTE},
    {sparc_label_field::physical_cylinders, 2, SUN_CYLINDERS},
    {sparc_label_field::interleave, 2, 1},
    {sparc_label_field::data_cylinders, 2, SUN_CYLINDERS},
    {sparc_label_field::alternate_cylinders, 2, 0},
    {sparc_label_field::heads, 2, 1},
    {sparc_label_field::blocks_per_track, 2, SUN_CYLINDER_BLOCKS},
    {sparc_label_field::magic, 2, LABEL_MAGIC},
};

constexpr fixed_field X86_FIXED[] = {
    {x86_label_field::sanity, 4, LABEL_SANITY},
    {x86_label_field::version, 4, LABEL_VERSION},
    {x86_label_field::sector_size, 2, SUN_BLOCK_SIZE},
    {x86_label_field::partition_count, 2, x86_label_field::partition_slots},
    {x86_label_field::physical_cylinders, 4, SUN_CYLINDERS},
    {x86_label_field::data_cylinders, 4, SUN_CYLINDERS},
    {x86_label_field::alternate_cylinders, 2, 0},
    {x86_label_field::heads, 4, 1},
    {x86_label_field::blocks_per_track, 4, SUN_CYLINDER_BLOCKS},
    {x86_label_field::interleave, 2, 1},
    {x86_label_field::skew, 2, 0},
    {x86_label_field::rpm, 2, ROTATIONS_PER_MINUTE},
    {x86_label_field::magic, 2, LABEL_MAGIC},
};

// A width other than 4 is written as 2 bytes, so the tables must list no other size.
void put_field(uint8_t* p, int width, uint32_t value, bool big_endian) {
    if (width == 4)
        big_endian ? set_be32(p, value) : set_le32(p, value);
    else
        big_endian ? set_be16(p, value) : set_le16(p, value);
}

template <size_t N>
void put_fixed(uint8_t* label, const fixed_field (&fields)[N], bool big_endian) {
    for (const fixed_field& f : fields) put_field(label + f.offset, f.width, f.value, big_endian);
}

}  // namespace

std::array<uint8_t, SUN_LABEL_SIZE> encode_sparc_label(const sun_label_state& state) {
    namespace f = sparc_label_field;
    std::array<uint8_t, SUN_LABEL_SIZE> label{};
    uint8_t* b = label.data();
    put_label_text(b + f::ascii_label, state.label_text, SPARC_DEFAULT_LABEL);
    put_fixed(b, SPARC_FIXED, true);
    for (size_t i = 0; i < SUN_PARTITIONS; ++i) {
        const sun_partition& p = state.partitions[i];
        // Tags and sizes live in two separate tables: partition 3 has its tag at 142 + 3 * 4 = 154
        // and its start at 444 + 3 * 8 = 468.
        uint8_t* info = b + f::partition_info + i * f::info_entry;
        uint8_t* map = b + f::partition_map + i * f::map_entry;
        set_be16(info, p.tag);        // tag
        set_be16(info + 2, p.flags);  // flags
        set_be32(map, p.start);       // starting cylinder
        set_be32(map + 4, p.blocks);  // number of blocks
    }
    put_checksum(b, true);
    return label;
}

std::array<uint8_t, SUN_LABEL_SIZE> encode_x86_label(const sun_label_state& state) {
    namespace f = x86_label_field;
    std::array<uint8_t, SUN_LABEL_SIZE> label{};
    uint8_t* b = label.data();
    put_label_text(b + f::ascii_label, state.label_text, X86_DEFAULT_LABEL);
    put_fixed(b, X86_FIXED, false);
    // The label declares 16 slots but the state has 8 partitions; slots 8 to 15 stay zero from the
    // initialization. Partition 3 is at 72 + 3 * 12 = 108.
    for (size_t i = 0; i < SUN_PARTITIONS; ++i) {
        const sun_partition& p = state.partitions[i];
        uint8_t* entry = b + f::partitions + i * f::partition_entry;
        set_le16(entry, p.tag);         // tag
        set_le16(entry + 2, p.flags);   // flags
        set_le32(entry + 4, p.start);   // first block
        set_le32(entry + 8, p.blocks);  // number of blocks
    }
    put_checksum(b, false);
    return label;
}

// Needs mbr_blocks from place_x86(); the length excludes block 0, which holds this table.
std::array<uint8_t, pc_table::size> encode_mbr_table(const sun_label_state& state) {
    std::array<uint8_t, pc_table::size> table{};
    encode_pc_partition(table.data(), 0,
                        {PC_PARTITION_ACTIVE, PC_TYPE_SOLARIS, 1, state.mbr_blocks});
    set_pc_table_signature(table.data());
    return table;
}

// Changes only the bytes of the label structures, so the rest of a generic boot sector survives.
// SPARC replaces bytes 0 to 511; x86 replaces the table at the end of the first block and bytes
// 1024 to 1535, leaving the boot code before the table in place.
void overlay_sun_label(const sun_label_state& state, uint8_t* sector) {
    if (state.kind == sun_label_kind::sparc) {
        auto label = encode_sparc_label(state);
        std::copy(label.begin(), label.end(), sector + SPARC_LABEL_OFFSET);
        return;
    }
    auto table = encode_mbr_table(state);
    std::copy(table.begin(), table.end(), sector + pc_table::block_offset);
    auto label = encode_x86_label(state);
    std::copy(label.begin(), label.end(), sector + X86_LABEL_OFFSET);
}

}  // namespace dp
