// Exact bytes of the El Torito records and the master boot record checks.
#include "boot/eltorito_records.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "unit/tree/names_test_support.hpp"

namespace dp {
namespace {

// Copies a raw buffer into a vector, because EXPECT_EQ on vectors compares contents and prints the
// differing elements, while plain arrays would compare by address.
std::vector<uint8_t> bytes_of(const uint8_t* p, size_t n) {
    // Pointers do not convert to uint8_t elements, so the braces pick the iterator-range
    // constructor and copy n bytes.
    return {p, p + n};
}

TEST(BootRecord, ExactSector) {
    uint8_t sector[2048];
    // Filling with 0xee first makes a byte that the builder leaves unwritten differ from the zeros
    // expected below.
    std::memset(sector, 0xee, sizeof sector);
    build_boot_record(sector, 0x12345678);
    std::vector<uint8_t> expected(2048, 0);
    const char* head = "\0CD001\1EL TORITO SPECIFICATION";
    // The length is explicit because the text starts with a zero byte, where strlen would stop: 1
    // + 5 + 1 + 23 characters make 30.
    std::memcpy(expected.data(), head, 30);
    // The catalog sector number is little-endian at offset 71, an odd address, so the low byte
    // 0x78 comes first.
    expected[71] = 0x78;
    expected[72] = 0x56;
    expected[73] = 0x34;
    expected[74] = 0x12;
    EXPECT_EQ(bytes_of(sector, 2048), expected);
}

TEST(ValidationEntry, ExactBytesWithoutPublisher) {
    uint8_t entry[32];
    build_validation_entry(entry, "");
    // Words: 0x0001, 0xAA55 and the checksum 0x55AA make 0x10000.
    std::vector<uint8_t> expected(32, 0);
    expected[0] = 1;
    // The checksum 0x55AA is stored low byte first, as 0xaa 0x55; the key bytes after it are 0x55
    // 0xaa, which read back as the word 0xAA55.
    expected[28] = 0xaa;
    expected[29] = 0x55;
    expected[30] = 0x55;
    expected[31] = 0xaa;
    EXPECT_EQ(bytes_of(entry, 32), expected);
}

// The publisher has bytes 4 to 27 of the entry. Text is cut to 23 characters, so at least byte 27
// stays zero: the 30-character case fills bytes 4 to 26. The odd-length "A" also covers a word
// whose high byte is padding.
TEST(ValidationEntry, PublisherCutTo23AndChecksumZeroes) {
    const char* cases[] = {"A", "AB", "PUBLISHER", "0123456789ABCDEFGHIJKLMNOPQRST"};
    for (const char* publisher : cases) {
        SCOPED_TRACE(publisher);
        uint8_t entry[32];
        build_validation_entry(entry, publisher);
        size_t used = std::min<size_t>(std::strlen(publisher), 23);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(entry + 4), used),
                  std::string(publisher, used));
        for (size_t i = 4 + used; i < 28; ++i) EXPECT_EQ(entry[i], 0) << i;
        // The entry is valid when its sixteen little-endian words add up to 0 modulo 65536, the
        // stored checksum included.
        EXPECT_EQ(validation_word_sum(entry), 0u);
        EXPECT_EQ(entry[0], 1);
        EXPECT_EQ(entry[30], 0x55);
        EXPECT_EQ(entry[31], 0xaa);
    }
}

TEST(ValidationEntry, ChecksumOfAKnownPublisher) {
    uint8_t entry[32];
    build_validation_entry(entry, "AB");
    // 0x0001 + 0x4241 + 0xAA55 = 0xEC97; its negation is 0x1369.
    EXPECT_EQ(get_le16(entry + 28), 0x1369u);
}

// The rows fix the byte layout: the flag becomes 0x88 or 0 in byte 0, and multi-byte values are
// little-endian. For example, 0x07c0 gives 0xc0 0x07 at offset 2, and 300, which is 0x012c, gives
// 0x2c 0x01 at offset 8.
TEST(CatalogEntry, ExactBytes) {
    struct row {
        catalog_entry_values values;
        std::vector<uint8_t> head;  // first 12 bytes; the other 20 are 0
    };
    const row rows[] = {
        {{true, 0, 0, 0, 4, 0x1b}, {0x88, 0, 0, 0, 0, 0, 4, 0, 0x1b, 0, 0, 0}},
        {{false, 2, 0x07c0, 0, 1, 0x01020304},
         {0x00, 2, 0xc0, 0x07, 0, 0, 1, 0, 0x04, 0x03, 0x02, 0x01}},
        {{true, 4, 0, 0x83, 1, 300}, {0x88, 4, 0, 0, 0x83, 0, 1, 0, 0x2c, 0x01, 0, 0}},
        {{true, 0, 0, 0, 0xffff, 0}, {0x88, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0}},
    };
    for (const row& r : rows) {
        uint8_t entry[32];
        std::memset(entry, 0xee, sizeof entry);
        build_catalog_entry(entry, r.values);
        std::vector<uint8_t> expected = r.head;
        // Growing the vector appends zeros, so the bytes after the listed head are checked too and
        // a leftover 0xee fails the test.
        expected.resize(32, 0);
        EXPECT_EQ(bytes_of(entry, 32), expected);
    }
}

