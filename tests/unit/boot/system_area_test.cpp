// The hybrid system area's builders: the CRC-32 of the GPT, GUIDs in their
// on-disk order, the MBR's code, signature and table, the GPT's headers and
// array, and the partition tables chosen for each set of options.
#include "boot/system_area.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boot/appended_partitions.hpp"
#include "boot/hybrid_mbr_emitter.hpp"
#include "support/crc32.hpp"
#include "support/encoders.hpp"

namespace dp {
namespace {

// Shows bytes in the order they lie on disk, so a little-endian number reads backwards: 600, which
// is 0x258, appears as 58020000.
std::string hex(const uint8_t* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[p[i] >> 4];
        text += digits[p[i] & 15];
    }
    return text;
}

TEST(Crc32, KnownValues) {
    const std::string check = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xCBF43926u);
    // Zero length must work even with a null pointer, and the CRC of nothing is 0.
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    std::vector<uint8_t> zeros(32, 0);
    // A run of zero bytes does not give 0, which a CRC register started at zero would produce. The
    // initial value therefore matters.
    EXPECT_EQ(crc32(zeros.data(), zeros.size()), 0x190A55ADu);
}

TEST(Guid, TextToDiskOrder) {
    guid g{};
    ASSERT_TRUE(parse_guid("C12A7328-F81F-11D2-BA4B-00A0C93EC93B", g));
    // The first three fields are stored little-endian and the last two in the order of the text:
    // C12A7328 becomes 28732ac1, F81F becomes 1ff8, while BA4B stays ba4b.
    EXPECT_EQ(hex(g.data(), 16), "28732ac11ff8d211ba4b00a0c93ec93b");
    EXPECT_EQ(GPT_TYPE_EFI_SYSTEM, g);
    EXPECT_EQ(hex(GPT_TYPE_BASIC_DATA.data(), 16), "a2a0d0ebe5b9334487c068b6b72699c7");
    // In turn: empty text, no dashes, one digit short, a letter that is not a hex digit, and a
    // wrong character where the last dash belongs.
    for (const char* bad :
         {"", "C12A7328F81F11D2BA4B00A0C93EC93B", "C12A7328-F81F-11D2-BA4B-00A0C93EC93",
          "G12A7328-F81F-11D2-BA4B-00A0C93EC93B", "C12A7328-F81F-11D2-BA4B+00A0C93EC93B"})
        EXPECT_FALSE(parse_guid(bad, g)) << bad;
}

TEST(Guid, DerivedGuidsAreVersion4) {
    uint8_t bytes[16];
    // With all bits set in the input, any bit that comes out clear was forced by the function. The
    // version and variant are the only fields it has to force.
    std::memset(bytes, 0xff, sizeof bytes);
    guid g = guid_from_bytes(bytes);
    EXPECT_EQ(g[7], 0x4f);  // version nibble of the little-endian third field
    EXPECT_EQ(g[8], 0xbf);  // variant 10xx
    EXPECT_EQ(g[0], 0xff);
    // Digests differ with the text and repeat for the same text.
    EXPECT_EQ(content_digest("abc"), content_digest("abc"));
    EXPECT_NE(content_digest("abc"), content_digest("abd"));
    EXPECT_NE(content_digest("disk"), content_digest("ISO9660"));
}

