// A volume with folders and files whose forks point at data already in the
// image: the catalog read back by the library's reader and by the tests'
// own independent HFS reader (tests/e2e/hfs_read.py).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>

#include "hfs_test_support.hpp"
#include "support/diagnostics.hpp"
#include "support/encoders.hpp"

namespace dp {
namespace {

using namespace hfs_test;

// Block positions on the image (map_blocks 0, header_blocks 4, lpa 4):
// allocation block a starts at block 4 + 4a.
constexpr uint32_t READ_ME_DATA = 4 + 4 * 10;
// Block 60. The 5000 data bytes of ReadMe take allocation blocks 10 to 12, so its resource fork at
// 14 does not overlap them.
constexpr uint32_t READ_ME_RSRC = 4 + 4 * 14;
constexpr uint32_t NOTES_DATA = 4 + 4 * 20;
// Block 1204, beyond the file data, is where the tail with both trees goes.
constexpr uint32_t RELOCATION = 4 + 4 * 300;

// build() fills docs_id and image. The layout is kept as well, because its buffers are needed
// after the volume is unmounted.
struct sample_volume {
    hybrid_layout layout = small_layout();
    std::string read_me = std::string(5000, 'r');
    std::string resource = std::string(700, 'R');
    // 6 + 2994 = 3000 bytes, the length build() passes to add_file() for Notes.txt.
    std::string notes = "notes\n" + std::string(2994, 'n');
    uint32_t docs_id = 0;
    std::vector<uint8_t> image;
};

// Reserves space for each fork to set its length, then hands close_file() the blocks where the
// data really lies in the image. Positions count 512-byte blocks, not allocation blocks. A failed
// ASSERT returns from this function only, so the caller carries on.
void add_file(hfs_volume& volume, const std::string& name, uint32_t data_length, uint32_t data_at,
              uint32_t rsrc_length, uint32_t rsrc_at) {
    ASSERT_TRUE(create_file(volume, name, "TEXT", "ttxt")) << volume.error.text;
    hfs_file* file = open_file(volume, name);
    ASSERT_NE(file, nullptr) << volume.error.text;
    ASSERT_TRUE(reserve_fork(*file, data_length)) << volume.error.text;
    // A newly opened file has its data fork selected, so only the resource fork needs
    // select_fork().
    if (rsrc_length != 0) {
        ASSERT_TRUE(select_fork(*file, HFS_RESOURCE_FORK));
        ASSERT_TRUE(reserve_fork(*file, rsrc_length)) << volume.error.text;
    }
    mac_info info;
    info.created = 1000000000;
    info.modified = 1100000000;
    info.finder_flags = FINDER_FLAG_INITED;
    info.icon_v = 5;
    // Five bytes, to copy the terminating zero along with the four characters.
    memcpy(info.mac_type, "TEXT", 5);
    memcpy(info.mac_creator, "ttxt", 5);
    ASSERT_TRUE(write_file_info(*file, info));
    // A fork without data gets position 0, whatever the caller passed.
    ASSERT_TRUE(close_file(*file, data_length ? data_at : 0, rsrc_length ? rsrc_at : 0))
        << volume.error.text;
}

// Node IDs are given out from 16 in creation order: ReadMe 16, Empty 17, Docs 18, Notes.txt 19,
// Deep 20. Adding or reordering items here changes the counts and IDs the tests below expect.
void build(sample_volume& s) {
    hfs_volume volume;
    format_and_mount(s.layout, volume, "Sample");
    add_file(volume, "ReadMe", 5000, READ_ME_DATA, 700, READ_ME_RSRC);
    add_file(volume, "Empty", 0, 0, 0, 0);
    ASSERT_TRUE(make_folder(volume, "Docs", &s.docs_id));
    // New items land in the current folder, so Notes.txt and Deep become children of Docs.
    ASSERT_TRUE(enter_folder(volume, "Docs"));
    add_file(volume, "Notes.txt", 3000, NOTES_DATA, 0, 0);
    ASSERT_TRUE(make_folder(volume, "Deep"));
    ASSERT_TRUE(set_current_folder(volume, HFS_ROOT_ID));
    ASSERT_TRUE(set_blessed_folder(volume, s.docs_id));
    ASSERT_TRUE(flush_volume(volume));
    ASSERT_TRUE(unmount_volume(volume, RELOCATION, true)) << volume.error.text;
    // Must follow the unmount, which updates the header and trees in the layout's buffers that are
    // copied here.
    s.image = assemble_image(
        s.layout, RELOCATION,
        {{READ_ME_DATA, s.read_me}, {READ_ME_RSRC, s.resource}, {NOTES_DATA, s.notes}});
}

// Matches the name exactly, including case, unlike lookups through the volume. An empty name finds
// the thread record of the folder whose ID is given as parent. The result points into
// image.catalog, so the image must outlive it; nullptr means no match.
const hfs_catalog_entry* find(const hfs_image& image, uint32_t parent, const std::string& name) {
    for (const auto& e : image.catalog)
        if (e.key.parent == parent && e.key.name == name) return &e;
    return nullptr;
}

TEST(HfsVolume, UnmountRelocatesTheTreesAndFillsTheBitmap) {
    sample_volume s;
    build(s);
    hfs_image image = read_back(s.image);
    const hfs_mdb& m = image.mdb;
    EXPECT_EQ(m.attributes, HFS_ATTR_HW_LOCKED | HFS_ATTR_UNMOUNTED | HFS_ATTR_SW_LOCKED);
    // (1204 - 4) / 4 = 300. The extents tree of 4096 bytes takes two allocation blocks, so the
    // catalog follows at 302 with four.
    EXPECT_EQ(m.xt_extents[0].start, 300);
    EXPECT_EQ(m.xt_extents[0].count, 2);
    EXPECT_EQ(m.ct_extents[0].start, 302);
    EXPECT_EQ(m.ct_extents[0].count, 4);
    // The bitmap is filled on unmount, so no block is left to allocate.
    EXPECT_EQ(m.free_blocks, 0);
    EXPECT_EQ(m.finder_info[0], s.docs_id);
    // These two counts cover the whole volume, leaving out the root folder itself; the next two
    // cover only the root's direct children.
    EXPECT_EQ(m.file_count, 3u);
    EXPECT_EQ(m.dir_count, 2u);
    EXPECT_EQ(m.root_files, 2u);
    EXPECT_EQ(m.root_dirs, 1u);
    // Five items have used IDs 16 to 20.
    EXPECT_EQ(m.next_node_id, 16u + 5);
    // Block 3 is the bitmap. All 4096 bits are set, not just the 399 that stand for allocation
    // blocks.
    for (size_t i = 3 * 512; i < 4 * 512; ++i) ASSERT_EQ(s.image[i], 0xFF) << i;
    // The alternate MDB is the copy made when formatting.
    hfs_mdb alternate = decode_mdb(&s.layout.tail_buffer[s.layout.last_block]);
    // Still the state at formatting: trees at the start and no files, although the main block has
    // moved on.
    EXPECT_EQ(alternate.xt_extents[0].start, 0);
    EXPECT_EQ(alternate.file_count, 0u);
}

TEST(HfsVolume, FilesPointAtTheirImageSectors) {
    sample_volume s;
    build(s);
    hfs_image image = read_back(s.image);
    const hfs_catalog_entry* read_me = find(image, HFS_ROOT_ID, "ReadMe");
    ASSERT_NE(read_me, nullptr);
    ASSERT_EQ(read_me->type, CATALOG_FILE);
    const catalog_file& f = read_me->file;
    EXPECT_EQ(f.data_length, 5000u);
    // 5000 bytes round up to three allocation blocks, 3 * 2048 = 6144.
    EXPECT_EQ(f.data_physical, 6144u);
    // Block 44 becomes allocation block (44 - 4) / 4 = 10.
    EXPECT_EQ(f.data_extents[0].start, 10);
    EXPECT_EQ(f.data_extents[0].count, 3);
    EXPECT_EQ(f.data_extents[1].count, 0);
    EXPECT_EQ(f.rsrc_length, 700u);
    EXPECT_EQ(f.rsrc_physical, 2048u);
    EXPECT_EQ(f.rsrc_extents[0].start, 14);
    EXPECT_EQ(f.rsrc_extents[0].count, 1);
    EXPECT_EQ(std::string(f.type.data(), 4), "TEXT");
    EXPECT_EQ(std::string(f.creator.data(), 4), "ttxt");
    EXPECT_EQ(f.finder_flags, FINDER_FLAG_INITED);
    EXPECT_EQ(f.icon_v, 5);
    // The catalog counts seconds from the Mac epoch, so the offset is added to the Unix time.
    EXPECT_EQ(f.created, 1000000000u + MAC_EPOCH_OFFSET);
    // add_file() leaves the backup time at zero, which converts to the bare offset.
    EXPECT_EQ(f.backed_up, MAC_EPOCH_OFFSET);
    uint64_t at = 0;
    // Goes back from the extent to a byte offset in the image: 44 * 512 = 22528.
    ASSERT_TRUE(hfs_file_block_offset(image.mdb, f.data_extents, 0, at));
    EXPECT_EQ(at, uint64_t{READ_ME_DATA} * 512);

    const hfs_catalog_entry* empty = find(image, HFS_ROOT_ID, "Empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->file.data_extents[0].count, 0);
    EXPECT_EQ(empty->file.data_physical, 0u);

    const hfs_catalog_entry* docs = find(image, HFS_ROOT_ID, "Docs");
    ASSERT_NE(docs, nullptr);
    // Valence counts direct children only: Notes.txt and Deep here, and for the root ReadMe, Empty
    // and Docs.
    EXPECT_EQ(docs->folder.valence, 2);
    const hfs_catalog_entry* notes = find(image, s.docs_id, "Notes.txt");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->file.data_extents[0].start, 20);
    // The root folder's record is keyed by the volume name under a parent ID of its own.
    const hfs_catalog_entry* root = find(image, HFS_ROOT_PARENT_ID, "Sample");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->folder.valence, 3);
    // A thread is keyed by the folder's own ID with an empty name, and its body leads back to the
    // parent and the folder's name.
    const hfs_catalog_entry* thread = find(image, s.docs_id, "");
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->thread.parent, HFS_ROOT_ID);
    EXPECT_EQ(thread->thread.name, "Docs");
}

