// Directory records, directory sectors with continuation areas, and the
// path tables.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "iso9660/directory_emitter.hpp"
#include "iso9660/directory_record.hpp"
#include "iso9660/iso_reader.hpp"
#include "iso9660/path_table_emitter.hpp"
#include "layout/cleanup_emitter.hpp"
#include "output/output_sink.hpp"
#include "support/encoders.hpp"
#include "unit/iso9660/iso_test_tree.hpp"

using namespace dp;
using namespace iso_test;

namespace {

// Members are initialised in the order they are declared, so opts and tree must come before ctx,
// which is built from them, and tree before root. Tests change opts after ctx exists and expect
// the change to take effect. The root starts with "." and ".." only, which is where its size of 68
// (2 * 34) comes from.
struct tree_fixture : ::testing::Test {
    settings opts;
    image_tree tree;
    build_context ctx{opts, tree};
    tree_dir* root = make_root(tree);
};

// Reads the whole buffer back, zero gaps and tail included. A read error is recorded without
// stopping the test, so callers assert on the number of records before they index into the result.
std::vector<directory_record_fields> records_of(const directory_image& image) {
    std::vector<directory_record_fields> out;
    read_status s = read_directory(image.records.data(), image.records.size(), out);
    EXPECT_TRUE(s.ok()) << s.error;
    return out;
}

}  // namespace

TEST(DirectoryRecordLength, PadsIdentifierAndSystemUseToEven) {
    struct row {
        size_t identifier;
        size_t system_use;
        size_t length;
    };
    // In the last row 40 + 215 = 255 is padded to 256, more than the one-byte length field can
    // hold. The function does not cap its result, so whoever builds a record has to check the
    // limit.
    const row rows[] = {
        {1, 0, 34},   // "." and ".."
        {7, 0, 40},   // A.TXT;1: 33 + 7 is even, no pad byte
        {8, 0, 42},   // odd 41 gets a pad byte
        {1, 10, 44},  // pad-free identifier, even system use
        {2, 5, 42},   // 35 -> 36, + 5 = 41 -> 42
        {7, 255 - 40, 255 + 1},
    };
    for (const row& r : rows)
        EXPECT_EQ(directory_record_length(r.identifier, r.system_use), r.length)
            << r.identifier << "+" << r.system_use;
}

TEST(DirectoryRecord, FileRecordCarriesFieldsHiddenBitAndInlineSystemUse) {
    image_tree tree;
    tree_dir* root = make_root(tree);
    tree_entry* e = add_file(tree, root, "A.TXT;1", 10, ISO_FLAG_EXISTENCE);
    // The bytes 1 to 10 replace the uniform filler from add_file, so that a shifted or shortened
    // copy would show at either end.
    std::iota(e->rr_area.begin(), e->rr_area.end(), uint8_t{1});
    set_record_extent(e->iso_record, 1234, 5000);

    uint8_t out[64] = {};
    // The name gives 33 + 7 = 40 bytes and the system use another 10. Byte 50 of the zeroed buffer
    // is therefore the first one that must stay untouched.
    ASSERT_EQ(put_entry_record(*e, out, sizeof out), 50u);
    directory_record_fields r;
    ASSERT_TRUE(read_directory_record(out, sizeof out, r).ok());
    EXPECT_EQ(r.length, 50);
    EXPECT_EQ(r.extent, 1234u);
    EXPECT_EQ(r.data_length, 5000u);
    EXPECT_EQ(r.flags, ISO_FLAG_EXISTENCE);
    EXPECT_EQ(r.volume_seqno, 1);
    EXPECT_EQ(r.identifier, "A.TXT;1");
    uint8_t date[7];
    iso_date7(date, SOME_TIME);
    EXPECT_EQ(0, memcmp(r.date, date, 7));
    ASSERT_EQ(r.system_use.size(), 10u);
    EXPECT_EQ(r.system_use[0], 1);
    EXPECT_EQ(r.system_use[9], 10);
    EXPECT_EQ(out[50], 0) << "nothing written past the record";
}

