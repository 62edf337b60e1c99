// The record layout ISO9660, Joliet and stream images share: record
// lengths, directory records laid into sectors, and path-table records in
// both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "iso9660/directory_record.hpp"
#include "iso9660/iso9660_format.hpp"
#include "iso9660/path_table_writer.hpp"
#include "iso9660/stream_file.hpp"
#include "support/diagnostics.hpp"
#include "support/sectors.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

using namespace dp;

// A directory record is 33 fixed bytes plus the identifier, padded to even, then the system use
// bytes, padded to even again: 8 and 5 give 41, 42, 47, 48. A path table record is 8 bytes plus
// the identifier, padded to even: 7 gives 15, then 16. Lengths are in bytes, so a Joliet character
// counts as two.
TEST(RecordLengths, OneRuleForEveryHierarchy) {
    struct row {
        const char* what;
        size_t identifier;
        size_t system_use;
        size_t directory_record;
        size_t path_table_record;
    };
    const row rows[] = {
        {"\".\" or the root", 1, 0, 34, 10},
        {"ISO9660 odd name A.TXT;1", 7, 0, 40, 16},
        {"ISO9660 even name AB", 2, 0, 36, 10},
        {"ISO9660 odd name with inline system use", 7, 10, 50, 16},
        {"ISO9660 even name with odd system use", 8, 5, 48, 16},
        {"Joliet one character", 2, 0, 36, 10},
        {"Joliet six characters", 12, 0, 46, 20},
        {"stream file STREAM.IMG;1", 12, 0, 46, 20},
    };
    for (const row& r : rows) {
        EXPECT_EQ(directory_record_length(r.identifier, r.system_use), r.directory_record)
            << r.what;
        EXPECT_EQ(path_table_record_length(r.identifier), r.path_table_record) << r.what;
        // The pad after the identifier is what makes this offset even: 33 + 7 is already even,
        // while 33 + 8 = 41 needs one pad byte.
        EXPECT_EQ(system_use_offset(r.identifier) % 2, 0u) << r.what;
    }
}

