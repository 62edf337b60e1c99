// Old directories into old entries: names, extents, areas, and damaged
// directories that must end with a clear message, never a read past a buffer.
#include "multi/old_directory.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "driver/settings.hpp"
#include "multi/merge.hpp"
#include "multi/previous_session.hpp"
#include "unit/multi/old_image.hpp"

namespace dp {
namespace {

using test::bytes;
using test::record;

constexpr uint32_t DIR_SECTOR = 20;
const std::string DOT(1, '\0'), DOTDOT(1, '\1');

std::vector<bytes> sound_records() {
    return {
        record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
        record(DOTDOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
        record("A.TXT;1", 30, 5, 0, test::nm_entry("a-long-name.txt")),
        record("B.TXT;1", 31, 3000, 0),
        record("SUB", 32, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
    };
}

struct fixture {
    test::old_image img{40};
    old_session session;
    settings opts;
    image_tree tree;
    fixture() { use_previous_session_image(session, img.data.data(), img.data.size()); }
    std::vector<tree_entry*> read(uint32_t length = SECTOR_SIZE) {
        return read_old_directory(session, opts, tree, DIR_SECTOR, length);
    }
};

TEST(ReadOldDirectory, MakesOneOldEntryPerRecord) {
    fixture f;
    f.img.put_directory(DIR_SECTOR, sound_records());
    std::vector<tree_entry*> e = f.read();
    ASSERT_EQ(e.size(), 5u);
    const char* names[] = {".", "..", "a-long-name.txt", "B.TXT", "SUB"};
    for (size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i]->source_name, names[i]);
        EXPECT_EQ(e[i]->entry_flags & ENTRY_OLD_SESSION, ENTRY_OLD_SESSION);
        EXPECT_EQ(e[i]->source_device, OLD_SESSION_DEVICE);
    }
    EXPECT_EQ(e[2]->name_from_rr, 1);
    EXPECT_STREQ(e[2]->iso_name(), "A.TXT;1");
    EXPECT_EQ(e[3]->first_sector, 31);
    EXPECT_EQ(e[3]->byte_size, 3000);
    EXPECT_EQ(e[3]->source_inode, 31u);
    EXPECT_EQ(e[2]->rr_inline_length,
              static_cast<int32_t>(test::nm_entry("a-long-name.txt").size()));
}

TEST(ReadOldDirectory, WithRockRidgeOffNamesComeFromIdentifiers) {
    fixture f;
    f.session.old_rr_off = true;
    f.img.put_directory(DIR_SECTOR, sound_records());
    test::captured_messages m;
    std::vector<tree_entry*> e = f.read();
    EXPECT_EQ(e[2]->source_name, "A.TXT");
    EXPECT_TRUE(e[2]->rr_area.empty());
    EXPECT_NE(m.text().find("name translations were found on previous session."),
              std::string::npos);
}

TEST(ReadOldDirectory, ASectorStartingWithZeroIsSkipped) {
    fixture f;
    f.img.put_directory(DIR_SECTOR, {sound_records()[0], sound_records()[1]});
    f.img.put_directory(DIR_SECTOR + 2, {record("C.TXT;1", 33, 1, 0)});
    std::vector<tree_entry*> e = f.read(3 * SECTOR_SIZE);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[2]->source_name, "C.TXT");
}

TEST(ReadOldDirectory, TranslationTableGivesLongNames) {
    fixture f;
    std::string table = "F B.TXT;1     \tbee file.txt\nD SUB          \tSubDir\n";
    std::copy(table.begin(), table.end(), f.img.data.begin() + 35 * SECTOR_SIZE);
    std::vector<bytes> records = sound_records();
    records.push_back(record("TRANS.TBL;1", 35, static_cast<uint32_t>(table.size()), 0));
    f.img.put_directory(DIR_SECTOR, records);
    std::vector<tree_entry*> e = f.read();
    EXPECT_EQ(e[3]->source_name, "bee file.txt");
    EXPECT_EQ(e[3]->table_text, "F\tbee file.txt\n");
    EXPECT_EQ(e[4]->source_name, "SubDir");
    EXPECT_EQ(e[5]->source_name, "TRANS.TBL");
    EXPECT_EQ(e[2]->source_name, "a-long-name.txt");  // an "NM" name stays
}

// Each row damages the sound directory; the read must end with a message.
TEST(ReadOldDirectory, DamagedDirectoriesEndCleanly) {
    struct row {
        const char* what;
        std::function<void(std::vector<bytes>&)> damage;
        uint32_t length;
        const char* message;
    } rows[] = {
        {"record length below a record", [](auto& r) { r[2][0] = 20; }, SECTOR_SIZE,
         "Damaged directory in previous session at sector 20"},
        {"identifier past the record", [](auto& r) { r[3][iso_dr::name_length] = 40; }, SECTOR_SIZE,
         "Damaged directory"},
        {"extent halves differ", [](auto& r) { r[3][iso_dr::extent + 4] ^= 1; }, SECTOR_SIZE,
         "extent halves differ"},
        {"record past the data length", [](auto&) {}, 200, "Damaged directory"},
        {"data without an extent", [](auto& r) { r[3] = record("B.TXT;1", 0, 10, 0); }, SECTOR_SIZE,
         "has 10 bytes of data but no extent"},
        {"bad entry version",
         [](auto& r) {
             r[2] = record("A.TXT;1", 30, 5, 0, test::susp_entry("NM", {0, 'x'}, 7));
         },
         SECTOR_SIZE, "Cannot parse Rock Ridge attributes for 'A.TXT;1'."},
        {"unwalkable area", [](auto& r) { r[2] = record("A.TXT;1", 30, 5, 0, bytes(16, 0)); },
         SECTOR_SIZE, "Try again using the -no-rr option."},
        {"directory past the image", [](auto&) {}, 30 * SECTOR_SIZE, "Read error on old image"},
        {"huge directory", [](auto&) {}, 0xfffff000u, "Damaged directory"},
    };
    for (const row& r : rows) {
        fixture f;
        std::vector<bytes> records = sound_records();
        r.damage(records);
        f.img.put_directory(DIR_SECTOR, records);
        test::captured_messages m;
        EXPECT_THROW(f.read(r.length), program_exit) << r.what;
        EXPECT_NE(m.text().find(r.message), std::string::npos) << r.what << ": " << m.text();
    }
}

TEST(ReadOldDirectory, ADirectoryMetTwiceIsALoop) {
    fixture f;
    f.img.put_directory(DIR_SECTOR, sound_records());
    f.read();
    test::captured_messages m;
    EXPECT_THROW(f.read(), program_exit);
    EXPECT_NE(m.text().find("met twice"), std::string::npos);
}

// The old root with a sound subdirectory, merged into a new root holding
// one file: every old name is linked, the old subdirectory imported.
TEST(MergeOldTree, KeepsOldNamesAndImportsOldDirectories) {
    fixture f;
    f.img.put_directory(DIR_SECTOR, sound_records());
    f.img.put_directory(32, {record(DOT, 32, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                             record(DOTDOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                             record("D.TXT;1", 34, 7, 0)});
    tree_dir* root = f.tree.new_dir();
    f.tree.root_dir = root;
    tree_entry* b = f.tree.new_entry();
    b->source_name = "B.TXT";
    b->byte_size = 3000;
    b->next_in_dir = nullptr;
    root->entries = b;
    bytes root_record = record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY);
    merge_context m{f.opts, f.tree, f.session};
    EXPECT_EQ(merge_old_tree(m, root, root_record.data()), 1);

    std::vector<std::string> names;
    for (tree_entry* e = root->entries; e; e = e->next_in_dir) names.push_back(e->source_name);
    EXPECT_EQ(names, (std::vector<std::string>{"SUB", "a-long-name.txt", "B.TXT"}));
    // Same size and date: the new file takes over the old data.
    EXPECT_EQ(get_le32(b->iso_record + iso_dr::extent), 31u);
    ASSERT_NE(root->first_child, nullptr);
    tree_dir* sub = root->first_child;
    EXPECT_EQ(sub->dir_name, "/SUB");
    EXPECT_EQ(sub->status_flags & (DIR_DOT_ADDED | DIR_DOTDOT_ADDED),
              DIR_DOT_ADDED | DIR_DOTDOT_ADDED);
    EXPECT_EQ(get_le32(sub->self_entry->iso_record + iso_dr::extent), 0u);  // placed anew
    int files = 0;
    for (tree_entry* e = sub->entries; e; e = e->next_in_dir)
        if (e->source_name == "D.TXT") {
            ++files;
            EXPECT_EQ(get_le32(e->iso_record + iso_dr::extent), 34u);
            EXPECT_EQ(e->whole_name, "/SUB/D.TXT");
        }
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace dp