// The name is kept apart from the record's fixed fields: whatever its
// length, the record written is the one built in one piece, with the System
// Use bytes after the padded name. Names past the longest one are cut.
TEST(DirectoryRecord, NamesOfEveryLengthComeOutAsBuiltInOnePiece) {
    struct row {
        size_t length;  // name length given
        size_t kept;    // name length in the record
    };
    const row rows[] = {{1, 1},     {14, 14},   {15, 15},   {16, 16},  {31, 31},
                        {200, 200}, {207, 207}, {208, 207}, {300, 207}};
    for (const row& r : rows) {
        for (size_t su : {size_t{0}, size_t{10}}) {
            image_tree tree;
            tree_dir* root = make_root(tree);
            // The first and last characters differ from the middle, so a shifted or wrongly cut
            // name shows. A name of one character ends up as "Z", since the last assignment wins,
            // and a name of 208 loses its "Z" to the cut at 207.
            std::string name(r.length, 'N');
            name[0] = 'A';
            name.back() = 'Z';
            tree_entry* e = add_file(tree, root, name, su);
            ASSERT_EQ(std::strlen(e->iso_name()), r.kept) << r.length;

            // The 64 spare bytes leave space for the system use fill, which is done before the
            // length is checked. The expected record is built from the full name, so init_record
            // has to cut it at the same place as the entry does.
            uint8_t expected[MAX_RECORD_LENGTH + 64] = {};
            init_record(expected, name, 0, SOME_TIME, 1, su);
            size_t length = directory_record_length(r.kept, su);
            // 0x5a is the filler that add_file puts in the entry's system use area, so both
            // records should carry the same bytes.
            std::fill_n(expected + system_use_offset(r.kept), su, uint8_t{0x5a});
            if (length > static_cast<size_t>(MAX_RECORD_LENGTH)) continue;  // no such record

            uint8_t out[MAX_RECORD_LENGTH + 64];
            memset(out, 0xee, sizeof out);
            ASSERT_EQ(put_entry_record(*e, out, sizeof out), length) << r.length;
            EXPECT_EQ(0, memcmp(out, expected, length)) << r.length << " su " << su;
            EXPECT_EQ(out[length], 0xee) << "nothing written past the record";

            // A copy of the entry (as "." starts from its directory's) writes
            // the same record.
            tree_entry copy = *e;
            uint8_t again[MAX_RECORD_LENGTH + 64] = {};
            put_entry_record(copy, again, sizeof again);
            EXPECT_EQ(0, memcmp(again, expected, length)) << r.length;
        }
    }
}

// The return value is the length the record needs, 33 + 14 = 47 padded to 48, even when the room
// is only 16. A caller has to compare it with the room it gave to know whether anything was
// written.
TEST(DirectoryRecord, TooSmallRoomWritesNothing) {
    image_tree tree;
    tree_dir* root = make_root(tree);
    tree_entry* e = add_file(tree, root, "LONGNAME.TXT;1");
    uint8_t out[16];
    memset(out, 0xee, sizeof out);
    EXPECT_EQ(put_entry_record(*e, out, sizeof out), 48u);
    for (uint8_t b : out) EXPECT_EQ(b, 0xee);
}

TEST(DirectoryRecord, RootRecordOfTheDescriptors) {
    uint8_t out[ROOT_RECORD_LENGTH];
    // The arguments are the sector, the size in bytes, the time and the volume sequence number.
    // The record is always the 34-byte form with the single zero byte as its identifier.
    build_root_record(out, 23, 68, SOME_TIME, 3);
    directory_record_fields r;
    ASSERT_TRUE(read_directory_record(out, sizeof out, r).ok());
    EXPECT_EQ(r.length, 34);
    EXPECT_EQ(r.extent, 23u);
    EXPECT_EQ(r.data_length, 2048u) << "size rounded up to whole sectors";
    EXPECT_EQ(r.flags, ISO_FLAG_DIRECTORY);
    EXPECT_EQ(r.volume_seqno, 3);
    EXPECT_EQ(r.identifier, std::string(1, '\0'));
}

