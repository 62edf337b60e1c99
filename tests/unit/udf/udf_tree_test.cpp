// The UDF view of small trees: placement of directories and file entries,
// the identifiers each directory lists and where they point, link counts,
// relocated directories and name limits.
#include "udf/udf_tree.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/diagnostics.hpp"
#include "support/sectors.hpp"
#include "udf/udf_directories.hpp"
#include "udf/udf_file_structures.hpp"
#include "unit/udf/udf_test_support.hpp"

namespace {

using dp::get_le16;
using dp::get_le32;

// One identifier of a directory's data as read back.
struct ident {
    // Block the descriptor says it starts in, counted from the partition start; read_idents has
    // already compared it with the real position.
    uint32_t tag_location;
    // Bit 0x02 marks a directory and 0x08 the parent entry, so a parent entry reads 0x0a and a
    // plain file 0.
    uint8_t characteristics;
    std::string name;  // compression 8 names as text
    // Block of the file entry the identifier points at, relative to the partition: sector 263 in a
    // partition starting at 257 is block 6.
    uint32_t target_block;
    // Absolute sector of the target's file entry, or 0 when the target is the root.
    uint32_t unique_id;
};

// Reads the identifiers after a directory's file entry, checking each tag.
std::vector<ident> read_idents(const std::vector<uint8_t>& sectors) {
    // Takes the byte length of the identifiers from the file entry and their first block from its
    // allocation descriptor. The bytes themselves start one sector into the buffer, since
    // directory() returns the file entry's sector first.
    uint64_t size = dp::get_le32(&sectors[56]);
    uint32_t first_block = get_le32(&sectors[180]);
    const uint8_t* data = sectors.data() + dp::SECTOR_SIZE;
    std::vector<ident> out;
    for (size_t pos = 0; pos < size;) {
        const uint8_t* d = data + pos;
        size_t n = d[19];
        // The 38 fixed bytes and the name are padded to a multiple of 4. An empty name gives 40,
        // "a" (n = 2 with its compression byte) also 40, and "empty" (n = 6) gives 44.
        size_t length = (38 + n + 3) & ~size_t{3};
        // The expected location is the block in which the descriptor begins, even when its end
        // lies in the next one.
        udf_test::expect_tag(d, 257, first_block + static_cast<uint32_t>(pos / dp::SECTOR_SIZE),
                             length);
        std::string name;
        if (n > 0) {
            EXPECT_EQ(d[38], 8);
            // The first of the n bytes is the compression ID, so the text is n - 1 bytes long.
            name.assign(reinterpret_cast<const char*>(d + 39), n - 1);
        }
        out.push_back({get_le32(d + 12), d[18], name, get_le32(d + 24), get_le32(d + 32)});
        pos += length;
    }
    return out;
}

// Adds placement and directory building to the shared fixture. The order matters: fill the tree,
// call finish_joliet() for the Joliet lists, then place() for the sectors, and after that
// directory(), whose output contains those sectors.
struct udf_tree_fixture : udf_test::udf_fixture {
    dp::layout_counters counters;

