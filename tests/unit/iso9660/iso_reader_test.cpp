// The checked reader of volume descriptors, directory records and path
// tables: sound bytes read back, damaged bytes give an error, never a read
// past the buffer.
#include "iso9660/iso_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "iso9660/directory_record.hpp"
#include "iso9660/path_table_emitter.hpp"
#include "iso9660/volume_descriptors.hpp"
#include "support/encoders.hpp"
#include "support/sectors.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

using namespace dp;

namespace {

// A file record "A.TXT;1" with 6 bytes of system use: 33 + 7 + 6 = 46.
std::vector<uint8_t> sample_record() {
    std::vector<uint8_t> r(46, 0);
    // The last two arguments are the volume sequence number and the room to reserve for system
    // use, which is filled in below.
    init_record(r.data(), "A.TXT;1", ISO_FLAG_EXISTENCE, iso_test::SOME_TIME, 1, 6);
    set_record_extent(r.data(), 500, 1234);
    // System use starts at 33 + 7 = 40. The 7-character identifier already ends on an even offset,
    // so there is no pad byte between them.
    memcpy(&r[40], "SUSPxx", 6);
    return r;
}

// Path table: root, then "A" and "BC" under it.
std::vector<uint8_t> sample_table(table_order order) {
    // Three records of 10 bytes, at offsets 0, 10 and 20. The root and "A" have a one-byte
    // identifier and a pad byte; "BC" needs no pad.
    std::vector<uint8_t> t(30, 0);
    // Writes one record at `at` and returns the offset of the next one.
    auto put = [&](size_t at, const char* id, uint32_t extent, unsigned parent) {
        // An empty `id` stands for the root, whose identifier is one zero byte. Its length is
        // therefore 1, and the zero-filled buffer already supplies the byte.
        size_t n = strlen(id) ? strlen(id) : 1;
        t[at] = static_cast<uint8_t>(n);
        // Unlike a directory record, a path table record holds its numbers in one byte order only,
        // so the order has to be known from outside.
        if (order == table_order::little_endian) {
            set_le32(&t[at + 2], extent);
            set_le16(&t[at + 6], parent);
        } else {
            set_be32(&t[at + 2], extent);
            set_be16(&t[at + 6], parent);
        }
        memcpy(&t[at + 8], id, strlen(id));
        // An odd identifier length is followed by a pad byte, so records start at even offsets.
        return at + 8 + n + (n & 1);
    };
    size_t at = put(0, "", 23, 1);
    at = put(at, "A", 24, 1);
    put(at, "BC", 25, 1);
    return t;
}

}  // namespace

TEST(IsoReader, DirectoryRecordRows) {
    struct row {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. It changes a
        // fresh copy of the sample, so rows do not affect each other.
        void (*damage)(std::vector<uint8_t>&);
        long available;  // bytes handed to the reader; -1 = all
        bool ok;
    };
    // A record needs 33 fixed bytes and at least one identifier byte, so a length of 33 is too
    // short. An identifier of 20 would end at 53, past the 46-byte record. Bytes 9, 10 and 31 each
    // belong to one half of a number stored in both byte orders; changing one half alone must be
    // noticed.
    const row rows[] = {
        {"valid", [](std::vector<uint8_t>&) {}, -1, true},
        {"truncated", [](std::vector<uint8_t>&) {}, 45, false},
        {"empty buffer", [](std::vector<uint8_t>&) {}, 0, false},
        {"length below the fixed part", [](std::vector<uint8_t>& r) { r[0] = 33; }, -1, false},
        {"identifier overruns the record", [](std::vector<uint8_t>& r) { r[32] = 20; }, -1, false},
        {"no identifier", [](std::vector<uint8_t>& r) { r[32] = 0; }, -1, false},
        {"extent halves differ", [](std::vector<uint8_t>& r) { r[9] ^= 1; }, -1, false},
        {"size halves differ", [](std::vector<uint8_t>& r) { r[10] ^= 1; }, -1, false},
        {"sequence halves differ", [](std::vector<uint8_t>& r) { r[31] = 9; }, -1, false},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> bytes = sample_record();
        r.damage(bytes);
        size_t size = r.available < 0 ? bytes.size() : static_cast<size_t>(r.available);
        // Hand over a copy of exactly `size` bytes so a sanitizer sees any overrun.
        std::vector<uint8_t> exact(bytes.begin(), bytes.begin() + static_cast<long>(size));
        directory_record_fields f;
        read_status s = read_directory_record(exact.data(), exact.size(), f);
        EXPECT_EQ(s.ok(), r.ok) << r.what << ": " << s.error;
        // The fields are compared only after a successful read; a damaged record just has to
        // report an error.
        if (r.ok) {
            EXPECT_EQ(f.length, 46);
            EXPECT_EQ(f.extent, 500u);
            EXPECT_EQ(f.data_length, 1234u);
            EXPECT_EQ(f.flags, ISO_FLAG_EXISTENCE);
            EXPECT_EQ(f.identifier, "A.TXT;1");
            EXPECT_EQ(std::string(f.system_use.begin(), f.system_use.end()), "SUSPxx");
        }
    }
}

