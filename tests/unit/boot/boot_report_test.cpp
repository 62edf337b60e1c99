// -report-boot's reading of an image, on small images built here from the
// system's own record builders: a volume with a root directory of a few
// files, a boot record and catalog, and the system area's tables; and the
// report's text.
#include "boot/boot_report.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "boot/eltorito_records.hpp"
#include "boot/hybrid_mbr_emitter.hpp"
#include "boot/system_area.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "support/encoders.hpp"
#include "support/pc_partition_table.hpp"
#include "support/sectors.hpp"
#include "tree/tree.hpp"

namespace dp {
namespace {

// Builds a 64-sector disc image in memory, passes its bytes to the boot report's analysis and
// compares the options, firmware lines, notes, files and damage that come back. The builder's
// constructor lays out a sound image; a test then rewrites the catalog, the master boot record, a
// GPT or single bytes, and analyses last, because the analysis sees just the bytes present at that
// moment. The last two tests need no image and check quoting and text format alone. The sector
// numbers below also appear as literals in expected texts such as "sector 22", so both must change
// together.
constexpr size_t SECTOR = SECTOR_SIZE;
constexpr uint32_t ROOT = 20;
constexpr uint32_t CATALOG = 21;
constexpr uint32_t BIOS_IMAGE = 22;  // 2 sectors
constexpr uint32_t EFI_IMAGE = 24;   // 16 sectors: a FAT12 file system
constexpr uint32_t EFI_BYTES = 16 * SECTOR;
// The volume's length in sectors. The builder adds 16 sectors behind it, which makes 64 sectors or
// 256 blocks of 512 bytes, and a partition appended after the volume starts at block 48 * 4 = 192.
constexpr uint32_t VOLUME = 48;

// Appends a directory record for `name` to the directory at `dir`.
size_t put_record(uint8_t* dir, size_t at, const std::string& name, uint32_t extent,
                  uint32_t length, uint8_t flags) {
    size_t n = name.size();
    // ISO 9660 directory records have an even length and a fixed part of 33 bytes, so a name of
    // even length needs one pad byte: "BOOT.BIN;1" gives 33 + 10 + 1 = 44, a one-byte name 34. The
    // pad byte is not written here and keeps what the buffer held, which is zero in a new image.
    size_t record = iso_dr::fixed_length + n + (n % 2 == 0 ? 1 : 0);
    uint8_t* r = dir + at;
    r[iso_dr::length] = static_cast<uint8_t>(record);
    set_both32(r + iso_dr::extent, extent);
    set_both32(r + iso_dr::size, length);
    r[iso_dr::flags] = flags;
    set_both16(r + iso_dr::volume_seqno, 1);
    r[iso_dr::name_length] = static_cast<uint8_t>(n);
    memcpy(r + iso_dr::name, name.data(), n);
    // The result is the offset for the next record, so calls can be chained. The caller keeps the
    // records inside the sector; the builder's five take 34 + 34 + 44 + 44 + 42 = 198 of the
    // root's 2048 bytes.
    return at + record;
}

// A FAT12 file system of 64 blocks with EFI/BOOT/<loader> when `loader`
// is not empty.
void put_fat(uint8_t* fs, const char* loader) {
    // Clearing all 64 blocks first lets a test call this again on the same sectors and be rid of
    // the loader that the constructor put there.
    memset(fs, 0, 64 * 512);
    set_le16(fs + 11, 512);
    fs[13] = 1;            // one block per cluster
    set_le16(fs + 14, 1);  // reserved blocks
    fs[16] = 1;            // one FAT
    set_le16(fs + 17, 16);
    set_le16(fs + 19, 64);
    set_le16(fs + 22, 1);  // blocks per FAT
    fs[510] = 0x55;
    fs[511] = 0xAA;
    // Clusters 2, 3 and 4 end their chains: 12-bit entries 0xFFF.
    uint8_t* fat = fs + 512;
    // Eight bytes hold the 12-bit entries 0 to 4, that is the two reserved ones and clusters 2, 3
    // and 4. Each directory and the loader is therefore one cluster long.
    memset(fat, 0xFF, 8);
    uint8_t* root = fs + 2 * 512;  // the 16 root entries take one block
    // A FAT name is 8 + 3 bytes padded with spaces and has no dot, so BOOTX64.EFI is passed as
    // "BOOTX64 EFI". The copy takes 11 bytes whatever the string's length. The file size in the
    // entry stays zero.
    auto entry = [](uint8_t* e, const char* name, uint8_t attributes, unsigned cluster) {
        memcpy(e, name, 11);
        e[11] = attributes;
        set_le16(e + 26, cluster);
    };
    entry(root, "EFI        ", 0x10, 2);
    uint8_t* data = fs + 3 * 512;  // cluster 2
    entry(data, "BOOT       ", 0x10, 3);
    // With one block per cluster, cluster 3 lies 512 bytes after cluster 2, so this fills the
    // first slot of the BOOT directory. A null loader leaves EFI/BOOT in place but empty, which is
    // the case that FatWithoutLoader needs.
    if (loader) entry(data + 512, loader, 0x20, 4);
}

// The image: a primary descriptor, a boot record, a catalog with an x86
// entry for BOOT.BIN and an EFI entry for EFI.IMG, the files, and room for
// a partition after the volume.
struct image_builder {
    // Zeros throughout, so an image without a call to mbr() has an empty system area and no 0x55
    // 0xAA signature in block 0.
    std::vector<uint8_t> bytes = std::vector<uint8_t>((VOLUME + 16) * SECTOR, 0);
    // Points into the image itself, so writes through it change what analyse() reads. The number
    // must be below 64, and the pointer holds as long as the vector is not resized.
    uint8_t* sector(uint32_t n) { return bytes.data() + size_t{n} * SECTOR; }