TEST_F(tree_fixture, DotRecordsAndHiddenEntriesOfADirectory) {
    tree_entry* hidden = add_file(tree, root, "HIDDEN.TXT;1");
    hidden->entry_flags |= ENTRY_NO_ISO9660;
    add_file(tree, root, "SEEN.TXT;1", 0, ISO_FLAG_EXISTENCE);
    // The size counts only what will be written: 68 for the dots and 33 + 10, padded to 44, for
    // SEEN.TXT;1. Counting the hidden entry too would make the size differ from records_end, which
    // is 112.
    root->iso_size = 68 + 44;
    root->iso_extent = 23;

    directory_image image = build_directory(ctx, root);
    ASSERT_EQ(image.records.size(), 2048u);
    std::vector<directory_record_fields> r = records_of(image);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].identifier, std::string(1, '\0'));
    EXPECT_EQ(r[1].identifier, std::string(1, '\1'));
    EXPECT_EQ(r[0].flags, ISO_FLAG_DIRECTORY);
    EXPECT_EQ(r[1].flags, ISO_FLAG_DIRECTORY);
    EXPECT_EQ(r[2].identifier, "SEEN.TXT;1");
    EXPECT_EQ(r[2].flags, ISO_FLAG_EXISTENCE);
    EXPECT_EQ(image.records_end, 112u);
}

TEST_F(tree_fixture, RecordsNeverReachTheEndOfASector) {
    struct row {
        const char* what;
        size_t filled;         // bytes taken by ".", ".." and filler records
        size_t next_su;        // system use bytes of the record that follows
        uint64_t next_offset;  // where that record lands
    };
    // NEXT needs 33 + 4, padded to 38, plus its system use. In the first row 2040 + 38 crosses the
    // sector end. In the last one 1998 + 48 = 2046 stays below 2048, so the record follows the
    // fillers directly.
    const row rows[] = {
        {"records fill 2040 bytes", 2040, 0, 2048},
        {"record would end exactly at 2048", 2000, 10, 2048},  // 2000 + 48
        {"record ends at 2046", 1998, 10, 1998},
    };
    for (const row& r : rows) {
        // This tree and context hide the fixture's, so each row starts with a root that holds only
        // its dots, while opts is shared.
        image_tree tree;
        build_context ctx{opts, tree};
        tree_dir* dir = make_root(tree);
        // Filler records of 36 to 254 bytes (identifier "Fn", system use).
        size_t pos = 68;
        for (int n = 0; pos < r.filled; ++n) {
            size_t left = r.filled - pos;
            // A filler takes at most 254 bytes and at least 36, the length with a two-character
            // name and no system use. A rest of 255 to 289 bytes is split so that 36 remain for
            // the last one. To reach 2040 from 68, seven fillers of 254 and one of 194 are added.
            // Names must keep two characters, so there can be no more than ten fillers.
            size_t length = left <= 254 ? left : (left < 254 + 36 ? left - 36 : 254);
            add_file(tree, dir, "F" + std::to_string(n), length - 36);
            pos += length;
        }
        add_file(tree, dir, "NEXT", r.next_su);
        size_t next_length = directory_record_length(4, r.next_su);
        // The size includes the gap before NEXT, as the sizing of directories does. A size without
        // it would be reported as a mismatch, and the test expects no message.
        dir->iso_size = static_cast<uint32_t>(r.next_offset + next_length);

        captured_messages messages;
        directory_image image = build_directory(ctx, dir);
        EXPECT_EQ(messages.text(), "") << r.what;
        std::vector<directory_record_fields> recs = records_of(image);
        ASSERT_FALSE(recs.empty());
        EXPECT_EQ(recs.back().identifier, "NEXT") << r.what;
        // A record begins with its own length, so finding that length at next_offset shows that
        // the record starts there.
        EXPECT_EQ(image.records[r.next_offset], next_length) << r.what;
        for (size_t i = r.filled; i < r.next_offset; ++i)
            ASSERT_EQ(image.records[i], 0) << r.what << " gap byte " << i;
    }
}