TEST(IsoReader, DirectorySkipsSectorPaddingAndRejectsRecordsAcrossSectors) {
    // One record at the start of each sector, with zeros behind it. A zero length byte means that
    // the rest of the sector is unused, so the reader has to go on at the next sector instead of
    // stopping; otherwise it would find one record, not two.
    std::vector<uint8_t> dir(2 * SECTOR_SIZE, 0);
    std::vector<uint8_t> rec = sample_record();
    memcpy(&dir[0], rec.data(), rec.size());
    memcpy(&dir[SECTOR_SIZE], rec.data(), rec.size());
    std::vector<directory_record_fields> out;
    ASSERT_TRUE(read_directory(dir.data(), dir.size(), out).ok());
    EXPECT_EQ(out.size(), 2u);

    // A record starting 20 bytes before the end of a sector would cross it.
    std::vector<uint8_t> bad(2 * SECTOR_SIZE, 0);
    // The 46-byte record is split into 20 and 26 bytes. Its bytes are intact and contiguous, so
    // the sector boundary is the only reason to refuse it.
    memcpy(&bad[SECTOR_SIZE - 20], rec.data(), 20);
    memcpy(&bad[SECTOR_SIZE], rec.data() + 20, rec.size() - 20);
    EXPECT_FALSE(read_directory(bad.data(), bad.size(), out).ok());

    // A directory cut short inside a record.
    EXPECT_FALSE(read_directory(dir.data(), 30, out).ok());
}

TEST(IsoReader, VolumeDescriptorRows) {
    settings opts;
    image_tree tree;
    build_context ctx{opts, tree};
    ctx.counters.next_free_sector = 174;
    uint8_t root[ROOT_RECORD_LENGTH];
    build_root_record(root, 23, 2048, iso_test::SOME_TIME, 1);
    std::vector<uint8_t> good(SECTOR_SIZE);
    // The sound sector comes from the real writer, so the "valid" row also checks that writer and
    // reader agree.
    build_primary_descriptor(ctx, iso_test::SOME_TIME, root, good.data());

    struct row {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
        size_t size;
        bool ok;
    };
    // Bytes 87 and 131 are the last bytes of the big-endian halves of the space size and the block
    // size, so setting one makes it disagree with its little-endian half. Byte 156 is the length
    // of the root record, whose field has room for exactly 34 bytes: both 0 and 60 must be
    // refused.
    const row rows[] = {
        {"valid", [](std::vector<uint8_t>&) {}, SECTOR_SIZE, true},
        {"truncated", [](std::vector<uint8_t>&) {}, SECTOR_SIZE - 1, false},
        {"bad magic", [](std::vector<uint8_t>& s) { s[1] = 'X'; }, SECTOR_SIZE, false},
        {"terminator is not a volume descriptor", [](std::vector<uint8_t>& s) { s[0] = 255; },
         SECTOR_SIZE, false},
        {"space size halves differ", [](std::vector<uint8_t>& s) { s[87] = 1; }, SECTOR_SIZE,
         false},
        {"block size halves differ", [](std::vector<uint8_t>& s) { s[131] = 1; }, SECTOR_SIZE,
         false},
        {"root record length zero", [](std::vector<uint8_t>& s) { s[156] = 0; }, SECTOR_SIZE,
         false},
        {"root record longer than its field", [](std::vector<uint8_t>& s) { s[156] = 60; },
         SECTOR_SIZE, false},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> bytes = good;
        r.damage(bytes);
        // The cut comes after the damage, so the damage functions can index the full sector.
        bytes.resize(r.size);
        volume_descriptor_fields f;
        read_status s = read_volume_descriptor(bytes.data(), bytes.size(), f);
        EXPECT_EQ(s.ok(), r.ok) << r.what << ": " << s.error;
        if (r.ok) {
            EXPECT_EQ(f.space_size, 174u);
            EXPECT_EQ(f.block_size, 2048);
            EXPECT_EQ(f.root.extent, 23u);
        }
    }
}