// The same lengths go through two cursors, place_record, which only counts, and directory_sectors,
// which writes. They must agree on every start and on the end, or a directory would be sized
// differently from what is written into it.
TEST(DirectorySectors, ARecordThatWouldCrossASectorEndStartsTheNextSector) {
    struct row {
        const char* what;
        std::vector<size_t> lengths;
        std::vector<size_t> starts;
    };
    const std::vector<size_t> filler(8, 254);  // 2032 bytes
    // The eight fillers leave 16 bytes in the sector, so the ninth start, starts[8], shows the
    // rule: 14 bytes end at 2046 and stay, while 16 would end exactly at 2048 and move on, just as
    // 34 do.
    auto with = [&](std::vector<size_t> tail) {
        std::vector<size_t> all = filler;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const row rows[] = {
        {"ends short of the sector end",
         with({14}),
         {0, 254, 508, 762, 1016, 1270, 1524, 1778, 2032}},
        {"would end exactly on it", with({16}), {0, 254, 508, 762, 1016, 1270, 1524, 1778, 2048}},
        {"would cross it", with({34, 34}), {0, 254, 508, 762, 1016, 1270, 1524, 1778, 2048, 2082}},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> sectors(2 * SECTOR_SIZE, 0);
        directory_sectors records(sectors.data(), sectors.size());
        uint64_t sized = 0;
        std::vector<size_t> starts;
        for (size_t length : r.lengths) {
            place_record(sized, length);  // how directories are sized
            records.add(length, [&](uint8_t* out, size_t room) {
                // The room offered runs to the end of the whole buffer, not of the sector: 4096
                // bytes for the first record, 2048 for one that starts at 2048.
                EXPECT_EQ(room, sectors.size() - static_cast<size_t>(out - sectors.data()));
                starts.push_back(static_cast<size_t>(out - sectors.data()));
                memset(out, 0xAA, length);
                return length;
            });
        }
        EXPECT_EQ(starts, r.starts) << r.what;
        EXPECT_EQ(records.end(), sized) << r.what;
        size_t last_filler_end = 8 * 254;
        // The gap is empty in the first row and covers bytes 2032 to 2047 in the others. It has to
        // stay zero, because a zero length byte tells a reader that the sector holds no further
        // record.
        for (size_t i = last_filler_end; i < r.starts[8]; ++i)
            ASSERT_EQ(sectors[i], 0) << r.what << " gap byte " << i;
    }
}

// The ninth record does not fit in the 16 bytes left, so it moves to 2048, which is already the
// end of the buffer. Its callback still runs, with a null pointer and no room, and must return its
// length without writing. The end then reads 2082, which lets a caller see that the buffer was too
// small.
TEST(DirectorySectors, ARecordPastTheSectorsGetsNoRoomButCounts) {
    std::vector<uint8_t> sector(SECTOR_SIZE, 0);
    directory_sectors records(sector.data(), sector.size());
    for (int i = 0; i < 8; ++i) records.add(254, [](uint8_t*, size_t) { return size_t{254}; });
    bool called = false;
    records.add(34, [&](uint8_t* out, size_t room) {
        called = true;
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(room, 0u);
        return size_t{34};
    });
    EXPECT_TRUE(called);
    EXPECT_EQ(records.end(), SECTOR_SIZE + 34);
}

// The extent 0x01020304 and the parent 0x0506 have a different value in each byte, so any swapped
// byte shows. In both tables the record is the identifier length, a zero byte, the extent, the
// parent, then the identifier with its pad.
TEST(PathTableWriter, BothByteOrdersOfEachRecordForm) {
    struct row {
        const char* what;
        std::vector<uint8_t> identifier;
        std::vector<uint8_t> le;
        std::vector<uint8_t> be;
    };
    const row rows[] = {
        {"ISO9660 odd identifier, padded",
         {'A', 'B', 'C'},
         {3, 0, 4, 3, 2, 1, 6, 5, 'A', 'B', 'C', 0},
         {3, 0, 1, 2, 3, 4, 5, 6, 'A', 'B', 'C', 0}},
        {"Joliet UCS-2 identifier, even",
         {0, 'A', 0, 'B'},
         {4, 0, 4, 3, 2, 1, 6, 5, 0, 'A', 0, 'B'},
         {4, 0, 1, 2, 3, 4, 5, 6, 0, 'A', 0, 'B'}},
        {"the root's one-byte identifier",
         {DOT_IDENTIFIER},
         {1, 0, 4, 3, 2, 1, 6, 5, 0, 0},
         {1, 0, 1, 2, 3, 4, 5, 6, 0, 0}},
    };
    for (const row& r : rows) {
        path_table_writer writer(1);
        writer.add(0x01020304, 0x0506, r.identifier.data(), r.identifier.size());
        // A second record starts right after the first, padding included.
        writer.add(7, 1, r.identifier.data(), r.identifier.size());
        path_tables t = writer.finish();
        ASSERT_EQ(t.little_endian.size(), SECTOR_SIZE) << r.what;
        ASSERT_EQ(t.big_endian.size(), SECTOR_SIZE) << r.what;
        // The count covers the bytes used, padding included, and not the zero rest of the sector:
        // two 12-byte records give 24.
        EXPECT_EQ(t.bytes, 2 * r.le.size()) << r.what;
        EXPECT_EQ(
            std::vector<uint8_t>(t.little_endian.begin(), t.little_endian.begin() + r.le.size()),
            r.le)
            << r.what;
        EXPECT_EQ(std::vector<uint8_t>(t.big_endian.begin(), t.big_endian.begin() + r.be.size()),
                  r.be)
            << r.what;
        // The value 7 sits in the lowest byte of the extent, which comes first in the
        // little-endian table and fourth in the big-endian one.
        EXPECT_EQ(t.little_endian[r.le.size() + iso_pt::extent], 7) << r.what;
        EXPECT_EQ(t.big_endian[r.be.size() + iso_pt::extent + 3], 7) << r.what;
    }
}

TEST(PathTableWriter, TheStreamTableIsTheWritersRootRecord) {
    path_table_writer writer(1);
    writer.add(849, 1, &DOT_IDENTIFIER, 1);
    path_tables t = writer.finish();
    // The array starts out uninitialised and is used twice, so comparing the full sector also
    // requires the builder to fill everything after the 10-byte record.
    uint8_t sector[SECTOR_SIZE];
    build_stream_path_table(849, false, sector);
    EXPECT_EQ(0, memcmp(sector, t.little_endian.data(), SECTOR_SIZE));
    build_stream_path_table(849, true, sector);
    EXPECT_EQ(0, memcmp(sector, t.big_endian.data(), SECTOR_SIZE));
}

// A writer of one table gives that table byte for byte as the writer of
// both does, and the same count, also for a record past the sectors.
TEST(PathTableWriter, OneTableAloneIsTheSameTable) {
    // Identifiers of odd and even lengths; the last records pass the sector.
    const std::vector<uint8_t> odd(5, 'O'), even(30, 'E');
    // The root takes 10 bytes, the 45 even identifiers 38 each and the 45 odd ones 14 each, 2350
    // in all. The record for i = 78 would run from 2038 to 2076 and is the first past the sector.
    auto fill = [&](path_table_writer& w) {
        w.add(0x01020304, 1, &DOT_IDENTIFIER, 1);
        for (int i = 0; i < 90; ++i) {
            const std::vector<uint8_t>& id = i % 2 ? odd : even;
            w.add(100 + i, 1 + i / 7, id.data(), id.size());
        }
    };
    path_table_writer both(1);
    fill(both);
    path_tables whole = both.finish();
    for (table_order order : {table_order::little_endian, table_order::big_endian}) {
        path_table_writer one(1, order);
        fill(one);
        path_tables t = one.finish();
        bool little = order == table_order::little_endian;
        EXPECT_EQ(t.bytes, whole.bytes);
        EXPECT_EQ(little ? t.little_endian : t.big_endian,
                  little ? whole.little_endian : whole.big_endian);
        // The table that was not asked for comes back empty, not as a sector of zeros.
        EXPECT_TRUE((little ? t.big_endian : t.little_endian).empty());
    }
}

TEST(PathTableWriter, ARecordPastTheSectorsIsCountedNotWritten) {
    const std::vector<uint8_t> id(30, 'X');  // 38-byte records
    path_table_writer writer(1);
    // 53 records fit and end at 2014. The loop adds one more, which would end at 2052: the count
    // includes it, but the tables stay one sector long and bytes 2014 to 2047 stay zero, so no
    // part of the record is written.
    size_t fitting = SECTOR_SIZE / 38;
    for (size_t i = 0; i <= fitting; ++i) writer.add(1, 1, id.data(), id.size());
    path_tables t = writer.finish();
    EXPECT_EQ(t.bytes, (fitting + 1) * 38);
    ASSERT_EQ(t.little_endian.size(), SECTOR_SIZE);
    for (size_t i = fitting * 38; i < SECTOR_SIZE; ++i) {
        ASSERT_EQ(t.little_endian[i], 0) << i;
        ASSERT_EQ(t.big_endian[i], 0) << i;
    }
}

// The parent field has 16 bits, so 65535 is the last number it can hold and is accepted. The next
// one ends in program_exit with the number in the message, instead of being stored as 0.
TEST(PathTableWriter, AParentNumberPastSixteenBitsStops) {
    path_table_writer writer(1);
    writer.add(1, 65535, &DOT_IDENTIFIER, 1);
    iso_test::captured_messages messages;
    EXPECT_THROW(writer.add(1, 65536, &DOT_IDENTIFIER, 1), program_exit);
    EXPECT_NE(messages.text().find("Unable to generate sane path tables - too many directories "
                                   "(65536)"),
              std::string::npos);
}