    // Without `efi_file`, no EFI.IMG: sectors 24 on are free.
    explicit image_builder(bool efi_file = true) {
        uint8_t* pvd = sector(16);
        pvd[iso_pvd::type] = VD_TYPE_PRIMARY;
        memcpy(pvd + iso_pvd::standard_id, VD_STANDARD_ID, 5);
        pvd[iso_pvd::version] = 1;
        set_both32(pvd + iso_pvd::space_size, VOLUME);
        set_both16(pvd + iso_pvd::set_size, 1);
        set_both16(pvd + iso_pvd::seqno, 1);
        set_both16(pvd + iso_pvd::block_size, SECTOR);
        // The volume descriptor embeds a 34-byte directory record for the root. Its name is a
        // single zero byte, hence the explicit length of 1, and flag 2 marks a directory.
        put_record(pvd, iso_pvd::root_record, std::string(1, '\0'), ROOT, SECTOR, 2);
        build_boot_record(sector(17), CATALOG);
        // Type 255 with the standard identifier ends the descriptor list. The analysis expects it:
        // with this sector cleared, it reports that sector 18 holds no volume descriptor before a
        // terminator.
        uint8_t* end = sector(18);
        end[0] = 255;
        memcpy(end + 1, VD_STANDARD_ID, 5);
        end[6] = 1;

        uint8_t* root = sector(ROOT);
        // Names of one byte, 0 and 1, stand for the directory itself and its parent; the root is
        // its own parent, so both name sector 20. The files follow in name order, as ISO 9660
        // directories are sorted.
        size_t at = put_record(root, 0, std::string(1, '\0'), ROOT, SECTOR, 2);
        at = put_record(root, at, std::string(1, '\1'), ROOT, SECTOR, 2);
        at = put_record(root, at, "BOOT.BIN;1", BIOS_IMAGE, 2 * SECTOR, 0);
        at = put_record(root, at, "BOOT.CAT;1", CATALOG, SECTOR, 0);
        if (efi_file) put_record(root, at, "EFI.IMG;1", EFI_IMAGE, EFI_BYTES, 0);

        // ISOLINUX's hybrid signature in the BIOS image.
        set_le32(sector(BIOS_IMAGE) + ISOLINUX_SIGNATURE_OFFSET, ISOLINUX_HYBRID_SIGNATURE);
        if (efi_file) put_fat(sector(EFI_IMAGE), "BOOTX64 EFI");
        catalog(efi_file);
    }

    // The catalog: the x86 entry, and with `efi` a final section with the
    // EFI entry.
    void catalog(bool efi, unsigned bios_count = 4, bool bootable = true) {
        uint8_t* c = sector(CATALOG);
        // The sector is cleared so that a test can call this after the constructor did:
        // catalog(false) then leaves no trace of the EFI section written before.
        memset(c, 0, SECTOR);
        build_validation_entry(c, "");
        catalog_entry_values bios;
        bios.bootable = bootable;
        bios.sector_count = bios_count;
        bios.load_rba = BIOS_IMAGE;
        // Catalog slots are 32 bytes: the validation entry at 0, the initial entry at 32, the
        // section header at 64 and the EFI entry at 96. The damage tests address fields by these
        // same offsets.
        build_catalog_entry(c + 32, bios);
        if (!efi) return;
        build_section_header(c + 64, PLATFORM_EFI, 1, true);
        catalog_entry_values e;
        // The count is in blocks of 512 bytes, 32768 / 512 = 64, which is the image's whole
        // length. The reported options give no load size for this entry, unlike the x86 one, whose
        // count of 4 covers half of its 8 blocks.
        e.sector_count = EFI_BYTES / 512;
        e.load_rba = EFI_IMAGE;
        build_catalog_entry(c + 96, e);
    }