// A file larger than one extent is one record per extent of at most
// 0xFFFFF800 bytes (whole sectors), the extents back to back from the
// file's first sector, every record but the last flagged multi-extent, and
// every record with the entry's name, flags and system use bytes.
TEST_F(tree_fixture, AFileLargerThanOneExtentIsOneRecordPerExtent) {
    // Each length is what remains of the size, capped at 0xFFFFF800: 0x200000001 less two full
    // extents leaves 0x1001. A size of exactly 0xFFFFF800 still takes one record, and an empty
    // file also has one, with length 0.
    const struct {
        int64_t size;
        std::vector<uint32_t> lengths;
    } rows[] = {
        {0, {0}},
        {0xFFFFF7FF, {0xFFFFF7FF}},
        {0xFFFFF800, {0xFFFFF800}},
        {0xFFFFF801, {0xFFFFF800, 1}},
        {0xFFFFFFFF, {0xFFFFF800, 0x7FF}},
        {0x100000000, {0xFFFFF800, 0x800}},
        {0x200000001, {0xFFFFF800, 0xFFFFF800, 0x1001}},
    };
    opts.iso_level = 3;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        image_tree tree;
        build_context ctx{opts, tree};
        tree_dir* dir = make_root(tree);
        tree_entry* big = add_file(tree, dir, "BIG.IMG;1", 10, ISO_FLAG_EXISTENCE);
        big->byte_size = row.size;
        set_both32(big->iso_record + iso_dr::extent, 1000);
        // The field holds just the low 32 bits of the size, which is 1 for 0x200000001. The
        // lengths of a large file therefore have to come from byte_size.
        set_both32(big->iso_record + iso_dr::size, static_cast<uint32_t>(row.size));
        add_file(tree, dir, "NEXT.TXT;1");
        ASSERT_EQ(extent_record_count(*big, 3), row.lengths.size());
        EXPECT_EQ(extent_record_count(*big, 4), row.lengths.size());
        // Below level 3 a file has one record whatever its size, so the count depends on the level
        // as well as on the size.
        EXPECT_EQ(extent_record_count(*big, 2), 1u);
        uint64_t size = 68;
        // Every extent takes a full record of 42 + 10 = 52 bytes. With three extents the directory
        // is 68 + 3 * 52 + 44 = 268 bytes.
        for (size_t n = 0; n < row.lengths.size(); ++n) place_record(size, record_length(*big));
        place_record(size, directory_record_length(10, 0));
        dir->iso_size = static_cast<uint32_t>(size);

        captured_messages messages;
        directory_image image = build_directory(ctx, dir);
        EXPECT_EQ(messages.text(), "");
        std::vector<directory_record_fields> r = records_of(image);
        ASSERT_EQ(r.size(), 2 + row.lengths.size() + 1);
        uint32_t extent = 1000;
        for (size_t n = 0; n < row.lengths.size(); ++n) {
            const directory_record_fields& f = r[2 + n];
            EXPECT_EQ(f.identifier, "BIG.IMG;1") << n;
            EXPECT_EQ(f.extent, extent) << n;
            EXPECT_EQ(f.data_length, row.lengths[n]) << n;
            bool more = n + 1 < row.lengths.size();
            EXPECT_EQ(f.flags, ISO_FLAG_EXISTENCE | (more ? ISO_FLAG_MULTI_EXTENT : 0)) << n;
            EXPECT_EQ(f.system_use, std::vector<uint8_t>(10, 0x5a)) << n;
            // A full extent is 0x1FFFFF whole sectors, so the division is exact wherever another
            // extent follows: the second one starts at 1000 + 2097151 = 2098151. The rounding down
            // for the last extent does not matter, as nothing is placed after it.
            extent += row.lengths[n] / SECTOR_SIZE;
        }
        EXPECT_EQ(r.back().identifier, "NEXT.TXT;1");
        EXPECT_EQ(r.back().flags, 0);
    }

    // Hidden from the ISO9660 tree: none of its records is written.
    tree_entry* hidden = add_file(tree, root, "HIDDEN.IMG;1");
    hidden->byte_size = 0x200000001;
    hidden->entry_flags |= ENTRY_NO_ISO9660;
    root->iso_extent = 23;
    directory_image image = build_directory(ctx, root);
    std::vector<directory_record_fields> r = records_of(image);
    // The root's size is still the 68 bytes of its two dots, which matches what is written when
    // the hidden file adds nothing.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(image.records_end, 68u);
}