// Byte 0 tells whether more headers follow: 0x90 if so, 0x91 for the final one. The entry count is
// little-endian in bytes 2 and 3, and 0x0102 is used because swapped bytes would show.
TEST(SectionHeader, ExactBytes) {
    struct row {
        uint8_t platform;
        unsigned entries;
        bool final;
        std::vector<uint8_t> head;  // first 4 bytes; the other 28 are 0
    };
    const row rows[] = {
        {0, 0x0102, true, {0x91, 0, 0x02, 0x01}},
        {0xef, 1, false, {0x90, 0xef, 1, 0}},
        {2, 3, true, {0x91, 2, 3, 0}},
    };
    for (const row& r : rows) {
        uint8_t header[32];
        std::memset(header, 0xee, sizeof header);
        build_section_header(header, r.platform, r.entries, r.final);
        std::vector<uint8_t> expected = r.head;
        expected.resize(32, 0);
        EXPECT_EQ(bytes_of(header, 32), expected);
    }
}

// The platform is byte 1, the high byte of the first word, so it takes part in the checksum: 0xef
// turns that word from 0x0001 into 0xEF01.
TEST(ValidationEntry, PlatformOfTheInitialEntryKeepsTheSumZero) {
    for (uint8_t platform : {0x00, 0x01, 0x02, 0xef, 0xff}) {
        uint8_t entry[32];
        build_validation_entry(entry, "ACME", platform);
        EXPECT_EQ(entry[1], platform);
        // Widened to int so that a failure prints a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(validation_word_sum(entry), 0u) << int{platform};
    }
    // 0xEF01 + 0xAA55 = 0x19956, 0x9956 modulo 65536; negated 0x66AA.
    uint8_t entry[32];
    build_validation_entry(entry, "", PLATFORM_EFI);
    EXPECT_EQ(get_le16(entry + 28), 0x66aau);
}

// A slot as text: "E3" is boot entry 3; "H90:ef*2" a header 0x90 of
// platform 0xef for 2 entries (0x91 for the final one).
std::string slot_text(const std::vector<catalog_slot>& slots) {
    std::string text;
    // Large enough for the longest slot: an "E" with a 20-digit index and a space takes 22
    // characters plus the terminator.
    char buffer[32];
    for (const catalog_slot& s : slots) {
        if (s.is_header)
            std::snprintf(buffer, sizeof buffer, "H%02x:%02x*%u ", s.final ? 0x91 : 0x90,
                          unsigned{s.platform}, s.entries);
        else
            std::snprintf(buffer, sizeof buffer, "E%zu ", s.entry);
        text += buffer;
    }
    return text;
}

// The first image is the initial entry and gets no header. Later images are grouped by consecutive
// equal platforms, not by platform overall, so 0, 1, 2, 1 yields two separate sections for
// platform 1. A header comes even when the platform equals that of entry 0. Expected texts end in
// a space because slot_text adds one after a slot.
TEST(CatalogSlots, OneSectionPerRunOfAPlatform) {
    struct row {
        std::vector<uint8_t> platforms;
        const char* slots;
    };
    const row rows[] = {
        {{}, ""},
        {{0}, "E0 "},
        {{0xef}, "E0 "},
        // Without platform ids every later entry is in one final section.
        {{0, 0, 0}, "E0 H91:00*2 E1 E2 "},
        {{0, 0xef}, "E0 H91:ef*1 E1 "},
        {{0, 0, 0xef, 0xef}, "E0 H90:00*1 E1 H91:ef*2 E2 E3 "},
        {{0xef, 0, 0xef}, "E0 H90:00*1 E1 H91:ef*1 E2 "},
        {{0, 1, 2, 1}, "E0 H90:01*1 E1 H90:02*1 E2 H91:01*1 E3 "},
    };
    for (const row& r : rows) EXPECT_EQ(slot_text(catalog_slots(r.platforms)), r.slots);
}