    // The boot information table that -boot-info-table writes.
    void info_table() {
        uint8_t* image = sector(BIOS_IMAGE);
        // The sum runs from the checksum's start to the end of the two sectors. The table itself
        // lies before that start, so writing it afterwards leaves the sum valid, but a later
        // change to the summed bytes does not.
        uint32_t sum = add_le32_words(0, image + BOOT_INFO_CHECKSUM_START,
                                      2 * SECTOR - BOOT_INFO_CHECKSUM_START);
        build_boot_info_table(image + BOOT_INFO_TABLE_OFFSET, 16, BIOS_IMAGE, 2 * SECTOR, sum);
    }

    // Fills the image's first block. Tests with a GPT call it before they build the array and
    // header that follow in blocks 1 and 2.
    void mbr(const mbr_values& values) { build_mbr(bytes.data(), values); }
};

// Formats the report with each file's stem as its name and returns the option lines without their
// prefix of 8 characters. The loop needs a text that ends with a newline: a missing one would give
// npos, and npos + 1 wraps round to 0.
std::vector<std::string> option_lines(const boot_report& report) {
    std::vector<std::string> names;
    for (const report_file& f : report.files) names.push_back(f.stem);
    std::string text = format_boot_report(report, names);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        if (line.rfind("option: ", 0) == 0) lines.push_back(line.substr(8));
        at = end + 1;
    }
    return lines;
}

// Passes the exact image length, 131072 bytes, which the range checks in the damage tests measure
// against.
boot_report analyse(const image_builder& b) {
    return analyse_boot_image(b.bytes.data(), b.bytes.size());
}

// The untouched image with a boot information table yields the full set of El Torito options. The
// firmware lines have a fixed order that the other tests index by: BIOS from disc, UEFI from disc,
// BIOS from stick, UEFI from stick.
TEST(BootReport, CatalogEntriesBecomeOptions) {
    image_builder b;
    b.info_table();
    boot_report r = analyse(b);
    EXPECT_TRUE(r.damage.empty());
    EXPECT_EQ(option_lines(r),
              (std::vector<std::string>{"-c BOOT.CAT", "-b BOOT.BIN", "-no-emul-boot",
                                        "-boot-load-size 4", "-boot-info-table",
                                        "-eltorito-alt-boot", "-e EFI.IMG"}));
    ASSERT_EQ(r.firmware.size(), 4u);
    EXPECT_EQ(r.firmware[0],
              "BIOS from disc: yes, El Torito entry 1 (x86, no emulation) loads /BOOT.BIN");
    EXPECT_EQ(r.firmware[1],
              "UEFI from disc: yes, El Torito entry 2 (efi) holds a FAT file system with "
              "EFI/BOOT/BOOTX64.EFI");
    EXPECT_EQ(r.firmware[2],
              "BIOS from stick: no: block 0 holds no master boot record (no 0x55 0xAA signature)");
    EXPECT_EQ(r.firmware[3],
              "UEFI from stick: only by El Torito: no partition table lists an EFI system "
              "partition; firmware that reads El Torito from a disk (as OVMF does) boots entry 2");
}

TEST(BootReport, EntryFieldsThatDifferFromTheDefaults) {
    // A load size other than the image's, a table whose checksum is off, an
    // entry marked not bootable.
    image_builder b;
    b.info_table();
    // Byte 2000 lies in the summed part of the image, so flipping a bit after info_table() makes
    // the stored checksum stale. The expected options then lack -boot-info-table. Done before
    // info_table(), the flip would simply be summed in.
    b.sector(BIOS_IMAGE)[2000] ^= 1;
    b.catalog(false, 2, false);
    boot_report r = analyse(b);
    EXPECT_EQ(option_lines(r),
              (std::vector<std::string>{"-c BOOT.CAT", "-b BOOT.BIN", "-no-emul-boot", "-no-boot",
                                        "-boot-load-size 2"}));
    EXPECT_EQ(r.firmware[0],
              "BIOS from disc: no: the initial El Torito entry is not marked bootable");
    EXPECT_EQ(r.firmware[1], "UEFI from disc: no: no El Torito entry of platform efi");
}

TEST(BootReport, FatWithoutLoader) {
    image_builder b;
    put_fat(b.sector(EFI_IMAGE), nullptr);
    EXPECT_EQ(analyse(b).firmware[1],
              "UEFI from disc: no, El Torito entry 2 (efi) holds a FAT file system without "
              "EFI/BOOT/BOOTX64.EFI, BOOTIA32.EFI, BOOTAA64.EFI or BOOTARM.EFI");
    // Without 0x55 at byte 510 the sectors no longer count as a FAT file system, which gives a
    // different answer from a file system that lacks a loader.
    b.sector(EFI_IMAGE)[510] = 0;
    EXPECT_EQ(analyse(b).firmware[1],
              "UEFI from disc: no, El Torito entry 2 (efi) does not hold a FAT file system");
}

// The system area's tables, as the system's own builders write them, and
// the options the report gives for them.
TEST(BootReport, SystemAreaTables) {
    // Partition tables count 512-byte blocks, four to a sector: the EFI image starts at block 24 *
    // 4 = 96 and has 64 blocks, and the image ends at block 256.
    const uint64_t efi_block = uint64_t{EFI_IMAGE} * 4;
    const uint32_t efi_blocks = EFI_BYTES / 512;
    const uint32_t total = (VOLUME + 16) * 4;
    struct row {
        const char* name;
        mbr_values values;
        std::vector<std::string> options;  // after the El Torito ones
        // A null text for either stick line means that the row does not check it.
        const char* bios_stick;
        const char* uefi_stick;
    };
    static const uint8_t code[mbr::code_size] = {0xFA, 0x31, 0xC0};
    std::vector<row> rows;
    {
        mbr_values v;
        v.partitions[0] = {0, PC_TYPE_EFI_SYSTEM, static_cast<uint32_t>(efi_block), efi_blocks};
        rows.push_back({"efi partition",
                        v,
                        {"-efi-boot-partition"},
                        "no: the MBR code hands back to the BIOS (int 0x18), which tries its next "
                        "device",
                        "yes, partition 1 of type 0xEF holds a FAT file system with "
                        "EFI/BOOT/BOOTX64.EFI"});
        // The row above received its own copy of the values, so changing v here affects the
        // following row alone. The active flag is the one difference, and it adds
        // --mbr-force-bootable.
        v.partitions[0].status = PC_PARTITION_ACTIVE;
        rows.push_back({"efi partition, active",
                        v,
                        {"-efi-boot-partition", "--mbr-force-bootable"},
                        nullptr,
                        nullptr});
    }
    {
        mbr_values v;
        // One entry of type none over all 256 blocks, from block 0, is what tells the protective
        // label from other tables.
        v.partitions[0] = {0, PC_TYPE_NONE, 0, total};
        rows.push_back(
            {"protective msdos label", v, {"--protective-msdos-label"}, nullptr, nullptr});
    }
    {
        mbr_values v;
        v.code = code;
        // Block 88 is the start of BOOT.BIN. Together with the hybrid signature in that file it
        // makes the report take the code for ISOLINUX's. Partition 1 covers blocks 0 to 95 and
        // partition 2 the EFI image behind it.
        v.boot_block = uint64_t{BIOS_IMAGE} * 4;
        v.partitions[0] = {PC_PARTITION_ACTIVE, 0x83, 0, static_cast<uint32_t>(efi_block)};
        v.partitions[1] = {0, PC_TYPE_EFI_SYSTEM, static_cast<uint32_t>(efi_block), efi_blocks};
        rows.push_back({"isolinux",
                        v,
                        {"-isohybrid-mbr mbr-code.bin", "-iso_mbr_part_type 0x83"},
                        "yes, MBR code of ISOLINUX pointing at /BOOT.BIN",
                        "yes, partition 2 of type 0xEF holds a FAT file system with "
                        "EFI/BOOT/BOOTX64.EFI"});
        // Block 92 is the second sector of BOOT.BIN, and a pointer there is read as GRUB's. The
        // option is still reported, but the stick does not boot because the image's copy lacks its
        // block address.
        v.boot_block += 4;
        rows.push_back({"grub without its block address in the image",
                        v,
                        {"--grub2-mbr mbr-code.bin", "-iso_mbr_part_type 0x83"},
                        "no: MBR code of GRUB pointing at /BOOT.BIN, whose copy lacks the block "
                        "address of --grub2-boot-info",
                        nullptr});
        // Block 12345 lies outside the 256 blocks and matches no boot image, so neither loader is
        // recognised and the report falls back to copying the system area with -G.
        v.boot_block = 12345;
        rows.push_back({"code of another loader",
                        v,
                        {"-G system-area.bin"},
                        "unknown: the MBR holds boot code that this report does not recognise",
                        nullptr});
    }
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        image_builder b;
        b.mbr(r.values);
        boot_report report = analyse(b);
        EXPECT_TRUE(report.damage.empty()) << report.damage[0];
        std::vector<std::string> lines = option_lines(report);
        // Six lines come from El Torito: -c, -b, -no-emul-boot, -boot-load-size,
        // -eltorito-alt-boot and -e. The check must come first, since begin() + 6 on a shorter
        // list is undefined.
        ASSERT_GE(lines.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()), r.options);
        if (r.bios_stick) {
            EXPECT_EQ(report.firmware[2], std::string("BIOS from stick: ") + r.bios_stick);
        }
        if (r.uefi_stick) {
            EXPECT_EQ(report.firmware[3], std::string("UEFI from stick: ") + r.uefi_stick);
        }
    }
}