TEST(Mbr, CodeBlockAddressSignatureAndTable) {
    std::vector<uint8_t> code(mbr::code_size);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7 + 1);
    mbr_values v;
    v.code = code.data();
    // Wider than 32 bits on purpose, to show that all eight bytes of the field at 432 are written.
    v.boot_block = 0x1122334455ull;
    v.disk_signature = 0xdeadbeef;
    v.partitions[0] = {0x80, 0x17, 0, 600};
    v.partitions[1] = {0, 0xef, 600, 4096};
    // The block starts out filled with 0xaa, so a byte that build_mbr() fails to write cannot pass
    // for a zero.
    std::vector<uint8_t> block(512, 0xaa);
    build_mbr(block.data(), v);
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 432), code);
    EXPECT_EQ(hex(block.data() + 432, 8), "5544332211000000");
    // The signature takes bytes 440 to 443, and the two bytes between it and the table are zero.
    EXPECT_EQ(hex(block.data() + 440, 6), "efbeadde0000");
    // An entry is status, three address bytes left zero, type, three more zero bytes, then the
    // first block and the count, both 32-bit little-endian. Here that is 0x80, type 0x17, block 0
    // and 600 blocks.
    EXPECT_EQ(hex(block.data() + 446, 16), "80000000170000000000000058020000");
    EXPECT_EQ(hex(block.data() + 462, 16), "00000000ef0000005802000000100000");
    // Entries 3 and 4 were not set and have to be written as zeros.
    for (size_t i = 478; i < 510; ++i) EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(hex(block.data() + 510, 2), "55aa");
}

TEST(Mbr, WithoutCodeTheBiosMovesOn) {
    mbr_values v;
    v.boot_block = 99;  // ignored without code
    v.partitions[0] = {0, 0xee, 1, 1000};
    std::vector<uint8_t> block(512, 0xaa);
    build_mbr(block.data(), v);
    // With no code given, five fixed bytes open the block instead. The rest up to the table is
    // zero, including the place at 432 where the boot block address would go.
    EXPECT_EQ(hex(block.data(), 5), "cd18f4ebfd");
    for (size_t i = 5; i < 446; ++i) EXPECT_EQ(block[i], 0) << i;
    EXPECT_EQ(hex(block.data() + 446, 16), "00000000ee00000001000000e8030000");
    EXPECT_EQ(hex(block.data() + 510, 2), "55aa");
}

TEST(Gpt, ArrayEntries) {
    // A GPT entry holds its last block, not a count, and that block belongs to the partition. An
    // EFI image of 4096 blocks at 600 therefore ends at 600 + 4096 - 1 = 4695.
    std::vector<gpt_partition> parts = {
        {GPT_TYPE_BASIC_DATA, guid_from_bytes(content_digest("a").data()), 64, 599, "ISO9660"},
        {GPT_TYPE_EFI_SYSTEM, guid_from_bytes(content_digest("b").data()), 600, 4695, "EFI boot"},
    };
    std::vector<uint8_t> array(GPT_ARRAY_BYTES, 0xaa);
    build_gpt_array(array.data(), parts);
    EXPECT_EQ(0, std::memcmp(array.data(), GPT_TYPE_BASIC_DATA.data(), 16));
    EXPECT_EQ(0, std::memcmp(array.data() + 16, parts[0].id.data(), 16));
    // First block 64 (0x40) and last block 599 (0x257), each as 64 bits little-endian. The eight
    // attribute bytes after them are zero.
    EXPECT_EQ(hex(array.data() + 32, 16), "40000000000000005702000000000000");
    EXPECT_EQ(hex(array.data() + 48, 8), "0000000000000000");
    // The name is UTF-16LE, two bytes a character, so the seven letters of ISO9660 take 14 bytes
    // and a zero character follows.
    EXPECT_EQ(hex(array.data() + 56, 16), "490053004f0039003600360030000000");
    EXPECT_EQ(0, std::memcmp(array.data() + 128, GPT_TYPE_EFI_SYSTEM.data(), 16));
    EXPECT_EQ(hex(array.data() + 128 + 32, 16), "58020000000000005712000000000000");
    // Two entries of 128 bytes fill the first 256 bytes; the unused entries must be zeros because
    // the array's CRC covers them too.
    for (size_t i = 256; i < array.size(); ++i) ASSERT_EQ(array[i], 0) << i;
}

