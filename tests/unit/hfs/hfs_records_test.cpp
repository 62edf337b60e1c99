// Field offsets of the HFS records against the published layouts, and the
// encoders and decoders of keys and records.
#include "hfs/lib/hfs_records.hpp"

#include <gtest/gtest.h>

#include "support/encoders.hpp"

namespace dp {
namespace {

// Pairs a constant from the code with a literal written out by hand, so changing the constant
// alone makes the test fail.
struct offset_row {
    const char* field;
    size_t ours;
    size_t published;
};

// The offsets have different bases. Header record fields count from the record's start, 14 bytes
// into the node, so node_size at 18 is node byte 32. The user and map records count from the node
// itself: 14 + 106 = 120, and 120 + 128 = 248. Key fields count from the key's length byte, and
// folder, file and thread fields from the record's type byte, not from the key before it. Rows
// named size or used give lengths.
TEST(HfsRecords, FieldOffsetsMatchThePublishedLayouts) {
    const offset_row rows[] = {
        {"drSigWord", hfs_mdb_off::signature, 0},
        {"drCrDate", hfs_mdb_off::created, 2},
        {"drLsMod", hfs_mdb_off::modified, 6},
        {"drAtrb", hfs_mdb_off::attributes, 10},
        {"drNmFls", hfs_mdb_off::root_files, 12},
        {"drVBMSt", hfs_mdb_off::bitmap_start, 14},
        {"drAllocPtr", hfs_mdb_off::alloc_ptr, 16},
        {"drNmAlBlks", hfs_mdb_off::alloc_blocks, 18},
        {"drAlBlkSiz", hfs_mdb_off::alloc_size, 20},
        {"drClpSiz", hfs_mdb_off::clump_size, 24},
        {"drAlBlSt", hfs_mdb_off::first_alloc, 28},
        {"drNxtCNID", hfs_mdb_off::next_node_id, 30},
        {"drFreeBks", hfs_mdb_off::free_blocks, 34},
        {"drVN", hfs_mdb_off::volume_name, 36},
        {"drVolBkUp", hfs_mdb_off::backup_date, 64},
        {"drVSeqNum", hfs_mdb_off::backup_seq, 68},
        {"drWrCnt", hfs_mdb_off::write_count, 70},
        {"drXTClpSiz", hfs_mdb_off::xt_clump, 74},
        {"drCTClpSiz", hfs_mdb_off::ct_clump, 78},
        {"drNmRtDirs", hfs_mdb_off::root_dirs, 82},
        {"drFilCnt", hfs_mdb_off::file_count, 84},
        {"drDirCnt", hfs_mdb_off::dir_count, 88},
        {"drFndrInfo", hfs_mdb_off::finder_info, 92},
        {"drVCSize", hfs_mdb_off::vc_size, 124},
        {"drVBMCSize", hfs_mdb_off::vbm_cache_size, 126},
        {"drCtlCSize", hfs_mdb_off::ctl_cache_size, 128},
        {"drXTFlSize", hfs_mdb_off::xt_size, 130},
        {"drXTExtRec", hfs_mdb_off::xt_extents, 134},
        {"drCTFlSize", hfs_mdb_off::ct_size, 146},
        {"drCTExtRec", hfs_mdb_off::ct_extents, 150},
        {"MDB used", hfs_mdb_off::used, 162},
        {"ndFLink", btree_node_off::forward, 0},
        {"ndBLink", btree_node_off::backward, 4},
        {"ndType", btree_node_off::type, 8},
        {"ndNHeight", btree_node_off::height, 9},
        {"ndNRecs", btree_node_off::records, 10},
        {"ndResv2", btree_node_off::reserved, 12},
        {"bthDepth", btree_header_off::depth, 0},
        {"bthRoot", btree_header_off::root, 2},
        {"bthNRecs", btree_header_off::leaf_records, 6},
        {"bthFNode", btree_header_off::first_leaf, 10},
        {"bthLNode", btree_header_off::last_leaf, 14},
        {"bthNodeSize", btree_header_off::node_size, 18},
        {"bthKeyLen", btree_header_off::max_key, 20},
        {"bthNNodes", btree_header_off::total_nodes, 22},
        {"bthFree", btree_header_off::free_nodes, 26},
        {"bthResv", btree_header_off::reserved, 30},
        {"header record size", btree_header_off::size, 106},
        {"user record", BTREE_USER_RECORD, 120},
        {"map record", BTREE_MAP_RECORD, 248},
        {"ckrParID", catalog_key_off::parent, 2},
        {"ckrCName", catalog_key_off::name, 6},
        {"xkrFkType", extents_key_off::fork_type, 1},
        {"xkrFNum", extents_key_off::file_id, 2},
        {"xkrFABN", extents_key_off::first_block, 6},
        {"dirFlags", folder_off::flags, 2},
        {"dirVal", folder_off::valence, 4},
        {"dirDirID", folder_off::id, 6},
        {"dirCrDat", folder_off::created, 10},
        {"dirMdDat", folder_off::modified, 14},
        {"dirBkDat", folder_off::backed_up, 18},
        {"frRect", folder_off::window_rect, 22},
        {"frFlags (folder)", folder_off::finder_flags, 30},
        {"frLocation (folder)", folder_off::icon_v, 32},
        {"frView", folder_off::view, 36},
        {"frScroll", folder_off::scroll_v, 38},
        {"folder size", folder_off::size, 70},
        {"filFlags", file_off::flags, 2},
        {"filTyp", file_off::file_type, 3},
        {"fdType", file_off::fd_type, 4},
        {"fdCreator", file_off::fd_creator, 8},
        {"fdFlags", file_off::finder_flags, 12},
        {"fdLocation", file_off::icon_v, 14},
        {"fdFldr", file_off::folder, 18},
        {"filFlNum", file_off::id, 20},
        {"filStBlk", file_off::data_start, 24},
        {"filLgLen", file_off::data_length, 26},
        {"filPyLen", file_off::data_physical, 30},
        {"filRStBlk", file_off::rsrc_start, 34},
        {"filRLgLen", file_off::rsrc_length, 36},
        {"filRPyLen", file_off::rsrc_physical, 40},
        {"filCrDat", file_off::created, 44},
        {"filMdDat", file_off::modified, 48},
        {"filBkDat", file_off::backed_up, 52},
        {"filFndrInfo", file_off::finder_xinfo, 56},
        {"filClpSize", file_off::clump, 72},
        {"filExtRec", file_off::data_extents, 74},
        {"filRExtRec", file_off::rsrc_extents, 86},
        {"file size", file_off::size, 102},
        {"thdParID", thread_off::parent, 10},
        {"thdCName", thread_off::name, 14},
        {"thread size", thread_off::size, 46},
    };
    for (const auto& row : rows) EXPECT_EQ(row.ours, row.published) << row.field;
}

TEST(HfsRecords, MdbFieldsLandAtTheirOffsetsAndReadBack) {
    hfs_mdb m;
    // Every byte of the value differs, so a swapped byte order or a field of the wrong width shows
    // up in the reads below.
    m.created = 0x01020304;
    m.alloc_blocks = 0x0506;
    m.alloc_size = 0x0708090A;
    m.volume_name = "Disc";
    m.finder_info[0] = 0x11223344;
    m.xt_extents[0] = {0x1234, 0x5678};
    m.ct_extents[2] = {0x9ABC, 0xDEF0};
    uint8_t block[512] = {};
    encode_mdb(block, m);
    // The test never sets a signature; it has to come out of encode_mdb without the caller's help.
    EXPECT_EQ(get_be16(block), 0x4244u);
    EXPECT_EQ(get_be32(block + 2), 0x01020304u);
    EXPECT_EQ(get_be16(block + 18), 0x0506u);
    EXPECT_EQ(get_be32(block + 20), 0x0708090Au);
    // The name is stored as a length byte at 36 followed by its characters from 37.
    EXPECT_EQ(block[36], 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block + 37), 4), "Disc");
    EXPECT_EQ(get_be32(block + 92), 0x11223344u);
    EXPECT_EQ(get_be16(block + 134), 0x1234u);
    EXPECT_EQ(get_be16(block + 136), 0x5678u);
    // Each extent takes four bytes, start then count, so the third catalog extent begins at 150 +
    // 2 * 4 = 158.
    EXPECT_EQ(get_be16(block + 158), 0x9ABCu);
    // The MDB fields end at byte 162, and the rest of the block has to stay zero.
    for (size_t i = hfs_mdb_off::used; i < 512; ++i) ASSERT_EQ(block[i], 0) << i;
    hfs_mdb back = decode_mdb(block);
    EXPECT_EQ(back.volume_name, "Disc");
    // This count lies at bytes 160 and 161, which the direct reads above do not cover.
    EXPECT_EQ(back.ct_extents[2].count, 0xDEF0);
    EXPECT_EQ(back.alloc_size, m.alloc_size);
}