TEST(BootReport, GptAndAppendedPartition) {
    image_builder b;
    // A protective MBR and a GPT whose second partition lies after the
    // volume: -append_partition with its type GUID.
    const uint32_t total = (VOLUME + 16) * 4;
    mbr_values v;
    // The protective entry covers blocks 1 to 255, everything after the master boot record.
    v.partitions[0] = {0, PC_TYPE_GPT_PROTECTIVE, 1, total - 1};
    b.mbr(v);
    std::vector<gpt_partition> parts = {
        {GPT_TYPE_BASIC_DATA, {}, 64, uint64_t{VOLUME} * 4 - 1, "ISO9660"},
        {GPT_TYPE_EFI_SYSTEM, {}, uint64_t{VOLUME} * 4, uint64_t{VOLUME} * 4 + 63, "ESP"}};
    uint8_t* array = b.bytes.data() + 2 * 512;
    // The array is filled before the header is built, because a GPT header carries the array's
    // CRC. Each later change to a partition repeats both steps in this order.
    build_gpt_array(array, parts);
    build_gpt_header(b.bytes.data() + 512, true, total, guid{}, array);
    put_fat(b.sector(VOLUME), "BOOTX64 EFI");
    boot_report r = analyse(b);
    EXPECT_TRUE(r.damage.empty()) << r.damage[0];
    std::vector<std::string> lines = option_lines(r);
    // The six El Torito lines and three for the partition tables. Both GPT partitions leave a
    // trace: the basic data one over blocks 64 to 191 and the EFI one over blocks 192 to 255.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[6], "-isohybrid-gpt-basdat");
    EXPECT_EQ(lines[7],
              "-append_partition 2 C12A7328-F81F-11D2-BA4B-00A0C93EC93B appended-partition-2.img");
    EXPECT_EQ(lines[8], "-appended_part_as_gpt");
    ASSERT_EQ(r.files.size(), 1u);
    // The file to extract is the appended partition alone, 32768 bytes from byte 48 * 2048 =
    // 98304.
    EXPECT_EQ(r.files[0].offset, uint64_t{VOLUME} * SECTOR);
    EXPECT_EQ(r.files[0].length, 64u * 512);
    EXPECT_EQ(r.firmware[3],
              "UEFI from stick: yes, GPT partition 2 (EFI System) holds a FAT file system with "
              "EFI/BOOT/BOOTX64.EFI");
    // A partition of 2^55 + 8 blocks, whose byte length wraps round to 4096
    // in 64 bits, is damage, and no file is taken from it.
    parts[1].last_block = uint64_t{VOLUME} * 4 + (uint64_t{1} << 55) + 7;
    build_gpt_array(array, parts);
    build_gpt_header(b.bytes.data() + 512, true, total, guid{}, array);
    boot_report huge = analyse(b);
    EXPECT_TRUE(huge.files.empty());
    ASSERT_EQ(huge.damage.size(), 1u);
    EXPECT_EQ(huge.damage[0],
              "GPT partition 2 (blocks 192 to 36028797018964167) does not lie inside the image");
    // Puts the partition's end back to block 255 and rebuilds both parts, so that the CRC is the
    // one fault left for the next check.
    parts[1].last_block = uint64_t{VOLUME} * 4 + 63;
    build_gpt_array(array, parts);
    build_gpt_header(b.bytes.data() + 512, true, total, guid{}, array);
    // A damaged array CRC is reported.
    array[40] ^= 1;
    EXPECT_EQ(analyse(b).damage,
              std::vector<std::string>{"the GPT partition array's CRC does not match"});
}