TEST(Gpt, PrimaryAndBackupHeaders) {
    std::vector<uint8_t> array(GPT_ARRAY_BYTES, 0);
    // One byte is set so that the array's CRC is taken over more than a blank buffer.
    array[0] = 1;
    guid disk = guid_from_bytes(content_digest("disk").data());
    const uint64_t total = 10000;
    struct row {
        bool primary;
        uint64_t current, backup, array_block;
    };
    // The two headers mirror each other: own block and other block change places. The primary
    // array follows its header at block 2, while the backup array comes before its header, 32
    // blocks at 9967 to 9998.
    for (const row& r : {row{true, 1, 9999, 2}, row{false, 9999, 1, 9967}}) {
        std::vector<uint8_t> b(512, 0xaa);
        build_gpt_header(b.data(), r.primary, total, disk, array.data());
        EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data()), 8), "EFI PART");
        EXPECT_EQ(get_le32(b.data() + 8), 0x00010000u);
        EXPECT_EQ(get_le32(b.data() + 12), 92u);
        EXPECT_EQ(get_le32(b.data() + 20), 0u);
        // The upper half is widened to 64 bits before the shift, since shifting a 32-bit value by
        // 32 is undefined.
        auto le64 = [&](size_t at) {
            return get_le32(b.data() + at) | uint64_t{get_le32(b.data() + at + 4)} << 32;
        };
        EXPECT_EQ(le64(24), r.current);
        EXPECT_EQ(le64(32), r.backup);
        // Block 0 is the MBR, 1 the header and 2 to 33 the array, which leaves 34 as the first
        // usable block.
        EXPECT_EQ(le64(40), 34u);
        EXPECT_EQ(le64(48), 9966u);  // the block before the backup array
        EXPECT_EQ(0, std::memcmp(b.data() + 56, disk.data(), 16));
        EXPECT_EQ(le64(72), r.array_block);
        EXPECT_EQ(get_le32(b.data() + 80), 128u);
        EXPECT_EQ(get_le32(b.data() + 84), 128u);
        EXPECT_EQ(get_le32(b.data() + 88), crc32(array.data(), array.size()));
        // The header's CRC covers its 92 bytes with the CRC field zero.
        uint32_t stored = get_le32(b.data() + 16);
        // The field is cleared in the buffer itself, so the stored value had to be read out before
        // this line.
        set_le32(b.data() + 16, 0);
        EXPECT_EQ(stored, crc32(b.data(), 92));
        for (size_t i = 92; i < 512; ++i) ASSERT_EQ(b[i], 0) << i;
    }
}