TEST(HfsRecords, CatalogKeysArePaddedToEvenLengthsAndIndexKeysToFullSize) {
    struct row {
        std::string name;
        size_t key_length;
    } rows[] = {{"", 7},
                {"a", 7},
                {"ab", 9},
                {"abc", 9},
                {std::string(31, 'x'), 37},
                {std::string(32, 'x'), 7}};
    // The key length covers a reserved byte, the four-byte parent, the name's length byte and the
    // name, which makes 6 + n. It is rounded up to an odd number so that the key with its own
    // length byte is even: ab gives 8, padded to 9, and ten bytes in all. A name of 32 characters
    // exceeds the limit of 31 and is encoded as an empty one, hence 7.
    for (const auto& r : rows) {
        auto key = encode_catalog_leaf_key({77, r.name});
        EXPECT_EQ(key[0], r.key_length) << r.name;
        EXPECT_EQ(key.size(), r.key_length + 1);
        EXPECT_EQ(get_be32(&key[2]), 77u);
        // Index keys do not shrink with the name: 37 is the length for 31 characters, and the
        // length byte makes it 38.
        auto index = encode_catalog_index_key({77, r.name});
        EXPECT_EQ(index.size(), 38u);
        EXPECT_EQ(index[0], 37);
        catalog_key back;
        ASSERT_TRUE(decode_catalog_key(index.data(), index.size(), back));
        // The name's own length byte limits what is decoded, so the zero padding does not become
        // part of the name.
        EXPECT_EQ(back.name, r.name.size() > 31 ? "" : r.name);
    }
    // The first byte promises 40 more, but the array holds only ten bytes.
    const uint8_t bad_length[] = {40, 0, 0,   0,   0,
                                  1,  3, 'a', 'b', 'c'};    // key longer than the record
    // A key length of 7 leaves room for one character after the length byte at 6, while that byte
    // claims nine.
    const uint8_t bad_name[] = {7, 0, 0, 0, 0, 1, 9, 'a'};  // name longer than the key
    catalog_key key;
    EXPECT_FALSE(decode_catalog_key(bad_length, sizeof bad_length, key));
    EXPECT_FALSE(decode_catalog_key(bad_name, sizeof bad_name, key));
}