// -partition_offset 16 on an image without EFI.IMG: partition 1 from block
// 64, its descriptors at image sector 32 (its own 16), its root directory's
// copy at 34, every address in them 16 less.
constexpr uint32_t OFFSET = 16;
// Sectors 32 to 34 fall inside the place of EFI.IMG, so these tests build the image without it.
// Seen from the partition, this directory is at sector 34 - 16 = 18.
constexpr uint32_t COPY_ROOT = 34;

// Rewrites the volume descriptor and the root directory with addresses relative to the partition:
// the volume has 48 - 16 = 32 sectors, BOOT.BIN moves from 22 to 6 and BOOT.CAT from 21 to 5. The
// file data is not copied. The terminator follows the primary descriptor directly, so the copy has
// no boot record.
void put_partition_copy(image_builder& b) {
    uint8_t* pvd = b.sector(OFFSET + 16);
    memcpy(pvd, b.sector(16), SECTOR);
    set_both32(pvd + iso_pvd::space_size, VOLUME - OFFSET);
    put_record(pvd, iso_pvd::root_record, std::string(1, '\0'), COPY_ROOT - OFFSET, SECTOR, 2);
    memcpy(b.sector(OFFSET + 17), b.sector(18), SECTOR);  // the terminator
    uint8_t* root = b.sector(COPY_ROOT);
    size_t at = put_record(root, 0, std::string(1, '\0'), COPY_ROOT - OFFSET, SECTOR, 2);
    at = put_record(root, at, std::string(1, '\1'), COPY_ROOT - OFFSET, SECTOR, 2);
    at = put_record(root, at, "BOOT.BIN;1", BIOS_IMAGE - OFFSET, 2 * SECTOR, 0);
    put_record(root, at, "BOOT.CAT;1", CATALOG - OFFSET, SECTOR, 0);
}