    // Directories start two sectors into the partition, so with the default start of 257 the
    // root's file entry is sector 259, block 2. The file entries follow from the sector that the
    // directory placement returns.
    void place(uint32_t partition_start = 257) {
        layout.udf_partition_start = partition_start;
        uint32_t next = dp::place_udf_directories(tree, *naming, layout, partition_start + 2);
        counters.next_free_sector = dp::place_udf_file_entries(tree, layout, next);
    }
    // The result is the directory's file entry in one sector, followed by its identifiers in whole
    // sectors.
    std::vector<uint8_t> directory(const dp::tree_dir* dir) {
        return dp::build_udf_directory(tree, *naming, layout, dir);
    }
};

// The root takes sector 259 for its file entry and 260 for its single 40-byte identifier, so the
// last sector used is 260 although there are no files.
TEST_F(udf_tree_fixture, an_empty_root_lists_only_its_parent_entry) {
    finish_joliet();
    place();
    EXPECT_EQ(layout.udf_dir_count, 1u);
    EXPECT_EQ(layout.udf_file_count, 0u);
    EXPECT_EQ(root->self_entry->udf_entry_sector, 259);
    EXPECT_EQ(layout.udf_last_file_entry, 260u);
    std::vector<uint8_t> s = directory(root);
    ASSERT_EQ(s.size(), 2 * dp::SECTOR_SIZE);
    // 184 bytes are the 176 fixed bytes of a file entry and one 8-byte short allocation
    // descriptor.
    udf_test::expect_tag(s.data(), 261, 2, 184);
    EXPECT_EQ(get_le32(&s[56]), 40u);
    EXPECT_EQ(get_le32(&s[160]), 0u);  // the root's unique ID
    EXPECT_EQ(get_le16(&s[48]), 1u);
    std::vector<ident> ids = read_idents(s);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].characteristics, 0x0a);
    // The root is its own parent, so the entry leads back to block 2 and carries the root's unique
    // ID, 0.
    EXPECT_EQ(ids[0].target_block, 2u);
    EXPECT_EQ(ids[0].unique_id, 0u);
}

// Files are added out of order (b before a) so that the expected sequence can come from the Joliet
// sort alone. Sizes of 0, 1, 2048 and 32769 bytes cover an empty file, a partial sector, a full
// one and one byte past sixteen sectors.
TEST_F(udf_tree_fixture, directories_and_files_in_joliet_order) {
    add_file(root, "b", 400, 1);
    add_file(root, "a", 401, 2048);
    add_file(root, "empty", 402, 0);
    dp::tree_dir* sub = iso_test::add_subdir(tree, root, "sub");
    add_file(sub, "x", 402, 32769);
    finish_joliet();
    place();

    // root: FE 259, identifiers 40 + 40 + 40 + 44 + 44 bytes in 260; sub: 261-262.
    EXPECT_EQ(root->self_entry->udf_entry_sector, 259);
    EXPECT_EQ(sub->self_entry->udf_entry_sector, 261);
    EXPECT_EQ(layout.udf_dir_count, 2u);
    EXPECT_EQ(dp::udf_dir_size(*naming, root), 208u);
    // Files in walk order: the root's a, b, empty, then sub's x.
    std::vector<int32_t> sectors;
    // The Joliet lists also hold records without a file entry of their own, such as the one for
    // sub, which udf_has_file_entry() leaves out.
    for (const dp::tree_dir* d : {root, sub})
        for (const dp::tree_entry* e = d->joliet_entries; e; e = e->joliet_next)
            if (dp::udf_has_file_entry(*e)) sectors.push_back(e->udf_entry_sector);
    EXPECT_EQ(sectors, (std::vector<int32_t>{263, 264, 265, 266}));
    EXPECT_EQ(layout.udf_file_count, 4u);
    EXPECT_EQ(layout.udf_last_file_entry, 266u);

    std::vector<uint8_t> s = directory(root);
    EXPECT_EQ(get_le16(&s[48]), 2u);  // link count: itself and sub
    EXPECT_EQ(get_le32(&s[176]), 208u);
    // The identifiers start in sector 260, which is block 260 - 257 = 3.
    EXPECT_EQ(get_le32(&s[180]), 3u);
    std::vector<ident> ids = read_idents(s);
    ASSERT_EQ(ids.size(), 5u);
    // Blocks are relative and unique IDs absolute: a's file entry in sector 263 is block 6 with ID
    // 263, and sub's in sector 261 is block 4 with ID 261.
    const struct {
        const char* name;
        uint8_t characteristics;
        uint32_t block, unique;
    } expected[] = {{"", 0x0a, 2, 0},
                    {"a", 0, 6, 263},
                    {"b", 0, 7, 264},
                    {"empty", 0, 8, 265},
                    {"sub", 0x02, 4, 261}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ids[i].name, expected[i].name);
        EXPECT_EQ(ids[i].characteristics, expected[i].characteristics) << i;
        EXPECT_EQ(ids[i].target_block, expected[i].block) << i;
        EXPECT_EQ(ids[i].unique_id, expected[i].unique) << i;
    }
    std::vector<ident> sub_ids = read_idents(directory(sub));
    ASSERT_EQ(sub_ids.size(), 2u);
    // The parent entry of sub carries the root's block and ID, while sub's own ID, 261, stands in
    // its file entry.
    EXPECT_EQ(sub_ids[0].target_block, 2u);
    EXPECT_EQ(sub_ids[0].unique_id, 0u);
    EXPECT_EQ(get_le32(&directory(sub)[160]), 261u);

    // A file entry points at the ISO9660 data of its record.
    std::vector<uint8_t> fe(dp::SECTOR_SIZE, 0);
    // Two other records come before x in sub's Joliet list, hence the two steps.
    const dp::tree_entry* x = sub->joliet_entries->joliet_next->joliet_next;
    dp::build_udf_file_entry_of(fe.data(), layout, *x);
    udf_test::expect_tag(fe.data(), 261, 9, 184);
    // File type 5 in the ICB tag is a plain sequence of bytes, that is, a regular file.
    EXPECT_EQ(fe[27], 5);
    EXPECT_EQ(get_le32(&fe[56]), 32769u);
    EXPECT_EQ(get_le32(&fe[176]), 32769u);
    EXPECT_EQ(get_le32(&fe[180]), 402u - 257u);
    EXPECT_EQ(get_le32(&fe[160]), 266u);
}