TEST(HfsRecords, CatalogRecordsRoundTripAndCheckTypeAndSize) {
    catalog_file f;
    f.flags = FILE_FLAG_LOCKED;
    f.type = {'T', 'E', 'X', 'T'};
    f.creator = {'t', 't', 'x', 't'};
    f.finder_flags = 0x4100;
    // A negative position checks the sign: it is stored as 0xFFFD and must come back as -3, not
    // 65533.
    f.icon_v = -3;
    f.id = 99;
    f.data_length = 5000;
    // The physical length is whole allocation blocks: 5000 bytes need three of 2048, or 6144,
    // matching the count of 3 in the extent below.
    f.data_physical = 6144;
    f.data_extents[0] = {10, 3};
    f.rsrc_extents[0] = {20, 1};
    uint8_t bytes[file_off::size] = {};
    encode_file_record(bytes, f);
    EXPECT_EQ(bytes[0], CATALOG_FILE);
    // Type and creator are adjacent, at 4 and 8, so one comparison of eight characters covers
    // both.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes + 4), 8), "TEXTttxt");
    EXPECT_EQ(get_be16(bytes + 74), 10u);
    // The resource extents start 12 bytes after the data extents, past three extents of four
    // bytes.
    EXPECT_EQ(get_be16(bytes + 86), 20u);
    catalog_file back;
    ASSERT_TRUE(decode_file_record(bytes, sizeof bytes, back));
    EXPECT_EQ(back.icon_v, -3);
    EXPECT_EQ(back.rsrc_extents[0].start, 20);
    // One byte short of the full 102 is enough for the decoder to refuse the record.
    EXPECT_FALSE(decode_file_record(bytes, sizeof bytes - 1, back));
    catalog_folder folder;
    // The 102 bytes could hold a 70-byte folder record, but the type byte says file, and the
    // decoder must refuse it.
    EXPECT_FALSE(decode_folder_record(bytes, sizeof bytes, folder));

    catalog_thread t{2, "Child"};
    // The record is 46 bytes: the name's length byte at 14, then room for 31 characters from 15. A
    // length of 32 would run to byte 47, one past the end.
    uint8_t thread[thread_off::size] = {};
    encode_thread_record(thread, t);
    EXPECT_EQ(thread[0], CATALOG_FOLDER_THREAD);
    EXPECT_EQ(get_be32(thread + 10), 2u);
    EXPECT_EQ(thread[14], 5);
    catalog_thread tb;
    ASSERT_TRUE(decode_thread_record(thread, sizeof thread, tb));
    EXPECT_EQ(tb.name, "Child");
    thread[14] = 32;  // name past its field
    EXPECT_FALSE(decode_thread_record(thread, sizeof thread, tb));
}