// The MBR tables chosen for each set of options, over one layout: a
// 10000-block image whose EFI image lies at block 600 (4096 blocks).
TEST(HybridTables, MbrForEachChoice) {
    // The values are the total blocks, the block where the volume's partition ends, whether there
    // is an EFI image, its first block and its length, then the appended partitions.
    system_area_layout efi{10000, 600, true, 600, 4096, {}};
    system_area_layout plain{10000, 10000, false, 0, 0, {}};
    // A GPT image keeps its last 36 blocks, nine sectors, for the backup. The array and header
    // need 33 of them, so the volume's partition ends at 9964.
    system_area_layout plain_gpt{10000, 10000 - 36, false, 0, 0, {}};
    // The contents are irrelevant here: the choice depends on whether there is code at all, and
    // the pointer is passed through unchanged.
    static const uint8_t code[432] = {};
    struct row {
        const char* what;
        system_area_layout layout;
        bool code, gpt, msdos, force;
        uint8_t type;
        pc_partition_values p[4];
    };
    // In the GPT hybrid rows the volume starts at block 64, so it has 600 - 64 = 536 blocks, or
    // 9964 - 64 = 9900 without an EFI image. The protective entry then covers just blocks 1 to 63
    // in front of it. A GPT without code has a single protective entry for blocks 1 to 9999.
    const row rows[] = {
        {"isohybrid, EFI",
         efi,
         true,
         false,
         false,
         false,
         0x17,
         {{0x80, 0x17, 0, 600}, {0, 0xef, 600, 4096}}},
        {"isohybrid, no EFI, type 0x83",
         plain,
         true,
         false,
         false,
         false,
         0x83,
         {{0x80, 0x83, 0, 10000}}},
        {"isohybrid forced: already active",
         efi,
         true,
         false,
         false,
         true,
         0x17,
         {{0x80, 0x17, 0, 600}, {0, 0xef, 600, 4096}}},
        {"GPT: protective", efi, false, true, false, false, 0x17, {{0, 0xee, 1, 9999}}},
        {"GPT forced", efi, false, true, false, true, 0x17, {{0x80, 0xee, 1, 9999}}},
        {"GPT hybrid",
         efi,
         true,
         true,
         false,
         false,
         0x17,
         {{0, 0x17, 64, 536}, {0, 0xef, 600, 4096}, {0, 0xee, 1, 63}}},
        {"GPT hybrid, no EFI",
         plain_gpt,
         true,
         true,
         false,
         false,
         0x17,
         {{0, 0x17, 64, 9900}, {0, 0xee, 1, 63}}},
        {"GPT hybrid forced",
         efi,
         true,
         true,
         false,
         true,
         0x17,
         {{0x80, 0x17, 64, 536}, {0, 0xef, 600, 4096}, {0, 0xee, 1, 63}}},
        {"protective msdos label", plain, false, false, true, false, 0x17, {{0, 0, 0, 10000}}},
        {"protective msdos label forced",
         plain,
         true,
         false,
         true,
         true,
         0x17,
         {{0x80, 0, 0, 10000}}},
    };
    for (const row& r : rows) {
        system_area_choices c;
        c.code = r.code ? code : nullptr;
        c.gpt = r.gpt;
        c.protective_msdos_label = r.msdos;
        c.force_bootable = r.force;
        c.iso_type = r.type;
        mbr_values v = hybrid_mbr_values(r.layout, c);
        EXPECT_EQ(v.code, c.code) << r.what;
        // All four entries are compared. Those a row leaves out are zero there, so an extra
        // partition in the result fails the test.
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(v.partitions[i].status, r.p[i].status) << r.what << " " << i;
            EXPECT_EQ(v.partitions[i].type, r.p[i].type) << r.what << " " << i;
            EXPECT_EQ(v.partitions[i].first_block, r.p[i].first_block) << r.what << " " << i;
            EXPECT_EQ(v.partitions[i].block_count, r.p[i].block_count) << r.what << " " << i;
        }
    }
}

// The partitions never overlap, and the GPT's lie between its usable blocks.
TEST(HybridTables, GptPartitionsWithinTheUsableBlocks) {
    system_area_layout efi{10000, 600, true, 600, 4096, {}};
    system_area_choices c;
    c.gpt = true;
    std::vector<gpt_partition> parts = hybrid_gpt_partitions(efi, c);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].type, GPT_TYPE_BASIC_DATA);
    // Block 34 would already be usable, but the volume's partition starts at 64.
    EXPECT_EQ(parts[0].first_block, 64u);
    EXPECT_EQ(parts[0].last_block, 599u);
    EXPECT_EQ(parts[0].name, "ISO9660");
    EXPECT_EQ(parts[1].type, GPT_TYPE_EFI_SYSTEM);
    EXPECT_EQ(parts[1].first_block, 600u);
    EXPECT_EQ(parts[1].last_block, 4695u);
    EXPECT_EQ(parts[1].name, "EFI boot");
    for (const gpt_partition& p : parts) {
        EXPECT_GE(p.first_block, gpt::first_usable_block);
        // For 10000 blocks the last usable one is 9966, just before the backup array.
        EXPECT_LE(p.last_block, gpt_last_usable(efi.total_blocks));
    }
}