TEST(HfsVolume, InfoReadsAndWritesThroughMacInfo) {
    hybrid_layout layout = small_layout();
    hfs_volume volume;
    format_and_mount(layout, volume);
    ASSERT_TRUE(make_folder(volume, "Folder"));
    mac_info info;
    ASSERT_TRUE(read_info(volume, "Folder", info));
    EXPECT_EQ(info.mac_flags, MAC_FLAG_FOLDER);
    EXPECT_EQ(info.node_id, 16u);
    EXPECT_EQ(info.parent_id, HFS_ROOT_ID);
    EXPECT_EQ(info.created, FIXED_TIME);
    EXPECT_STREQ(info.mac_name, "Folder");
    info.finder_flags = FINDER_FLAG_INVISIBLE;
    info.window_rect[2] = 300;
    // A negative value shows that the field keeps its sign on the way through the catalog.
    info.scroll_h = -7;
    info.node_id = 999;  // not written
    ASSERT_TRUE(write_info(volume, "Folder", info));
    mac_info back;
    // Lookup ignores case, so the lower-case name finds the same folder.
    ASSERT_TRUE(read_info(volume, "folder", back));
    EXPECT_EQ(back.finder_flags, FINDER_FLAG_INVISIBLE);
    EXPECT_EQ(back.window_rect[2], 300);
    EXPECT_EQ(back.scroll_h, -7);
    EXPECT_EQ(back.node_id, 16u);
    ASSERT_TRUE(read_info(volume, ":", back));  // the current folder: the root
    EXPECT_EQ(back.node_id, HFS_ROOT_ID);
    EXPECT_EQ(back.item_count, 1);

    // A failure without a text of its own carries the system's text.
    struct row {
        std::string path;
        int code;
        std::string text;
    } rows[] = {{"", ENOENT, "empty path"},
                {"Missing", ENOENT, system_error_text(ENOENT)},
                {std::string(32, 'x'), ENAMETOOLONG, system_error_text(ENAMETOOLONG)}};
    for (const auto& r : rows) {
        EXPECT_FALSE(read_info(volume, r.path, back)) << r.path;
        EXPECT_EQ(volume.error.code, r.code) << r.path;
        EXPECT_EQ(volume.error.text, r.text) << r.path;
    }
    // Both items exist, so the errors below come from the wrong kind of item and not from a
    // missing name.
    ASSERT_TRUE(create_file(volume, "File", "TEXT", "ttxt"));
    EXPECT_EQ(open_file(volume, "Folder"), nullptr);
    EXPECT_EQ(volume.error.code, EISDIR);
    EXPECT_FALSE(enter_folder(volume, "File"));
    EXPECT_EQ(volume.error.code, ENOTDIR);
    EXPECT_FALSE(set_current_folder(volume, 4242));
}

