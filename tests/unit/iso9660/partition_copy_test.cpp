// Partition 1's copy (-partition_offset): the addresses it gives the sectors
// of the image, and the records and system use entries of a directory
// rewritten with them.
#include "iso9660/partition_copy.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iso9660/directory_record.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"

using namespace dp;

namespace {

// A run of path tables and directories at sectors 20-29, copied to 30-39,
// in a partition from sector 16.
iso_volume_state copied_run() {
    iso_volume_state iso;
    iso.tree_first = 20;
    iso.tree_end = 30;
    iso.copy_first = 30;
    return iso;
}

TEST(PartitionAddress, RunToItsCopyOthersToThemselves) {
    iso_volume_state iso = copied_run();
    struct row {
        uint32_t sector, address;
    };
    const row rows[] = {
        {0, 0},    // a file without data
        {15, 0},   // before the partition
        {16, 0},   // its first sector
        {19, 3},   // the image's last descriptors, in the partition's system area
        {20, 14},  // the run's first sector: its copy's, 30
        {29, 23},  // the run's last
        {30, 14},  // the copy itself
        {40, 24},  // file data after the copy
        {100000, 99984},
    };
    for (const row& r : rows)
        EXPECT_EQ(partition_address(iso, 16, r.sector), r.address) << r.sector;
}

// Puts a SUSP entry of `length` bytes with a both-endian 32-bit value at 4.
size_t put_entry(uint8_t* at, const char* signature, size_t length, uint32_t value) {
    at[0] = static_cast<uint8_t>(signature[0]);
    at[1] = static_cast<uint8_t>(signature[1]);
    at[2] = static_cast<uint8_t>(length);
    at[3] = 1;
    set_both32(at + 4, value);
    return length;
}

// A directory at sector 22 whose continuation sector is 23: "." (itself),
// a file at 100 with "PL" inline and a "CE" to a piece at 23 that holds a
// "CL" (to directory 25) and another "CE" (to the extension record at 50,
// outside the directory). Every address moves by the partition's rule.
TEST(PartitionCopy, RecordsAndSystemUseEntries) {
    settings opts;
    opts.partition_offset = 16;
    image_tree tree;
    build_context ctx{opts, tree};
    ctx.iso = copied_run();

    std::vector<uint8_t> records(SECTOR_SIZE, 0), continuation(SECTOR_SIZE, 0);
    uint8_t* dot = records.data();
    init_dot_record(dot, false, 0, 1, 0);
    set_record_extent(dot, 22, SECTOR_SIZE);
    uint8_t* file = dot + dot[iso_dr::length];
    constexpr size_t su_length = 12 + 28;
    init_record(file, "A.TXT;1", 0, 0, 1, su_length);
    set_record_extent(file, 100, 5);
    uint8_t* su = file + system_use_offset(7);
    su += put_entry(su, "PL", 12, 24);
    put_entry(su, "CE", 28, 23);
    set_both32(su + 12, 64);  // offset in the continuation sector
    set_both32(su + 20, 40);  // length of the piece
    uint8_t* piece = continuation.data() + 64;
    put_entry(piece, "CL", 12, 25);
    put_entry(piece + 12, "CE", 28, 50);
    set_both32(piece + 12 + 20, 237);

    map_directory_addresses(ctx, records.data(), records.size(), true, continuation.data(),
                            continuation.size(), 23);
    EXPECT_EQ(get_both32(dot + iso_dr::extent), 22u - 20 + 30 - 16);
    EXPECT_EQ(get_both32(file + iso_dr::extent), 84u);
    EXPECT_EQ(get_both32(file + system_use_offset(7) + 4), 24u - 20 + 30 - 16);  // PL
    EXPECT_EQ(get_both32(su + 4), 23u - 20 + 30 - 16);                           // CE
    EXPECT_EQ(get_both32(su + 12), 64u);                   // offsets and lengths stay
    EXPECT_EQ(get_both32(piece + 4), 25u - 20 + 30 - 16);  // CL in the piece
    EXPECT_EQ(get_both32(piece + 12 + 4), 34u);            // the extension record's sector

    // Without system use (Joliet), only the extents move.
    std::vector<uint8_t> joliet(SECTOR_SIZE, 0);
    init_record(joliet.data(), "A", 0, 0, 1, 12);
    set_record_extent(joliet.data(), 100, 5);
    put_entry(joliet.data() + system_use_offset(1), "CL", 12, 25);
    map_directory_addresses(ctx, joliet.data(), joliet.size(), false, nullptr, 0, 0);
    EXPECT_EQ(get_both32(joliet.data() + iso_dr::extent), 84u);
    EXPECT_EQ(get_both32(joliet.data() + system_use_offset(1) + 4), 25u);
}

}  // namespace