TEST(IsoReader, PathTableRows) {
    struct row {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
        // `table_bytes` is the size the table claims to have, and `buffer` is the number of bytes
        // really handed over. The claim must not exceed the buffer.
        uint32_t table_bytes;
        size_t buffer;
        bool ok;
    };
    // With 25 table bytes the third record, at 20, lacks its second half even though the buffer
    // holds it. Bytes 10 and 20 are the identifier lengths of "A" and "BC". Bytes 16 and 17 are
    // the parent number of "A"; parents count from 1 and must come earlier in the table, so 7 and
    // 0 are both refused.
    const row rows[] = {
        {"valid", [](std::vector<uint8_t>&) {}, 30, 30, true},
        {"table larger than the buffer", [](std::vector<uint8_t>&) {}, 30, 29, false},
        {"record cut by the table end", [](std::vector<uint8_t>&) {}, 25, 30, false},
        {"zero identifier length", [](std::vector<uint8_t>& t) { t[10] = 0; }, 30, 30, false},
        {"identifier overruns", [](std::vector<uint8_t>& t) { t[20] = 200; }, 30, 30, false},
        {"parent not yet listed",
         [](std::vector<uint8_t>& t) {
             t[16] = 7;
             t[17] = 0;
         },
         30, 30, false},
        {"parent zero",
         [](std::vector<uint8_t>& t) {
             t[16] = 0;
             t[17] = 0;
         },
         30, 30, false},
    };
    for (const row& r : rows) {
        std::vector<uint8_t> t = sample_table(table_order::little_endian);
        r.damage(t);
        t.resize(r.buffer);
        std::vector<path_table_record_fields> out;
        read_status s =
            read_path_table(t.data(), t.size(), r.table_bytes, table_order::little_endian, out);
        EXPECT_EQ(s.ok(), r.ok) << r.what << ": " << s.error;
    }

    // The same table in either byte order must give the same records.
    for (table_order order : {table_order::little_endian, table_order::big_endian}) {
        std::vector<uint8_t> t = sample_table(order);
        std::vector<path_table_record_fields> out;
        ASSERT_TRUE(read_path_table(t.data(), t.size(), 30, order, out).ok());
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].identifier, std::string(1, '\0'));
        // The length includes the pad byte: 8 + 1 + 1 for the root, and 8 + 2 with no pad for
        // "BC".
        EXPECT_EQ(out[0].length, 10u);
        EXPECT_EQ(out[1].identifier, "A");
        EXPECT_EQ(out[1].extent, 24u);
        EXPECT_EQ(out[2].identifier, "BC");
        EXPECT_EQ(out[2].parent, 1);
        EXPECT_EQ(out[2].length, 10u);
    }
}