TEST(BootReport, PartitionOffset) {
    const uint32_t total = (VOLUME + 16) * 4;
    // Block 64 is image sector 16. Each layout runs its partition from there to the image's end,
    // 192 blocks.
    const uint32_t first = OFFSET * 4;
    const char* own_volume =
        "partition 1 (from block 64) is an ISO9660 volume of its own, with its volume "
        "descriptors at its sector 16 and a copy of the directories: a stick's first partition "
        "(/dev/sdX1) mounts as ISO9660";
    const char* g_note =
        "the MBR's code and partitions are none that discpress makes from its options; -G "
        "copies the system area as it is";
    static const uint8_t code[mbr::code_size] = {0xFA, 0x31, 0xC0};
    // Partition 1 over the copy, as each layout lists it.
    auto alone = [&](image_builder& b) {
        mbr_values v;
        v.partitions[0] = {0, PC_TYPE_ISO9660, first, total - first};
        b.mbr(v);
    };
    auto isolinux = [&](image_builder& b) {
        mbr_values v;
        v.code = code;
        v.boot_block = uint64_t{BIOS_IMAGE} * 4;
        v.partitions[0] = {PC_PARTITION_ACTIVE, PC_TYPE_ISO9660, first, total - first};
        b.mbr(v);
    };
    auto gpt = [&](image_builder& b) {
        mbr_values v;
        v.partitions[0] = {0, PC_TYPE_GPT_PROTECTIVE, 1, total - 1};
        b.mbr(v);
        uint8_t* array = b.bytes.data() + 2 * 512;
        std::vector<gpt_partition> parts = {{GPT_TYPE_BASIC_DATA, {}, first, total - 1, "ISO9660"}};
        build_gpt_array(array, parts);
        build_gpt_header(b.bytes.data() + 512, true, total, guid{}, array);
    };
    struct row {
        const char* name;
        std::function<void(image_builder&)> tables;
        std::function<void(image_builder&)> copy;
        std::vector<std::string> options;  // after the El Torito ones
        const char* note;                  // the first note, or null for none
        const char* damage;                // the one damage line, or null for none
    };
    auto none = [](image_builder&) {};
    // Leaves the volume at 48 sectors where the partition's own count is 32. Such a descriptor
    // does not pass for a partition's own volume, and the expected option is -G.
    auto space_from_zero = [](image_builder& b) {
        set_both32(b.sector(OFFSET + 16) + iso_pvd::space_size, VOLUME);
    };
    auto file_moved = [](image_builder& b) {
        // BOOT.BIN's record in the copy names the image's sector.
        uint8_t* root = b.sector(COPY_ROOT);
        // Finds the record by its name and steps back to the record's start to reach the extent.
        // The copy then says sector 22 instead of 6. The offset is still recognised, and the
        // mismatch appears as damage.
        for (size_t at = 0; at + 10 < SECTOR; ++at)
            if (memcmp(root + at, "BOOT.BIN;1", 10) == 0)
                set_both32(root + at - iso_dr::name + iso_dr::extent, BIOS_IMAGE);
    };
    const std::vector<row> rows = {
        {"alone", alone, none, {"-partition_offset 16"}, own_volume, nullptr},
        {"with ISOLINUX's code",
         isolinux,
         none,
         {"-partition_offset 16", "-isohybrid-mbr mbr-code.bin"},
         own_volume,
         nullptr},
        {"with a GPT",
         gpt,
         none,
         {"-partition_offset 16", "-isohybrid-gpt-basdat"},
         own_volume,
         nullptr},
        // Partition 1 from block 64 without the copy: no offset. The GPT's
        // table is that of -isohybrid-gpt-basdat alone.
        {"alone, no copy",
         alone,
         [](image_builder& b) { memset(b.sector(OFFSET + 16), 0, 3 * SECTOR); },
         {"-G system-area.bin"},
         g_note,
         nullptr},
        {"with a GPT, no copy",
         gpt,
         [](image_builder& b) { memset(b.sector(OFFSET + 16), 0, 3 * SECTOR); },
         {"-isohybrid-gpt-basdat"},
         nullptr,
         nullptr},
        {"a copy whose volume space counts from sector 0",
         alone,
         space_from_zero,
         {"-G system-area.bin"},
         g_note,
         nullptr},
        {"a copy that lists a file elsewhere",
         isolinux,
         file_moved,
         {"-partition_offset 16", "-isohybrid-mbr mbr-code.bin"},
         nullptr,
         "partition 1's copy of the tree (from sector 16) does not list the image's files at "
         "their sectors 16 less"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The order matters: the copy is placed first, then altered or cleared by the row, and the
        // analysis comes after the tables are written.
        image_builder b(false);
        put_partition_copy(b);
        r.copy(b);
        r.tables(b);
        boot_report report = analyse(b);
        std::vector<std::string> lines = option_lines(report);
        // Without an EFI entry there are four El Torito lines, so the options of the partition
        // tables start at index 4.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[1], "-b BOOT.BIN");
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()), r.options);
        if (r.note) {
            ASSERT_FALSE(report.notes.empty());
            EXPECT_EQ(report.notes[0], r.note);
        } else if (!r.damage) {
            EXPECT_TRUE(report.notes.empty()) << report.notes[0];
        }
        // The whole list is compared, so a row without a damage text also proves that the analysis
        // found none. Notes of a damaged row are not checked.
        EXPECT_EQ(report.damage,
                  r.damage ? std::vector<std::string>{r.damage} : std::vector<std::string>{});
    }
}