TEST(HfsRecords, DesktopDatabaseHeaderNode) {
    uint8_t node[512] = {};
    // The tree is empty, so its depth is 0 and only the header node is taken. That leaves 15 of 16
    // nodes free and just the first bit set in the map at 248.
    encode_desktop_header_node(node, 16);
    EXPECT_EQ(node[8], BTREE_HEADER_NODE);
    EXPECT_EQ(get_be16(node + 10), 3u);
    EXPECT_EQ(get_be16(node + 14), 0u);    // depth
    EXPECT_EQ(get_be16(node + 32), 512u);  // node size
    EXPECT_EQ(get_be16(node + 34), 37u);   // maximum key length
    EXPECT_EQ(get_be32(node + 36), 16u);   // total nodes
    EXPECT_EQ(get_be32(node + 40), 15u);   // free nodes
    // Byte 46 lies in the area that other headers keep as reserved, which starts at 14 + 30 = 44.
    // Here it holds the size of the whole tree, 16 * 512 = 8192.
    EXPECT_EQ(get_be32(node + 46), 16u * 512);
    EXPECT_EQ(node[50], 0x00);
    EXPECT_EQ(node[51], 0xFF);
    const uint8_t user[] = {0x02, 0x0A, 0x01, 0x00};
    EXPECT_EQ(0, memcmp(node + 120, user, 4));
    EXPECT_EQ(node[248], 0x80);
    // Record offsets are stored backwards from the node's end: 14, 120 and 248 for the three
    // records, then 504 for the start of free space. The table itself begins at 504, so the node
    // is full.
    const uint8_t offsets[] = {0x01, 0xF8, 0x00, 0xF8, 0x00, 0x78, 0x00, 0x0E};
    EXPECT_EQ(0, memcmp(node + 504, offsets, 8));
}

TEST(HfsRecords, MacintoshDatesCountFrom1904InLocalTime) {
    // From 1904 to 1970 there are 66 years with 17 leap days, or 24107 days of 86400 seconds.
    EXPECT_EQ(mac_date(0, 0), 2082844800u);
    // The second argument is the zone offset in seconds, added when converting to a Macintosh date
    // and taken off again by unix_date.
    EXPECT_EQ(mac_date(0, 3600), 2082848400u);
    EXPECT_EQ(unix_date(2082848400u, 3600), 0);
    // The date in between is 3317394690, which is above the signed 32-bit range, so it must be
    // kept unsigned.
    EXPECT_EQ(unix_date(mac_date(1234567890, -18000), -18000), 1234567890);
}

}  // namespace
}  // namespace dp