// Names in any case, as build scripts write them ("EFI"), and numbers.
TEST(PlatformId, NamesAndNumbers) {
    struct row {
        const char* text;
        bool valid;
        uint8_t id;
    };
    // Accepted numbers are decimal or 0x hexadecimal and must fit one byte, so 255 passes and 256
    // fails. The whole text must match: surrounding spaces and trailing letters are refused, and
    // so is a number too long for 64 bits.
    const row rows[] = {
        {"x86", true, 0},     {"ppc", true, 1},
        {"mac", true, 2},     {"efi", true, 0xef},
        {"0", true, 0},       {"239", true, 0xef},
        {"0xef", true, 0xef}, {"255", true, 255},
        {"256", false, 0},    {"-1", false, 0},
        {"", false, 0},       {"EFI", true, 0xef},
        {"efi ", false, 0},   {" 1", false, 0},
        {"12a", false, 0},    {"99999999999999999999", false, 0},
        {"Efi", true, 0xef},  {"X86", true, 0},
        {"PPC", true, 1},     {"Mac", true, 2},
        {"uefi", false, 0},   {"0XEF", true, 0xef},
    };
    for (const row& r : rows) {
        uint8_t id = 0x55;
        EXPECT_EQ(parse_platform_id(r.text, id), r.valid) << r.text;
        // For refused text only the return value is checked; the id column of those rows is a
        // filler.
        if (r.valid) {
            EXPECT_EQ(id, r.id) << r.text;
        }
    }
}

TEST(PlatformId, NamesForMessages) {
    EXPECT_EQ(platform_name(0), "x86");
    EXPECT_EQ(platform_name(0xef), "efi");
    EXPECT_EQ(platform_name(2), "mac");
    // An id without a name is shown as hexadecimal.
    EXPECT_EQ(platform_name(0x22), "0x22");
}

TEST(BootInfoTable, ExactBytes) {
    uint8_t table[56];
    std::memset(table, 0xee, sizeof table);
    build_boot_info_table(table, 16, 0x1a2b, 4096, 0xdeadbeef);
    std::vector<uint8_t> expected(56, 0);
    // Four little-endian 32-bit words in argument order, 4096 being 0x1000. They take 16 bytes,
    // and the remaining 40 of the 56 must be written as zeros.
    const uint8_t head[] = {16, 0, 0, 0, 0x2b, 0x1a, 0, 0, 0, 0x10, 0, 0, 0xef, 0xbe, 0xad, 0xde};
    std::memcpy(expected.data(), head, sizeof head);
    EXPECT_EQ(bytes_of(table, 56), expected);
}

// 0xffffffff + 2 wraps to 1, and adding 0x10 gives 0x11. The first argument is the running sum, so
// a file can be summed in pieces: 5 + 2 = 7.
TEST(BootInfoTable, WordSumWrapsModulo32Bits) {
    const uint8_t words[] = {0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0x10, 0, 0, 0};
    EXPECT_EQ(add_le32_words(0, words, sizeof words), 0x11u);
    EXPECT_EQ(add_le32_words(5, words + 4, 4), 7u);
}

TEST(Floppy, SizesByEmulatedSectorCount) {
    struct row {
        unsigned sectors;
        int media;  // -1: not a floppy size
        const char* message;
    };
    // Sectors are 512 bytes, so 2880 of them are 1440 kB. Only exact sizes match: 2884, one
    // 2048-byte CD sector more, is not a floppy.
    const row rows[] = {
        {2880, 2, "Emulating a 1440 kB floppy"},
        {5760, 3, "Emulating a 2880 kB floppy"},
        {2400, 1, "Emulating a 1200 kB floppy"},
        {4, -1, nullptr},
        {2884, -1, nullptr},
        {0, -1, nullptr},
    };
    for (const row& r : rows) {
        const floppy_kind* kind = floppy_for_sectors(r.sectors);
        if (r.media < 0) {
            EXPECT_EQ(kind, nullptr) << r.sectors;
            continue;
        }
        // ASSERT rather than EXPECT, since the lines below dereference the pointer.
        ASSERT_NE(kind, nullptr) << r.sectors;
        EXPECT_EQ(kind->media_type, r.media);
        EXPECT_STREQ(kind->message, r.message);
    }
}

