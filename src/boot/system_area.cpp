/*
 * Fills caller-supplied buffers with the boot record and GUID partition tables of a hybrid image,
 * and derives the identifiers they carry. The partition array has to be complete before either
 * header is built, because each header stores a checksum of it. Primary and backup headers come
 * from the same function and differ only in where they say they and their arrays lie.
 */
#include "boot/system_area.hpp"

#include <cstring>

#include "support/crc32.hpp"
#include "support/encoders.hpp"

namespace dp {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The parse result is ignored: malformed text would give an all-zero GUID, so this is meant for
// literals known to be well formed.
guid must_parse(std::string_view text) {
    guid g{};
    parse_guid(text, g);
    return g;
}

// One 64-bit FNV-1a pass from `seed`, finished with a multiply-xorshift
// mix so that nearby texts give unrelated digests.
uint64_t hash64(std::string_view text, uint64_t seed) {
    uint64_t h = seed;
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    // Each shift-xor and each odd multiplication can be undone modulo 2^64, so the mix never
    // merges two different states.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

}  // namespace

const guid GPT_TYPE_EFI_SYSTEM = must_parse("C12A7328-F81F-11D2-BA4B-00A0C93EC93B");
const guid GPT_TYPE_BASIC_DATA = must_parse("EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");

void build_mbr(uint8_t* block, const mbr_values& values) {
    std::memset(block, 0, MBR_BLOCK_SIZE);
    if (values.code) {
        std::memcpy(block + mbr::code, values.code, mbr::code_size);
        // Written after the code copy, into the 8 bytes that directly follow the 432 bytes of
        // code.
        set_le64(block + mbr::boot_block, values.boot_block);
    } else {
        std::memcpy(block + mbr::code, MBR_RETURN_TO_BIOS, sizeof MBR_RETURN_TO_BIOS);
    }
    set_le32(block + mbr::disk_signature, values.disk_signature);
    uint8_t* table = block + mbr::table;
    for (size_t i = 0; i < pc_table::entries; ++i)
        if (values.partitions[i].type != 0 || values.partitions[i].block_count != 0)
            encode_pc_partition(table, i, values.partitions[i]);
    set_pc_table_signature(table);
}

bool parse_guid(std::string_view text, guid& out) {
    // Groups of 4, 2, 2, 2 and 6 bytes; the first three are stored
    // little-endian.
    static constexpr size_t group_bytes[] = {4, 2, 2, 2, 6};
    // 32 digits and 4 hyphens. This check keeps every index below inside the text, since the loops
    // consume exactly 36 characters.
    if (text.size() != 36) return false;
    guid g{};
    size_t at = 0;
    size_t byte = 0;
    for (size_t group = 0; group < 5; ++group) {
        if (group > 0) {
            if (text[at] != '-') return false;
            ++at;
        }
        uint8_t bytes[6] = {};
        for (size_t i = 0; i < group_bytes[group]; ++i) {
            int high = hex_digit(text[at]);
            int low = hex_digit(text[at + 1]);
            if (high < 0 || low < 0) return false;
            bytes[i] = static_cast<uint8_t>(high << 4 | low);
            at += 2;
        }
        // Reverses the first three groups: C12A7328 is stored as 28 73 2A C1, while the last two
        // groups keep their written order.
        for (size_t i = 0; i < group_bytes[group]; ++i)
            g[byte + i] = group < 3 ? bytes[group_bytes[group] - 1 - i] : bytes[i];
        byte += group_bytes[group];
    }
    // Assigned only on success, so a failed parse leaves the caller's value untouched.
    out = g;
    return true;
}

// Six bits are overwritten and 122 survive, so inputs that differ only in those six give the same
// GUID.
guid guid_from_bytes(const uint8_t* bytes16) {
    guid g{};
    std::memcpy(g.data(), bytes16, g.size());
    // The version is the high nibble of the third field (stored
    // little-endian, so byte 7); the variant the top bits of byte 8.
    g[7] = static_cast<uint8_t>((g[7] & 0x0F) | 0x40);
    g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
    return g;
}

void build_gpt_array(uint8_t* array, std::span<const gpt_partition> partitions) {
    std::memset(array, 0, GPT_ARRAY_BYTES);
    size_t index = 0;
    for (const gpt_partition& p : partitions) {
        // Partitions past the 128th are dropped silently; unused entries stay zero from the
        // memset.
        if (index >= gpt::entry_count) break;
        uint8_t* e = array + index * gpt::entry_size;
        std::memcpy(e + gpt::entry::type_guid, p.type.data(), 16);
        std::memcpy(e + gpt::entry::unique_guid, p.id.data(), 16);
        set_le64(e + gpt::entry::first_block, p.first_block);
        set_le64(e + gpt::entry::last_block, p.last_block);
        // A longer name is cut at 36 units, and one that fills the field has no terminator. The
        // unsigned cast stops bytes from 0x80 up from being sign-extended.
        for (size_t i = 0; i < p.name.size() && i < gpt::name_units; ++i)
            set_le16(e + gpt::entry::name + 2 * i, static_cast<unsigned char>(p.name[i]));
        ++index;
    }
}

void build_gpt_header(uint8_t* block, bool primary, uint64_t total_blocks, const guid& disk,
                      const uint8_t* array) {
    namespace h = gpt::header;
    std::memset(block, 0, MBR_BLOCK_SIZE);
    std::memcpy(block + h::signature, "EFI PART", 8);
    set_le32(block + h::revision, 0x00010000);
    set_le32(block + h::header_size, h::size);
    // With 1000 blocks the last is 999: the backup header sits there, its array starts at 999 - 32
    // = 967, and the last usable block is 966.
    uint64_t last = total_blocks - 1;
    set_le64(block + h::current_block, primary ? gpt::primary_header_block : last);
    set_le64(block + h::backup_block, primary ? last : gpt::primary_header_block);
    set_le64(block + h::first_usable, gpt::first_usable_block);
    set_le64(block + h::last_usable, gpt_last_usable(total_blocks));
    std::memcpy(block + h::disk_guid, disk.data(), disk.size());
    set_le64(block + h::array_block, primary ? gpt::primary_array_block : last - gpt::array_blocks);
    set_le32(block + h::entries, gpt::entry_count);
    set_le32(block + h::entry_bytes, gpt::entry_size);
    set_le32(block + h::array_crc, crc32(array, GPT_ARRAY_BYTES));
    // Has to come last: it covers all 92 header bytes, with its own field still zero from the
    // memset.
    set_le32(block + h::header_crc, crc32(block, h::size));
}

std::array<uint8_t, 16> content_digest(std::string_view text) {
    std::array<uint8_t, 16> digest{};
    set_le64(digest.data(), hash64(text, 0xcbf29ce484222325ull));
    // The second seed is the first with its 32-bit halves swapped, so the two halves of the digest
    // differ for the same text. Little-endian storage keeps the bytes the same on every host.
    set_le64(digest.data() + 8, hash64(text, 0x84222325cbf29ce4ull));
    return digest;
}

}  // namespace dp
