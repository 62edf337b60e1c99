// The first sector that -efi-boot-partition writes: a PC partition table
// whose one EFI system partition covers the boot image's extent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot/efi_partition_emitter.hpp"
#include "support/pc_partition_table.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"
#include "unit/tree/names_test_support.hpp"

namespace dp {
namespace {

TEST(EfiPartition, ExtentInBlocksOfTheImage) {
    struct row {
        uint32_t sector;
        int64_t bytes;
        uint32_t first_block;
        uint32_t block_count;
    };
    const row rows[] = {
        {100, 1474560, 400, 2880},          // a whole number of blocks
        {35, 1000, 140, 2},                 // a partial block is covered
        {27, 512, 108, 1},                  // one block
        {20000, 41943040, 80000, 81920},    // beyond what a catalog count holds
        {0x3fffffff, 2048, 0xfffffffc, 4},  // ends at the last addressable block
    };
    for (const row& r : rows) {
        efi_partition_extent e = efi_partition_for(r.sector, r.bytes, "efi.img");
        EXPECT_EQ(e.first_block, r.first_block) << r.sector;
        EXPECT_EQ(e.block_count, r.block_count) << r.sector;
    }
}

TEST(EfiPartition, EmptyOrUnaddressableImagesAreRefused) {
    struct row {
        uint32_t sector;
        int64_t bytes;
        const char* message;
    };
    const row rows[] = {
        {30, 0, "prog: EFI boot image 'efi.img' is empty.\n"},
        {0x3fffffff, 2049,
         "prog: EFI boot image 'efi.img' lies beyond the 2 TiB an MBR partition can address.\n"},
    };
    std::string saved = program_name;
    program_name = "prog";
    for (const row& r : rows) {
        captured_messages captured;
        EXPECT_THROW(efi_partition_for(r.sector, r.bytes, "efi.img"), program_exit);
        EXPECT_EQ(captured.text(), r.message);
    }
    program_name = saved;
}

TEST(EfiPartition, ExactFirstSector) {
    std::vector<uint8_t> sector(2048, 0xee);
    build_efi_partition_sector(sector.data(), {0x01020304, 0x0a0b0c0d});
    std::vector<uint8_t> expected(2048, 0);
    // Entry 0 at byte 446: status 0, no CHS, type 0xEF, first block, count.
    const uint8_t entry[16] = {0,    0,    0,    0,    0xef, 0,    0,    0,
                               0x04, 0x03, 0x02, 0x01, 0x0d, 0x0c, 0x0b, 0x0a};
    std::copy(entry, entry + 16, expected.begin() + 446);
    expected[510] = 0x55;
    expected[511] = 0xaa;
    EXPECT_EQ(sector, expected);
    EXPECT_TRUE(has_pc_table_signature(sector.data() + pc_table::block_offset));
}

}  // namespace
}  // namespace dp