// Appended partitions: entry N of the MBR, whatever entries before it
// are empty or used (the volume, the EFI image, -efi-boot-partition's), and
// --mbr-force-bootable on partition 1 even when it is an appended one; with
// a GPT, entry N of its array (empty entries between) and none in the MBR.
TEST(HybridTables, AppendedPartitions) {
    // An appended partition is given by its number, MBR type, GPT type, GUID, first block and
    // length. This one covers blocks 9000 to 9511, so the next can start at 9512.
    system_area_layout::appended esp{2, 0xef, GPT_TYPE_EFI_SYSTEM, {}, 9000, 512};
    system_area_layout::appended data{4, 0x83, {}, {}, 9512, 64};
    system_area_layout::appended first{1, 0x0c, GPT_TYPE_BASIC_DATA, {}, 9000, 512};
    // The volume ends at 9000, where the appended partitions begin.
    system_area_layout with_iso{10000, 9000, false, 0, 0, {esp, data}};
    system_area_layout alone{10000, 9000, false, 0, 0, {first, data}};
    system_area_layout efi_partition{10000, 600, true, 600, 4096, {esp, data}};
    static const uint8_t code[432] = {};
    struct row {
        const char* what;
        system_area_layout layout;
        bool code, force;
        pc_partition_values p[4];
    };
    // An appended partition keeps its own number, so an empty entry stays between 2 and 4 instead
    // of the table closing up. Without code the volume gets no entry, which leaves entry 1 to an
    // appended partition or to the EFI image.
    const row rows[] = {
        {"isohybrid, appended 2 and 4",
         with_iso,
         true,
         false,
         {{0x80, 0x17, 0, 9000}, {0, 0xef, 9000, 512}, {}, {0, 0x83, 9512, 64}}},
        {"isohybrid, EFI image, appended 2: the option checks refuse it; 3 is free",
         {10000, 600, true, 600, 4096, {{3, 0xef, {}, {}, 9000, 512}}},
         true,
         false,
         {{0x80, 0x17, 0, 600}, {0, 0xef, 600, 4096}, {0, 0xef, 9000, 512}}},
        {"no code: appended 1 and 4",
         alone,
         false,
         false,
         {{0, 0x0c, 9000, 512}, {}, {}, {0, 0x83, 9512, 64}}},
        {"no code, forced: appended 1 active",
         alone,
         false,
         true,
         {{0x80, 0x0c, 9000, 512}, {}, {}, {0, 0x83, 9512, 64}}},
        {"-efi-boot-partition: EFI image 1, appended 2 and 4",
         efi_partition,
         false,
         false,
         {{0, 0xef, 600, 4096}, {0, 0xef, 9000, 512}, {}, {0, 0x83, 9512, 64}}},
        {"-efi-boot-partition forced",
         efi_partition,
         false,
         true,
         {{0x80, 0xef, 600, 4096}, {0, 0xef, 9000, 512}, {}, {0, 0x83, 9512, 64}}},
    };
    for (const row& r : rows) {
        // iso_type is not set here, so the 0x17 expected for the volume is the default.
        system_area_choices c;
        c.code = r.code ? code : nullptr;
        c.force_bootable = r.force;
        mbr_values v = hybrid_mbr_values(r.layout, c);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(v.partitions[i].status, r.p[i].status) << r.what << " " << i;
            EXPECT_EQ(v.partitions[i].type, r.p[i].type) << r.what << " " << i;
            EXPECT_EQ(v.partitions[i].first_block, r.p[i].first_block) << r.what << " " << i;
            EXPECT_EQ(v.partitions[i].block_count, r.p[i].block_count) << r.what << " " << i;
        }
    }

    // A GPT: the MBR is protective (or hybrid without the appended ones).
    system_area_choices c;
    c.gpt = true;
    // The table has the protective entry alone: appended partition 2 must not appear in entry 2.
    mbr_values v = hybrid_mbr_values(with_iso, c);
    EXPECT_EQ(v.partitions[0].type, PC_TYPE_GPT_PROTECTIVE);
    EXPECT_EQ(v.partitions[1].type, 0);
    // With code the volume takes entry 1 and the protective partition entry 2. The appended ones
    // are still left to the GPT.
    c.code = code;
    v = hybrid_mbr_values(with_iso, c);
    EXPECT_EQ(v.partitions[0].type, 0x17);
    EXPECT_EQ(v.partitions[1].type, PC_TYPE_GPT_PROTECTIVE);
    EXPECT_EQ(v.partitions[2].type, 0);
    // Entry N of the GPT is parts[N - 1], so the highest number, 4, sets the size and the unused
    // partition 3 needs a place holder.
    std::vector<gpt_partition> parts = hybrid_gpt_partitions(with_iso, c);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].last_block, 8999u);
    EXPECT_EQ(parts[1].type, GPT_TYPE_EFI_SYSTEM);
    EXPECT_EQ(parts[1].first_block, 9000u);
    EXPECT_EQ(parts[1].last_block, 9511u);
    EXPECT_EQ(parts[1].name, "Appended 2");
    EXPECT_EQ(parts[2].type, guid{});  // unused entry 3
    EXPECT_EQ(parts[2].first_block, 0u);
    EXPECT_EQ(parts[3].first_block, 9512u);
    // 9512 + 64 - 1, as the last block is part of the partition.
    EXPECT_EQ(parts[3].last_block, 9575u);
    std::vector<uint8_t> array(GPT_ARRAY_BYTES, 0xaa);
    build_gpt_array(array.data(), parts);
    // The third entry must come out blank in full, its GUID and name included, because a zero type
    // is what marks it as unused.
    for (size_t i = 2 * gpt::entry_size; i < 3 * gpt::entry_size; ++i) ASSERT_EQ(array[i], 0) << i;
}