// The buffer is sized from iso_size, here 100 rounded up to one sector. Records beyond it are left
// out, and the wrong length is reported with the expected size and the directory's name. It is a
// message and not an exception, so the caller still gets the image.
TEST_F(tree_fixture, LengthMismatchIsReportedAndNothingOverruns) {
    root->dir_name = "top";
    for (int i = 0; i < 80; ++i) add_file(tree, root, "NAME" + std::to_string(i) + ".TXT;1");
    root->iso_size = 100;  // far too small: one sector of buffer for ~3500 bytes
    captured_messages messages;
    directory_image image = build_directory(ctx, root);
    EXPECT_EQ(image.records.size(), 2048u);
    EXPECT_NE(messages.text().find("Unexpected directory length"), std::string::npos);
    EXPECT_NE(messages.text().find("expected: 100 'top'"), std::string::npos);
}

namespace {

// A system use area: `inline_bytes` of filler ending in a "CE" entry whose
// piece follows. The piece is `piece` bytes, optionally ending in a "CE"
// to a second piece of `second` bytes.
std::vector<uint8_t> area_with_continuation(size_t filler, size_t piece, size_t second) {
    std::vector<uint8_t> a;
    // Appends one entry: two signature letters, the length, version 1, then the first letter
    // repeated as payload, so that tests can tell a copied piece by its first byte. It returns an
    // index rather than a pointer because the next resize may move the vector's storage.
    auto put_entry = [&](const char* sig, size_t length) {
        size_t at = a.size();
        a.resize(at + length, 0);
        a[at] = static_cast<uint8_t>(sig[0]);
        a[at + 1] = static_cast<uint8_t>(sig[1]);
        a[at + 2] = static_cast<uint8_t>(length);
        a[at + 3] = 1;
        for (size_t i = 4; i < length; ++i) a[at + i] = static_cast<uint8_t>(sig[0]);
        return at;
    };
    put_entry("PX", filler);
    size_t ce = put_entry("CE", 28);
    // Byte 20 of a "CE" entry holds the length of the piece it points to. The sector at 4 and the
    // offset at 12 keep their filler here, since they are known only once build_directory has
    // placed the piece.
    set_both32(&a[ce + 20], static_cast<uint32_t>(piece));
    if (second) {
        // The first piece includes its own closing "CE", so the name entry gets 28 bytes less: a
        // piece of 60 is 32 + 28, with the "CE" at offset 32.
        put_entry("NM", piece - 28);
        size_t ce2 = put_entry("CE", 28);
        set_both32(&a[ce2 + 20], static_cast<uint32_t>(second));
        put_entry("SL", second);
    } else {
        put_entry("NM", piece);
    }
    return a;
}

// add_file has built a record without system use, so the record is built again with a length that
// includes the inline bytes. The inline length is the part stored in the record, and the total
// also counts the continuation pieces. The area's size has to be read before the area is moved
// into the entry.
tree_entry* add_rr_file(image_tree& tree, tree_dir* dir, const std::string& name,
                        std::vector<uint8_t> area, size_t inline_bytes) {
    tree_entry* e = add_file(tree, dir, name);
    iso_test::init_entry_record(*e, name, 0, inline_bytes);
    e->rr_inline_length = static_cast<int32_t>(inline_bytes);
    e->rr_total_length = static_cast<int32_t>(area.size());
    e->rr_area = std::move(area);
    return e;
}

}  // namespace