// The tests' own HFS reader, written apart from the library, run on the
// image file.
std::string run(const std::string& command) {
    // If the pipe cannot be opened the result is empty, and the caller's comparison then fails.
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(HfsVolume, IndependentReaderReadsTheVolume) {
    // Without python3 the test is skipped, not failed.
    if (system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 not installed";
    sample_volume s;
    build(s);
    // A writable array, because mkdtemp() replaces the X characters in place.
    char dir[] = "/tmp/hfslib_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string home = dir;
    std::string img = home + "/volume.hfs";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the reader opens it.
    std::ofstream(img, std::ios::binary)
        .write(reinterpret_cast<const char*>(s.image.data()), s.image.size());
    std::string reader = std::string("python3 ") + HFS_READ_SCRIPT + " " + img + " ";
    // The commands send standard error into the pipe too, so a reader failure shows up in the
    // compared text. The blessed folder is stored as an ID and printed as a path.
    EXPECT_EQ(run(reader + "volume 2>&1"),
              "offset=0\nname=Sample\nattributes=8180\nblock_size=2048\nfirst_block=4\n"
              "blocks=399\nfiles=3\nfolders=2\nblessed=/Docs\n");
    EXPECT_EQ(run(reader + "list 2>&1"),
              "d|/Docs|valence=2|flags=0000\n"
              "d|/Docs/Deep|valence=0|flags=0000\n"
              "f|/Docs/Notes.txt|type=TEXT|creator=ttxt|flags=0100|data=3000|rsrc=0\n"
              "f|/Empty|type=TEXT|creator=ttxt|flags=0100|data=0|rsrc=0\n"
              "f|/ReadMe|type=TEXT|creator=ttxt|flags=0100|data=5000|rsrc=700\n");
    EXPECT_EQ(run(reader + "get /ReadMe data - 2>&1"), s.read_me);
    EXPECT_EQ(run(reader + "get /ReadMe rsrc - 2>&1"), s.resource);
    EXPECT_EQ(run(reader + "get /Docs/Notes.txt data - 2>&1"), s.notes);
    // The checks after the directory is made use EXPECT, so a mismatch does not skip this removal.
    run("rm -rf " + home);
}

}  // namespace
}  // namespace dp