TEST(BootReport, DamageIsReportedNeverRead) {
    struct row {
        const char* name;
        void (*damage)(image_builder&);
        const char* expected;
    };
    // Each row spoils one field of a sound image with a value far out of range or a cleared byte.
    // The lambdas capture nothing, which lets them convert to plain function pointers.
    static const row rows[] = {
        {"catalog outside",
         [](image_builder& b) { set_le32(b.sector(17) + boot_record::catalog_sector, 0x7fffffff); },
         "the boot catalog at sector 2147483647 lies outside the image"},
        {"no validation entry", [](image_builder& b) { b.sector(CATALOG)[30] = 0; },
         "the boot catalog at sector 21 has no valid validation entry"},
        {"boot image outside",
         [](image_builder& b) { set_le32(b.sector(CATALOG) + 32 + 8, 0x10000000); },
         "El Torito entry 1: its image at sector 268435456 lies outside the image"},
        {"section past the sector",
         [](image_builder& b) { set_le16(b.sector(CATALOG) + 64 + 2, 0xffff); },
         "a section of the boot catalog runs past its sector"},
        {"partition beyond the end",
         [](image_builder& b) {
             mbr_values v;
             v.partitions[1] = {0, 0xEF, 0x7fffff00, 0x1000};
             b.mbr(v);
         },
         "MBR partition 2 (blocks 2147483392 to 2147487487) runs past the image's end at block "
         "256"},
        {"root directory outside",
         [](image_builder& b) {
             set_both32(b.sector(16) + iso_pvd::root_record + iso_dr::extent, 0x7ffffff0);
         },
         "directory / (sector 2147483632, 2048 bytes) lies outside the image"},
        {"no terminator", [](image_builder& b) { memset(b.sector(18), 0, SECTOR); },
         "sector 18 holds no volume descriptor before a terminator"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        image_builder b;
        r.damage(b);
        boot_report report = analyse(b);
        // The expected line may stand among others, since one broken structure can cause further
        // complaints. The message shows the first line found when the search fails.
        EXPECT_NE(std::find(report.damage.begin(), report.damage.end(), r.expected),
                  report.damage.end())
            << (report.damage.empty() ? "no damage" : report.damage[0]);
    }
}

TEST(BootReport, TruncatedAndMutatedImagesAreReadSafely) {
    image_builder b;
    b.info_table();
    mbr_values v;
    v.partitions[0] = {0, PC_TYPE_EFI_SYSTEM, EFI_IMAGE * 4, EFI_BYTES / 512};
    b.mbr(v);
    // Every length up to the whole: an exact-size copy, so that a read past
    // its end shows under AddressSanitizer.
    for (size_t n = 0; n <= b.bytes.size(); n += 509) {
        std::vector<uint8_t> cut(b.bytes.begin(), b.bytes.begin() + static_cast<long>(n));
        boot_report r = analyse_boot_image(cut.data(), cut.size());
        // Below 19 * 2048 = 38912 bytes the terminator in sector 18 is cut or absent, so damage
        // must be reported. For longer cuts the test asks just that the analysis returns.
        if (n < 19 * SECTOR) {
            EXPECT_FALSE(r.damage.empty()) << n;
        }
    }
    // Bytes changed at random in the structures the report reads.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> copy = b.bytes;
        for (int i = 0; i < 8; ++i) {
            static const size_t areas[] = {0,
                                           512,
                                           16 * SECTOR,
                                           17 * SECTOR,
                                           ROOT * SECTOR,
                                           CATALOG * SECTOR,
                                           EFI_IMAGE * SECTOR};
            // The offset reaches at most 599 bytes into an area, so the highest write, in the EFI
            // image at sector 24, stays well inside the copy.
            size_t at = areas[random() % std::size(areas)] + random() % 600;
            copy[at] = static_cast<uint8_t>(random());
        }
        boot_report r = analyse_boot_image(copy.data(), copy.size());
        format_boot_report(r, {});
    }
}