TEST_F(tree_fixture, ContinuationPiecesArePlacedAfterTheDirectoryAndPointedAt) {
    // First piece of 100 bytes at 0; the second (1950 bytes) would cross
    // the sector end from 100, so it starts the next sector; C's piece and
    // the piece chained to it follow in that sector at even offsets.
    add_rr_file(tree, root, "A", area_with_continuation(20, 100, 0), 48);
    add_rr_file(tree, root, "B", area_with_continuation(20, 1950, 0), 48);
    add_rr_file(tree, root, "C", area_with_continuation(20, 60, 31), 48);
    root->iso_extent = 30;
    root->iso_size = static_cast<uint32_t>(68 + 3 * directory_record_length(1, 48));
    // The first sector counts in full because the second piece starts a new one. That sector holds
    // 1950 + 60 + 31 = 2041 bytes, padded to 2042.
    root->continuation_bytes = 2048 + 2042;

    captured_messages messages;
    directory_image image = build_directory(ctx, root);
    EXPECT_EQ(messages.text(), "");
    ASSERT_EQ(image.continuation.size(), 2u * 2048);
    // This total counts the system use bytes themselves, 48 inline plus the pieces of each file,
    // without padding or the gap at the sector end.
    EXPECT_EQ(ctx.rr_bytes, (20u + 28 + 100) + (20 + 28 + 1950) + (20 + 28 + 60 + 31));

    std::vector<directory_record_fields> recs = records_of(image);
    ASSERT_EQ(recs.size(), 5u);
    struct expect {
        size_t record;
        uint32_t sector;
        uint32_t offset;
        uint32_t length;
    };
    // The directory's records fill one sector at 30, so the continuation area begins at 31. 100 +
    // 1950 = 2050 would pass the end of that sector, which puts B's piece at the start of 32 and
    // C's right after it at 1950.
    const expect rows[] = {{2, 31, 0, 100}, {3, 32, 0, 1950}, {4, 32, 1950, 60}};
    for (const expect& x : rows) {
        const std::vector<uint8_t>& su = recs[x.record].system_use;
        ASSERT_EQ(su.size(), 48u);
        // The "CE" follows the 20-byte "PX". Its sector is therefore at 24 in little-endian and at
        // 28 in big-endian order, its offset at 32 and its length at 40.
        EXPECT_EQ(su[20], 'C');
        EXPECT_EQ(get_le32(&su[24]), x.sector) << x.record;
        EXPECT_EQ(get_be32(&su[28]), x.sector) << x.record;
        EXPECT_EQ(get_le32(&su[32]), x.offset) << x.record;
        EXPECT_EQ(get_le32(&su[40]), x.length) << x.record;
        size_t at = (x.sector - 31) * 2048 + x.offset;
        EXPECT_EQ(image.continuation[at], 'N') << "piece copied for record " << x.record;
    }
    // The chained "CE" at the end of C's first piece points at the second
    // piece (at 2010 of the same sector), and is copied with that location
    // filled in.
    size_t ce2 = 2048 + 1950 + 32;
    ASSERT_EQ(image.continuation[ce2], 'C');
    EXPECT_EQ(get_le32(&image.continuation[ce2 + 4]), 32u);
    EXPECT_EQ(get_le32(&image.continuation[ce2 + 12]), 2010u);
    EXPECT_EQ(image.continuation[2048 + 2010], 'S');
    EXPECT_EQ(image.continuation_end, root->continuation_bytes);
    EXPECT_TRUE(tree.entries.back().rr_area.empty()) << "system use area released";
}

TEST_F(tree_fixture, DamagedSystemUseEntryStopsTheWalk) {
    std::vector<uint8_t> area = area_with_continuation(20, 40, 0);
    area[2] = 0;  // a zero length byte would never advance
    add_rr_file(tree, root, "A", area, 48);
    root->iso_size = static_cast<uint32_t>(68 + directory_record_length(1, 48));
    // The walk ends at the first entry, before it reaches the "CE", so no piece is placed. The 0
    // bytes written against the 40 announced here are what the message reports.
    root->continuation_bytes = 40;
    captured_messages messages;
    directory_image image = build_directory(ctx, root);
    EXPECT_NE(messages.text().find("Continuation entry record length mismatch 0 expected: 40."),
              std::string::npos);
}

// Path tables -------------------------------------------------------------

namespace {

// The size is the number of bytes in use and is passed apart from the buffer, which is made of
// whole sectors. It keeps the zero tail from being read as records.
std::vector<path_table_record_fields> table_of(const std::vector<uint8_t>& bytes, uint32_t size,
                                               table_order order) {
    std::vector<path_table_record_fields> out;
    read_status s = read_path_table(bytes.data(), bytes.size(), size, order, out);
    EXPECT_TRUE(s.ok()) << s.error;
    return out;
}

// A row's position is its directory number, counted from 1, and parent refers to those numbers.
// The root is its own parent, so its row has parent 1.
struct row_of_table {
    std::string identifier;
    uint16_t parent;
    uint32_t extent;
};

// Checks both tables against the same rows, since they may differ only in byte order. A failed
// ASSERT_EQ leaves this helper but not the test that called it.
void expect_tables(const path_tables& t, const std::vector<row_of_table>& rows) {
    for (table_order order : {table_order::little_endian, table_order::big_endian}) {
        const std::vector<uint8_t>& bytes =
            order == table_order::little_endian ? t.little_endian : t.big_endian;
        std::vector<path_table_record_fields> got = table_of(bytes, t.bytes, order);
        ASSERT_EQ(got.size(), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(got[i].identifier, rows[i].identifier) << i;
            EXPECT_EQ(got[i].parent, rows[i].parent) << i;
            EXPECT_EQ(got[i].extent, rows[i].extent) << i;
        }
    }
}

}  // namespace