namespace dp {
namespace {

// Reserving grows a fork clump by clump from the allocation search position
// and trims it back: one extent of the blocks the length needs, and the
// next fork follows it.
TEST(HfsVolume, ReservedForksAreSingleExtentsThatFollowEachOther) {
    hybrid_layout layout = hfs_test::small_layout();
    hfs_volume volume;
    hfs_test::format_and_mount(layout, volume);
    // Formatting and mounting have already counted writes, so only the difference is checked.
    uint32_t writes = volume.mdb.write_count;
    ASSERT_TRUE(create_file(volume, "Big", "TEXT", "ttxt"));
    ASSERT_TRUE(create_file(volume, "Next", "TEXT", "ttxt"));
    hfs_file* big = open_file(volume, "Big");
    ASSERT_NE(big, nullptr);
    // 100000 / 2048 rounds up to 49 blocks. Clumps are 8192 bytes, four blocks each, so 13 clumps
    // give 52 blocks and three are trimmed.
    ASSERT_TRUE(reserve_fork(*big, 100000)) << volume.error.text;  // 49 blocks, 13 clumps
    // Blocks 0 to 5 hold the two trees.
    EXPECT_EQ(big->space.extents[0].start, 6);
    EXPECT_EQ(big->space.extents[0].count, 49);
    EXPECT_EQ(big->space.extents[1].count, 0);
    EXPECT_EQ(big->space.physical_length, 49u * 2048);
    // The search position ends just past the trimmed extent, at 55, not past the last clump.
    EXPECT_EQ(volume.mdb.alloc_ptr, 6 + 49);
    EXPECT_GE(volume.mdb.write_count - writes, 196u);  // one per 512 bytes of zeros
    // Big is still open here, so its blocks must count as taken from the reservation on, not only
    // from the close.
    hfs_file* next = open_file(volume, "Next");
    ASSERT_NE(next, nullptr);
    ASSERT_TRUE(select_fork(*next, HFS_RESOURCE_FORK));
    ASSERT_TRUE(reserve_fork(*next, 1));
    EXPECT_EQ(next->space.extents[0].start, 55);
    EXPECT_EQ(next->space.extents[0].count, 1);
    // Closed before the lengths are read back by name through the catalog.
    ASSERT_TRUE(close_file(*big, 0, 0));
    ASSERT_TRUE(close_file(*next, 0, 0));
    mac_info info;
    ASSERT_TRUE(read_info(volume, "Big", info));
    EXPECT_EQ(info.data_length, 100000u);
    ASSERT_TRUE(read_info(volume, "Next", info));
    EXPECT_EQ(info.rsrc_length, 1u);
    // Six tree blocks, 49 for Big and one for Next leave 343 free.
    EXPECT_EQ(volume.mdb.free_blocks, 399 - 6 - 49 - 1);
}

}  // namespace
}  // namespace dp