// -partition_offset: partition 1 starts at 4 N blocks in every table, the
// hybrid MBR's protective partition ends before it, and without boot code
// it is not active unless forced.
TEST(HybridTables, PartitionOffset) {
    system_area_layout plain{10000, 10000, false, 0, 0, {}};
    system_area_layout gpt_layout{10000, 10000 - 36, false, 0, 0, {}};
    static const uint8_t code[432] = {};
    system_area_choices c;
    // 64 blocks are 16 sectors, four blocks to each.
    c.partition_offset_blocks = 64;
    mbr_values v = hybrid_mbr_values(plain, c);
    EXPECT_EQ(v.partitions[0].status, 0);
    EXPECT_EQ(v.partitions[0].type, 0x17);
    EXPECT_EQ(v.partitions[0].first_block, 64u);
    // The offset moves the start and not the end, so the count shrinks by the same 64 blocks.
    EXPECT_EQ(v.partitions[0].block_count, 10000u - 64);
    EXPECT_EQ(v.partitions[1].type, 0);
    c.force_bootable = true;
    EXPECT_EQ(hybrid_mbr_values(plain, c).partitions[0].status, PC_PARTITION_ACTIVE);
    c.force_bootable = false;
    c.code = code;
    v = hybrid_mbr_values(plain, c);
    EXPECT_EQ(v.partitions[0].status, PC_PARTITION_ACTIVE);
    EXPECT_EQ(v.partitions[0].first_block, 64u);
    c.gpt = true;
    // A second offset, other than the 64 a GPT volume starts at anyway, shows that the given value
    // is used.
    c.partition_offset_blocks = 160;
    v = hybrid_mbr_values(gpt_layout, c);
    EXPECT_EQ(v.partitions[0].first_block, 160u);
    EXPECT_EQ(v.partitions[0].block_count, 10000u - 36 - 160);
    EXPECT_EQ(v.partitions[1].type, PC_TYPE_GPT_PROTECTIVE);
    EXPECT_EQ(v.partitions[1].first_block, 1u);
    // Blocks 1 to 159, which ends right before the volume's partition at 160.
    EXPECT_EQ(v.partitions[1].block_count, 159u);
    std::vector<gpt_partition> parts = hybrid_gpt_partitions(gpt_layout, c);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].first_block, 160u);
    // 9963, the same end as in the MBR: 160 + 9804 - 1.
    EXPECT_EQ(parts[0].last_block, 10000u - 36 - 1);
}