TEST_F(tree_fixture, RootAloneIsOneTenByteRecord) {
    place_depth_first(root, 23);
    ctx.iso.path_table_sectors = 2;
    ctx.iso.path_table_bytes = 10;
    captured_messages messages;
    path_tables t = build_path_tables(ctx);
    EXPECT_EQ(messages.text(), "");
    EXPECT_EQ(t.bytes, 10u);
    ASSERT_EQ(t.little_endian.size(), 4096u);
    // The bytes are the identifier length 1, a zero byte, extent 23, parent 1, the root's zero
    // identifier and its pad byte. Only the extent and the parent change between the two orders.
    const uint8_t le[10] = {1, 0, 23, 0, 0, 0, 1, 0, 0, 0};
    const uint8_t be[10] = {1, 0, 0, 0, 0, 23, 0, 1, 0, 0};
    EXPECT_EQ(0, memcmp(t.little_endian.data(), le, 10));
    EXPECT_EQ(0, memcmp(t.big_endian.data(), be, 10));
}

TEST_F(tree_fixture, OrderIsByLevelThenParentThenNameWhateverThePlacement) {
    // Placed depth first as B, B/X, A, A/Y, A/Y/Z; the tables list the root,
    // A, B, then A's child before B's, then the third level.
    tree_dir* b = add_subdir(tree, root, "B");
    tree_dir* x = add_subdir(tree, b, "X");
    tree_dir* a = add_subdir(tree, root, "A");
    tree_dir* y = add_subdir(tree, a, "Y");
    tree_dir* z = add_subdir(tree, y, "Z");
    // This name would sort before A and take number 2 if it were not skipped. Both the placement
    // and the tables must leave it out, or every later number and parent would shift.
    tree_dir* hidden = add_subdir(tree, root, "AAHIDDEN");
    hidden->status_flags |= DIR_NO_ISO9660;
    place_depth_first(root, 100);  // root 100, B 101, X 102, A 103, Y 104, Z 105
    ctx.iso.path_table_sectors = 2;
    ctx.iso.path_table_bytes = 10 + 5 * 10;

    path_tables t = build_path_tables(ctx);
    // The parents are numbers in the new order: Y belongs to 2 (A), X to 3 (B) and Z to 4 (Y).
    expect_tables(t, {{std::string(1, '\0'), 1, 100},
                      {"A", 1, 103},
                      {"B", 1, 101},
                      {"Y", 2, 104},
                      {"X", 3, 102},
                      {"Z", 4, 105}});
    // build_path_tables stores the new numbers in the directories. Depth first, B was 2, X 3 and A
    // 4; now A is 2, B 3 and X 5.
    EXPECT_EQ(a->path_number, 2);
    EXPECT_EQ(b->path_number, 3);
    EXPECT_EQ(y->path_number, 4);
    EXPECT_EQ(x->path_number, 5);
    EXPECT_EQ(z->path_number, 6);
}