TEST(BootReport, NamesThatWouldBreakALineNameNoFile) {
    image_builder b;
    uint8_t* root = b.sector(ROOT);
    // "BOOT.BIN;1" becomes "BOOT\nBIN;1".
    for (size_t at = 0; at + 10 < SECTOR; ++at)
        if (memcmp(root + at, "BOOT.BIN;1", 10) == 0) root[at + 4] = '\n';
    boot_report r = analyse(b);
    std::vector<std::string> lines = option_lines(r);
    ASSERT_GE(lines.size(), 2u);
    // A name with a line break would split an option line of the report, so the file counts as
    // unnamed and the option shows a placeholder with the sector. The firmware line still says
    // yes, because booting needs the sector and not the name.
    EXPECT_EQ(lines[1], "-b SECTOR-22");
    EXPECT_EQ(r.notes[0],
              "El Torito entry 1 starts at sector 22, where no file of the tree lies; the options "
              "name no image for it");
    EXPECT_EQ(r.firmware[0],
              "BIOS from disc: yes, El Torito entry 1 (x86, no emulation) loads sector 22");
}

TEST(BootReport, ShellQuoting) {
    struct row {
        const char* word;
        const char* quoted;
    };
    static const row rows[] = {
        {"isolinux/isolinux.bin", "isolinux/isolinux.bin"},
        {"--interval:appended_partition_2:all::", "--interval:appended_partition_2:all::"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"$HOME", "'$HOME'"},
        {"", "''"},
        {"x*", "'x*'"},
    };
    // Words of letters, digits and marks such as / . - : _ pass unchanged. Others go into single
    // quotes, where a quote of their own becomes '\'' (close, escaped quote, reopen), and an empty
    // word becomes '' so that it remains an argument.
    for (const row& r : rows) EXPECT_EQ(shell_quoted(r.word), r.quoted) << r.word;
}

TEST(BootReport, FormatJoinsFileNamesIntoWords) {
    boot_report r;
    r.files = {{"a.img", "first", 0, 10}, {"b.img", "second", 10, 20}};
    // A word is a list of parts, each a text with -1 or an index into the file names. Here name 0,
    // a comma and name 1 join into one word, which is quoted as a whole because the second name
    // has a space.
    r.options.push_back({{{"-sparc-boot", -1}}, {{"", 0}, {",", -1}, {"", 1}}});
    r.options.push_back({{{"-sparc-label", -1}}, {{"my disc", -1}}});
    r.firmware = {"BIOS from disc: no: none"};
    r.notes = {"a note"};
    r.damage = {"a fault"};
    EXPECT_EQ(format_boot_report(r, {"dir/a.img", "my dir/b.img"}),
              "option: -sparc-boot 'dir/a.img,my dir/b.img'\n"
              "option: -sparc-label 'my disc'\n"
              "file: dir/a.img: first, 10 bytes from byte 0\n"
              "file: 'my dir/b.img': second, 20 bytes from byte 10\n"
              "firmware: BIOS from disc: no: none\n"
              "note: a note\n"
              "damage: a fault\n");
}

}  // namespace
}  // namespace dp