// A master boot record with one partition from 0/1/1 to `end` (cylinder,
// head, sector), active, of type 0x06.
struct mbr_image {
    uint8_t b[512] = {};
    // The default end describes the whole image: cylinders 0 to 79, heads 0 to 1 and sectors 1 to
    // 18 give 80 * 2 * 18 = 2880 sectors.
    mbr_image(unsigned end_cyl = 79, unsigned end_head = 1, unsigned end_sector = 18) {
        set_partition(0, 0x80, 0x06, 0, 1, 1, end_cyl, end_head, end_sector);
        b[510] = 0x55;
        b[511] = 0xaa;
    }
    // Fills slot i, 0 to 3, of the partition table at offset 446. The linear start and length in
    // bytes 8 to 15 of the slot are not set, so they stay zero.
    void set_partition(int i, uint8_t status, uint8_t type, unsigned c0, unsigned h0, unsigned s0,
                       unsigned c1, unsigned h1, unsigned s1) {
        uint8_t* p = b + 446 + 16 * i;
        p[0] = status;
        p[1] = static_cast<uint8_t>(h0);
        // Sector and cylinder share this byte: the sector has the low 6 bits, and cylinder bits 8
        // and 9 move to bits 6 and 7. Cylinder 1023 with sector 63 gives 0xff here and 0xff in the
        // next byte.
        p[2] = static_cast<uint8_t>((s0 & 0x3f) | ((c0 >> 2) & 0xc0));
        p[3] = static_cast<uint8_t>(c0);
        p[4] = type;
        p[5] = static_cast<uint8_t>(h1);
        p[6] = static_cast<uint8_t>((s1 & 0x3f) | ((c1 >> 2) & 0xc0));
        p[7] = static_cast<uint8_t>(c1);
    }
};

// These defects only cause warnings, and the partition type is still returned. The image size is
// compared with the end address: (1023 + 1) * (15 + 1) * 63 sectors match only if the two high
// cylinder bits are decoded.
TEST(HardDiskMbr, WarningsAndSystemType) {
    struct row {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(mbr_image&);
        bool not_bootable;
        unsigned sectors;
        const char* messages;
    };
    const row rows[] = {
        {"clean", [](mbr_image&) {}, false, 2880, ""},
        {"no signature", [](mbr_image& m) { m.b[511] = 0; }, false, 2880,
         "prog: Warning: boot image 'hd.img' MBR is not a boot sector.\n"},
        {"inactive", [](mbr_image& m) { m.b[446] = 0; }, false, 2880,
         "Warning: partition not marked active.\n"},
        {"inactive but -no-boot", [](mbr_image& m) { m.b[446] = 0; }, true, 2880, ""},
        {"starts elsewhere", [](mbr_image& m) { m.b[446 + 1] = 0; }, false, 2880,
         "Warning: partition does not start at 0/1/1.\n"},
        {"geometry differs", [](mbr_image&) {}, false, 2884,
         "Warning: image size does not match geometry (2880)\n"},
        {"cylinder bits 8..9", [](mbr_image& m) { m = mbr_image(1023, 15, 63); }, false,
         1024 * 16 * 63, ""},
        {"second slot",
         [](mbr_image& m) {
             // Slot 0 is emptied first, or the image would have two partitions and the check would
             // be fatal.
             std::memset(m.b + 446, 0, 16);
             m.set_partition(2, 0x80, 0x83, 0, 1, 1, 79, 1, 18);
         },
         false, 2880, ""},
    };
    // The program name is global and appears in messages, so it is fixed for the comparison and
    // put back at the end.
    std::string saved = program_name;
    program_name = "prog";
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        mbr_image m;
        r.change(m);
        captured_messages captured;
        uint8_t type = check_boot_mbr(m.b, "hd.img", r.not_bootable, r.sectors);
        // The row's label also selects the expected type, so renaming "second slot" must be done
        // here as well.
        EXPECT_EQ(type, std::string(r.what) == "second slot" ? 0x83 : 0x06);
        EXPECT_EQ(captured.text(), r.messages);
    }
    program_name = saved;
}

TEST(HardDiskMbr, PartitionCountsOtherThanOneAreFatal) {
    std::string saved = program_name;
    program_name = "prog";
    struct row {
        void (*change)(mbr_image&);
        const char* message;
    };
    // Clearing 64 bytes empties all four slots. The other row adds a partition with status 0 in
    // slot 3, showing that inactive partitions count too.
    const row rows[] = {
        {[](mbr_image& m) { std::memset(m.b + 446, 0, 64); },
         "prog: Boot image 'hd.img' has no partitions.\n"},
        {[](mbr_image& m) { m.set_partition(3, 0, 0x0b, 0, 1, 1, 2, 1, 18); },
         "prog: Boot image 'hd.img' has multiple partitions.\n"},
    };
    for (const row& r : rows) {
        mbr_image m;
        r.change(m);
        captured_messages captured;
        // The fatal path throws program_exit instead of ending the process, so the message can
        // still be compared afterwards.
        EXPECT_THROW(check_boot_mbr(m.b, "hd.img", false, 2880), program_exit);
        EXPECT_EQ(captured.text(), r.message);
    }
    program_name = saved;
}

}  // namespace
}  // namespace dp