TEST_F(tree_fixture, PathTableFaults) {
    tree_dir* a = add_subdir(tree, root, "A");
    place_depth_first(root, 23);
    ctx.iso.path_table_sectors = 2;
    ctx.iso.path_table_bytes = 20;
    {
        captured_messages messages;
        // With number 1 taken twice, no directory has number 2, and that gap is what stops the
        // run. Each block undoes its damage so that the next one meets only its own fault.
        a->path_number = 1;  // two directories claim number 1
        EXPECT_THROW(build_path_tables(ctx), program_exit);
        EXPECT_NE(messages.text().find("Entry 2 not in path tables"), std::string::npos);
        a->path_number = 2;
    }
    {
        captured_messages messages;
        a->self_entry = nullptr;
        EXPECT_THROW(build_path_tables(ctx), program_exit);
        EXPECT_NE(messages.text().find("Fatal ISO9660 goof - directory has amnesia"),
                  std::string::npos);
        // A's entry is the third in the root's list, after "." and "..".
        a->self_entry = root->entries->next_in_dir->next_in_dir;
    }
    {
        captured_messages messages;
        // A wrong expected size is reported but does not stop the run: the tables come back with
        // the 20 bytes they really use.
        ctx.iso.path_table_bytes = 30;
        path_tables t = build_path_tables(ctx);
        EXPECT_EQ(t.bytes, 20u);
        EXPECT_NE(messages.text().find("Path table lengths do not match 20 expected: 30"),
                  std::string::npos);
    }
}

TEST_F(tree_fixture, PathTableEmitterPlacesBothTables) {
    ctx.iso.path_table_sectors = 2;
    path_table_emitter pt(ctx);
    // Asking for the sectors also fixes the addresses: two tables of two sectors each,
    // little-endian at 19 and 20, big-endian at 21 and 22.
    EXPECT_EQ(pt.sectors(19), 4u);
    EXPECT_EQ(ctx.iso.path_table_le, 19u);
    EXPECT_EQ(ctx.iso.path_table_be, 21u);
    EXPECT_EQ(ctx.counters.next_free_sector, 0u) << "the chain moves the counter, not the emitter";
}

// Directory tree cleanup ----------------------------------------------------

TEST_F(tree_fixture, CleanupDumpsAtVerboseThreeRunsTheRockRidgeHookAndReleases) {
    tree_dir* a = add_subdir(tree, root, "A");
    root->iso_extent = 23;
    a->iso_extent = 24;
    tree_entry* file = add_file(tree, a, "F.TXT;1", 8);
    file->set_whole_path("/src/a/f.txt");
    file->set_table_text("F\tf.txt\n");
    // A placed item keeps its source path and content for the file data.
    tree_entry* data = add_file(tree, a, "G.TXT;1", 8);
    data->set_whole_path("/src/a/g.txt");
    data->entry_flags |= dp::ENTRY_DATA_ITEM;

    int hook_runs = 0;
    cleanup_emitter cleanup(ctx, [&](build_context&) { ++hook_runs; });
    // finalize runs once without and once with Rock Ridge, so a total of one call shows that the
    // hook depends on the option.
    for (int rock : {0, 1}) {
        opts.rock_ridge = rock;
        opts.system_use_areas = rock;
        cleanup.finalize();
    }
    EXPECT_EQ(hook_runs, 1) << "the hook runs only with Rock Ridge";

    for (int verbose : {2, 3}) {
        opts.verbose = verbose;
        captured_messages messages;
        // Asking for the sectors is what prints the tree at verbose 3: extent, size and path of
        // each directory, with an empty path for the root. The answer is 0, as the cleanup takes
        // no space in the image.
        EXPECT_EQ(cleanup.sectors(0), 0u);
        EXPECT_EQ(messages.text(), verbose < 3 ? "" : "  23    68 \n  24    68 A\n") << verbose;
    }

    FILE* image = tmpfile();
    ASSERT_NE(image, nullptr);
    {
        // The sink lives in its own block, so it has been destroyed by the time the file position
        // is read.
        output_sink out(opts, ctx.counters, image, "");
        cleanup.write(out);
        EXPECT_EQ(ctx.counters.sectors_written, 0u) << "nothing is written";
    }
    EXPECT_EQ(ftell(image), 0);
    fclose(image);
    // After write(), the plain file has lost its source path, table text and system use area,
    // while the item flagged as data still has its path.
    EXPECT_FALSE(file->has_whole_path());
    EXPECT_TRUE(file->table_text().empty());
    EXPECT_TRUE(file->rr_area.empty());
    EXPECT_EQ(file->iso_name(), std::string("F.TXT;1")) << "the record stays";
    EXPECT_EQ(data->whole_path(), "/src/a/g.txt");
}