// Each name has 7 characters, so n is 8 and an identifier takes (38 + 8 + 3) & ~3 = 48 bytes. As
// 2048 - 40 is not a multiple of 48, one identifier has to straddle the sector boundary.
TEST_F(udf_tree_fixture, identifiers_cross_sector_boundaries_in_their_starting_block) {
    for (int i = 0; i < 60; ++i) add_file(root, "file" + std::to_string(100 + i), 500, 1);
    finish_joliet();
    place();
    // 40 + 60 * 48 bytes: two sectors of identifiers.
    EXPECT_EQ(dp::udf_dir_size(*naming, root), 2920u);
    std::vector<uint8_t> s = directory(root);
    ASSERT_EQ(s.size(), 3 * dp::SECTOR_SIZE);
    std::vector<ident> ids = read_idents(s);
    ASSERT_EQ(ids.size(), 61u);
    EXPECT_EQ(ids[42].tag_location, 3u);  // bytes 2008-2055 cross into the next block
    EXPECT_EQ(ids[43].tag_location, 4u);  // starts at byte 2056
    EXPECT_EQ(layout.udf_file_count, 60u);
    EXPECT_EQ(dp::udf_directories(tree)[0]->self_entry->udf_entry_sector, 259);
}

// The file "inside" has no flag itself; it must drop out because its directory is hidden. The
// root's link count stays 1, so a hidden subdirectory is not counted either.
TEST_F(udf_tree_fixture, hidden_entries_are_neither_listed_nor_given_file_entries) {
    add_file(root, "shown", 400, 1);
    add_file(root, "hidden", 401, 1)->entry_flags |= dp::ENTRY_NO_JOLIET;
    dp::tree_dir* gone = iso_test::add_subdir(tree, root, "gone");
    gone->status_flags |= dp::DIR_NO_JOLIET;
    gone->self_entry->entry_flags |= dp::ENTRY_NO_JOLIET;
    add_file(gone, "inside", 402, 1);
    finish_joliet();
    place();
    EXPECT_EQ(layout.udf_dir_count, 1u);
    EXPECT_EQ(layout.udf_file_count, 1u);
    std::vector<ident> ids = read_idents(directory(root));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1].name, "shown");
    EXPECT_EQ(get_le16(&directory(root)[48]), 1u);
}