// The type bytes of appended partitions and their GPT types, both ways: the
// FAT and NTFS bytes share Basic Data, which maps back to 0x0c.
TEST(AppendedPartitionTypes, MbrBytesAndGuids) {
    const std::pair<uint8_t, const char*> rows[] = {
        {0xef, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
        {0x83, "0FC63DAF-8483-4772-8E79-3D69D8477DE4"},
        {0x0c, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
        {0x07, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
        {0x0b, "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7"},
        {0x82, "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F"},
    };
    for (const auto& [byte, text] : rows) {
        guid expected{}, got{};
        ASSERT_TRUE(parse_guid(text, expected));
        ASSERT_TRUE(gpt_type_of_mbr_type(byte, got)) << int{byte};
        EXPECT_EQ(got, expected) << int{byte};
    }
    guid g{};
    // A type byte without a GPT counterpart is reported by the return value, so the GUID is not
    // looked at.
    EXPECT_FALSE(gpt_type_of_mbr_type(0x42, g));
    EXPECT_EQ(mbr_type_of_gpt_type(GPT_TYPE_EFI_SYSTEM), 0xef);
    // The way back loses information: 0x07 and 0x0b go to Basic Data and would return as 0x0c.
    EXPECT_EQ(mbr_type_of_gpt_type(GPT_TYPE_BASIC_DATA), 0x0c);
    ASSERT_TRUE(parse_guid("0FC63DAF-8483-4772-8E79-3D69D8477DE4", g));
    EXPECT_EQ(mbr_type_of_gpt_type(g), 0x83);
    ASSERT_TRUE(parse_guid("01234567-89AB-CDEF-0123-456789ABCDEF", g));
    // 0 stands for a GUID with no matching MBR type; it is also the type of an empty MBR entry.
    EXPECT_EQ(mbr_type_of_gpt_type(g), 0);
}

// The head and the tail of a GPT image: the backup array equals the primary
// one, and the backup header names its own block and the primary's.
TEST(HybridTables, HeadAndTail) {
    system_area_layout efi{10000, 600, true, 600, 4096, {}};
    system_area_choices c;
    c.gpt = true;
    c.disk_guid = guid_from_bytes(content_digest("d").data());
    // Both buffers are 36 blocks long and start out as 0xaa, so the gaps checked at the end must
    // really have been cleared.
    std::vector<uint8_t> head(GPT_TAIL_SECTORS * 2048, 0xaa), tail(GPT_TAIL_SECTORS * 2048, 0xaa);
    build_hybrid_head(head.data(), efi, c);
    build_gpt_tail(tail.data(), efi, c);
    EXPECT_EQ(hex(head.data(), 5), "cd18f4ebfd");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(head.data() + 512), 8), "EFI PART");
    // The backup header is the very last block of the image, block 9999, with the array directly
    // in front of it.
    const uint8_t* backup = tail.data() + tail.size() - 512;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(backup), 8), "EFI PART");
    // In the head the array begins at block 2, after the MBR and the primary header.
    EXPECT_EQ(0, std::memcmp(head.data() + 1024, backup - GPT_ARRAY_BYTES, GPT_ARRAY_BYTES));
    EXPECT_EQ(get_le32(backup + 24), 9999u);
    EXPECT_EQ(get_le32(backup + 72), 9967u);
    // Blocks 34 and 35 of the head and the tail's first three blocks are zero.
    for (size_t i = 34 * 512; i < head.size(); ++i) ASSERT_EQ(head[i], 0) << i;
    // The tail covers blocks 9964 to 9999. The array starts at 9967, so its first three blocks are
    // filling.
    for (size_t i = 0; i < 3 * 512; ++i) ASSERT_EQ(tail[i], 0) << i;
}

}  // namespace
}  // namespace dp