// p/q was relocated: the stub q stays in p, the directory lives in rr_moved.
TEST_F(udf_tree_fixture, relocated_directories_appear_where_they_were_found) {
    dp::tree_dir* p = iso_test::add_subdir(tree, root, "p");
    dp::tree_entry* stub = add_file(p, "q", 400, 0);
    stub->entry_flags |= dp::ENTRY_RELOCATED_STUB;
    dp::tree_dir* moved = iso_test::add_subdir(tree, root, "rr_moved");
    moved->status_flags |= dp::DIR_NO_JOLIET;
    moved->self_entry->entry_flags |= dp::ENTRY_NO_JOLIET;
    tree.relocation_dir = moved;
    dp::tree_dir* q = iso_test::add_subdir(tree, moved, "q");
    // The link from the directory's own record back to the stub is what ties the two places
    // together; the end of the test removes it to provoke the error.
    q->self_entry->set_relocation_link(stub);
    stub->owner_dir = p;
    add_file(q, "deep", 401, 5);
    finish_joliet();
    place();

    // root, p, q: rr_moved itself has no entry; the stub has no file entry.
    EXPECT_EQ(dp::udf_directories(tree), (std::vector<dp::tree_dir*>{root, p, q}));
    EXPECT_EQ(layout.udf_dir_count, 3u);
    EXPECT_EQ(layout.udf_file_count, 1u);
    // The stub keeps sector 0, so the identifier for q has to take its target from the relocated
    // directory's own record.
    EXPECT_EQ(stub->udf_entry_sector, 0);
    std::vector<uint8_t> ps = directory(p);
    EXPECT_EQ(get_le16(&ps[48]), 2u);  // p and its relocated q
    std::vector<ident> ids = read_idents(ps);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[1].name, "q");
    EXPECT_EQ(ids[1].characteristics, 0x02);
    EXPECT_EQ(ids[1].unique_id, static_cast<uint32_t>(q->self_entry->udf_entry_sector));
    std::vector<ident> qids = read_idents(directory(q));
    // The parent of q is p, where the stub stands, and not rr_moved, where the directory hangs in
    // the ISO9660 tree.
    EXPECT_EQ(qids[0].unique_id, static_cast<uint32_t>(p->self_entry->udf_entry_sector));
    EXPECT_EQ(get_le16(&directory(root)[48]), 2u);  // root and p

    // Without the link the stub in p leads to no directory, and building p must stop with a
    // message instead of writing an identifier that points nowhere.
    q->self_entry->set_relocation_link(nullptr);
    iso_test::captured_messages messages;
    EXPECT_THROW(directory(p), dp::program_exit);
    EXPECT_NE(messages.text().find("Unable to locate relocated directory"), std::string::npos);
}

// The expected size includes the compression byte: 100 characters give 101 bytes. In 16-bit form
// 127 characters give 1 + 2 * 127 = 255, and one more would need 257, too much for the one-byte
// length field.
TEST_F(udf_tree_fixture, identifier_lengths_ignore_the_joliet_limit_and_fit_one_byte) {
    struct row {
        int limit;
        std::string name;
        size_t bytes;
    };
    std::string wide;  // U+20AC in UTF-8, 200 times
    for (int i = 0; i < 200; ++i) wide += "\xe2\x82\xac";
    const row rows[] = {
        {64, std::string(100, 'n'), 101},   // -J's limit is Joliet's alone
        {255, std::string(100, 'n'), 101},  // -udf alone
        {103, std::string(255, 'n'), 255},  // 254 characters: the length is one byte
        {255, wide, 255},                   // compression 16: 127 characters
        {64, wide, 255},
        {64, "a;b:c", 6},
    };
    for (const row& r : rows) {
        opts.max_joliet_name = r.limit;
        // The entry stays outside the tree; source_name is all the test sets on it.
        dp::tree_entry e;
        e.source_name = r.name;
        std::vector<uint8_t> id = dp::udf_identifier(*naming, e);
        EXPECT_EQ(id.size(), r.bytes) << r.limit << " " << r.name.size();
    }
}

// A file of 4 GiB and more: the record image holds the low 32 bits of its
// size (the scan's set_data_length), the file entry the whole 64-bit length,
// in short allocation descriptors of at most 1 GiB less a block that follow
// each other from the file's first sector.
TEST_F(udf_tree_fixture, a_file_of_more_than_4_gib_is_described_whole) {
    // Four full descriptors of 0x3ffff800 bytes cover 4294959104 bytes. 4 GiB less one leaves 8191
    // over and 4 GiB leaves 8192, so both need a fifth. In the last case 176 + 234 * 8 = 2048
    // bytes fill the file entry's sector exactly.
    const struct {
        uint64_t size;
        size_t descriptors;
    } cases[] = {{0xFFFFFFFFull, 5},
                 {0x100000000ull, 5},
                 {(9ull << 30) + 1, 10},
                 {dp::UDF_MAX_FILE_BYTES, 234}};
    std::vector<dp::tree_entry*> files;
    for (const auto& c : cases) {
        // The cast keeps the low 32 bits, so the record of the 4 GiB file says 0; byte_size
        // carries the real length.
        files.push_back(add_file(root, "big" + std::to_string(files.size()), 400,
                                 static_cast<uint32_t>(c.size)));
        files.back()->byte_size = static_cast<int64_t>(c.size);
    }
    finish_joliet();
    place();
    for (size_t n = 0; n < files.size(); ++n) {
        const auto& c = cases[n];
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> fe(dp::SECTOR_SIZE, 0);
        dp::build_udf_file_entry_of(fe.data(), layout, *files[n]);
        // Joins two little-endian halves, the low one first; it reads the byte length at 56 and
        // the count of recorded blocks at 64.
        auto le64 = [&](size_t at) {
            return get_le32(&fe[at]) | uint64_t{get_le32(&fe[at + 4])} << 32;
        };
        EXPECT_EQ(le64(56), c.size);
        EXPECT_EQ(le64(64), dp::sectors_for(c.size));
        ASSERT_EQ(get_le32(&fe[172]), 8 * c.descriptors);
        uint64_t total = 0;
        uint32_t block = 400 - 257;
        for (size_t i = 0; i < c.descriptors; ++i) {
            uint32_t length = get_le32(&fe[176 + 8 * i]);
            // The top two bits of this field give the extent type, so the bound also shows that
            // they are 0, the type of a recorded extent.
            EXPECT_LE(length, 0x3ffff800u) << i;
            // An extent before the last must fill its blocks, or the file would have a gap in the
            // middle.
            if (i + 1 < c.descriptors) {
                EXPECT_EQ(length % dp::SECTOR_SIZE, 0u) << i;
            }
            EXPECT_EQ(get_le32(&fe[180 + 8 * i]), block) << i;
            // A full extent spans 524287 blocks, so the second descriptor is expected at 143 +
            // 524287 = 524430.
            block += static_cast<uint32_t>(dp::sectors_for(uint64_t{length}));
            total += length;
        }
        EXPECT_EQ(total, c.size);
    }
}

// The largest size already fills the sector with 234 descriptors, so one byte more has no room.
// The exception comes out of place(), before a file entry is built, and depends on byte_size, as
// the record's size is 0.
TEST_F(udf_tree_fixture, a_file_beyond_one_file_entry_is_refused_before_anything_is_written) {
    dp::tree_entry* big = add_file(root, "big", 400, 0);
    big->byte_size = static_cast<int64_t>(dp::UDF_MAX_FILE_BYTES + 1);
    finish_joliet();
    EXPECT_THROW(place(), dp::program_exit);
}

}  // namespace
