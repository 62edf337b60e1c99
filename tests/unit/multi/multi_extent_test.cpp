// Old files recorded in several extents: the records of one file joined
// into one old entry with all its extents, damaged chains refused with a
// message, and the merge keeping, replacing or taking over such a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "iso9660/directory_record.hpp"
#include "multi/merge.hpp"
#include "multi/old_directory.hpp"
#include "multi/previous_session.hpp"
#include "settings/settings.hpp"
#include "unit/multi/old_image.hpp"

namespace dp {
namespace {

using test::bytes;
using test::record;

constexpr uint32_t DIR_SECTOR = 20;
constexpr uint8_t NOT_FINAL = ISO_FLAG_MULTI_EXTENT;
// The largest whole-sector extent a record can describe.
constexpr uint32_t FULL = 0xFFFFF800u;
constexpr uint32_t FULL_SECTORS = FULL / SECTOR_SIZE;

// An extent: first sector and bytes.
struct extent {
    uint32_t sector = 0;
    uint32_t length = 0;
    bool operator==(const extent&) const = default;
};
const std::vector<extent> BIG_EXTENTS = {
    {100, FULL}, {100 + FULL_SECTORS, FULL}, {100 + 2 * FULL_SECTORS, 1000}};

// The extents of the records the new session writes for `e` at level 3.
std::vector<extent> written_extents(const tree_entry& e) {
    std::vector<extent> out;
    size_t count = extent_record_count(e, 3);
    for (size_t i = 0; i < count; ++i) {
        uint8_t r[MAX_RECORD_LENGTH] = {};
        memcpy(r, e.iso_record, iso_dr::fixed_length);
        if (count > 1) set_extent_piece(r, e.byte_size, i);
        EXPECT_EQ((r[iso_dr::flags] & NOT_FINAL) != 0, i + 1 < count) << "record " << i;
        out.push_back({get_both32(r + iso_dr::extent), get_both32(r + iso_dr::size)});
    }
    return out;
}
const std::string DOT(1, '\0'), DOTDOT(1, '\1');

// The records of a file of `lengths` extents laid back to back from `first`.
std::vector<bytes> chain(const std::string& id, uint32_t first,
                         const std::vector<uint32_t>& lengths, const bytes& su = {}) {
    std::vector<bytes> records;
    uint32_t at = first;
    for (size_t i = 0; i < lengths.size(); ++i) {
        bool last = i + 1 == lengths.size();
        records.push_back(record(id, at, lengths[i], last ? 0 : NOT_FINAL, i == 0 ? su : bytes{}));
        at += lengths[i] / SECTOR_SIZE;
    }
    return records;
}

// ".", "..", a file BIG;1 in three extents (over 8 GiB), and C.TXT.
std::vector<bytes> big_directory() {
    std::vector<bytes> r = {record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                            record(DOTDOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY)};
    for (bytes& b : chain("BIG;1", 100, {FULL, FULL, 1000}, test::nm_entry("big.bin")))
        r.push_back(b);
    r.push_back(record("C.TXT;1", 30, 5, 0));
    return r;
}

constexpr int64_t BIG_SIZE = 2 * int64_t{FULL} + 1000;

struct fixture {
    test::old_image img{40};
    old_session session;
    settings opts;
    image_tree tree;
    fixture() {
        use_previous_session_image(session, img.data.data(), img.data.size());
        opts.iso_level = 3;
    }
    std::vector<tree_entry*> read(const std::vector<bytes>& records) {
        img.put_directory(DIR_SECTOR, records);
        return read_old_directory(session, opts, tree, DIR_SECTOR, SECTOR_SIZE);
    }
};

TEST(MultiExtentOldFile, IsOneEntryWithAllItsExtents) {
    fixture f;
    std::vector<tree_entry*> e = f.read(big_directory());
    ASSERT_EQ(e.size(), 4u);
    tree_entry* big = e[2];
    EXPECT_EQ(big->source_name, "big.bin");
    EXPECT_EQ(big->byte_size, BIG_SIZE);
    EXPECT_EQ(big->first_sector, 100);
    EXPECT_EQ(get_le32(big->iso_record + iso_dr::extent), 100u);
    // The entry is the whole file, not the first piece of a chain.
    EXPECT_EQ(big->iso_flags() & NOT_FINAL, 0);
    // The new session records it in the same extents, all old data.
    EXPECT_EQ(written_extents(*big), BIG_EXTENTS);
    EXPECT_EQ(e[3]->source_name, "C.TXT");
    EXPECT_EQ(e[3]->byte_size, 5);
}

// Another writer's pieces (2 GiB each here): the extents are back to back,
// so the new session's records of at most MAX_EXTENT_BYTES cover the same
// sectors, from the same first one to the same last byte.
TEST(MultiExtentOldFile, PiecesOfAnotherSizeCoverTheSameBytes) {
    fixture f;
    constexpr uint32_t HALF = 1u << 31;
    std::vector<bytes> records = {record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                                  record(DOTDOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY)};
    for (bytes& b : chain("FIVE;1", 100, {HALF, HALF, HALF / 2})) records.push_back(b);
    std::vector<tree_entry*> e = f.read(records);
    ASSERT_EQ(e.size(), 3u);
    constexpr int64_t size = 5 * int64_t{HALF} / 2;
    EXPECT_EQ(e[2]->byte_size, size);
    EXPECT_EQ(written_extents(*e[2]),
              (std::vector<extent>{{100, FULL},
                                   {100 + FULL_SECTORS, static_cast<uint32_t>(size - FULL)}}));
}

// At levels 1 and 2 a file has one extent: one too large for that is left
// out of the new tree with a warning, whatever is beside it.
TEST(MultiExtentOldFile, LevelsOneAndTwoLeaveOutWhatOneExtentCannotHold) {
    for (int level : {1, 2}) {
        fixture f;
        f.opts.iso_level = level;
        test::captured_messages m;
        std::vector<tree_entry*> e = f.read(big_directory());
        ASSERT_EQ(e.size(), 3u) << level;
        EXPECT_EQ(e[2]->source_name, "C.TXT");
        EXPECT_NE(m.text().find("Previous session file 'BIG;1' is too large - ignoring "
                                "(-iso-level 3 keeps it)"),
                  std::string::npos)
            << m.text();
    }
}

// Chains of pieces that are whole, empty or a single sector make a file
// small enough for one record, at every level; an old translation table
// after a joined file still names the right entries.
TEST(MultiExtentOldFile, SmallChainsAndTablesAfterThem) {
    fixture f;
    const std::string table = "F C.TXT;1     \tsee file.txt\n";
    std::copy(table.begin(), table.end(), f.img.data.begin() + 35 * SECTOR_SIZE);
    std::vector<bytes> records = {record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                                  record(DOTDOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY)};
    for (bytes& b : chain("S;1", 50, {SECTOR_SIZE, 0, 2 * SECTOR_SIZE, 0})) records.push_back(b);
    records.push_back(record("TRANS.TBL;1", 35, static_cast<uint32_t>(table.size()), 0));
    records.push_back(record("C.TXT;1", 30, 5, 0));
    f.opts.table_name = "TRANS.TBL";
    f.opts.iso_level = 1;
    test::captured_messages m;
    std::vector<tree_entry*> e = f.read(records);
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[2]->byte_size, 3 * SECTOR_SIZE);
    EXPECT_EQ(written_extents(*e[2]), (std::vector<extent>{{50, 3 * SECTOR_SIZE}}));
    EXPECT_EQ(e[3]->source_name, "TRANS.TBL");
    EXPECT_EQ(e[4]->source_name, "see file.txt");
}

// Each row damages the chain of BIG;1; the read must end with a message
// naming the file, never with an entry that points at the wrong data.
TEST(MultiExtentOldFile, DamagedChainsAreRefused) {
    struct row {
        const char* what;
        std::function<void(std::vector<bytes>&)> damage;
        const char* message;
    } rows[] = {
        {"extents not back to back",
         [](auto& r) { set_both32(r[3].data() + iso_dr::extent, 100 + FULL_SECTORS + 1); },
         "the extents of 'BIG;1' are not back to back (sector 2097252 after the 4294965248 bytes "
         "at sector 100)"},
        {"an extent before the previous one",
         [](auto& r) { set_both32(r[4].data() + iso_dr::extent, 100); },
         "the extents of 'BIG;1' are not back to back"},
        {"a piece not in whole sectors",
         [](auto& r) { set_both32(r[2].data() + iso_dr::size, FULL - 1); },
         "'BIG;1' goes on in the next record, but its extent at sector 100 holds 4294965247 bytes, "
         "not whole sectors"},
        {"the last record of the file flagged", [](auto& r) { r[4][iso_dr::flags] |= NOT_FINAL; },
         "'BIG;1' goes on in a record named 'C.TXT;1'"},
        {"a name changing mid-chain", [](auto& r) { r[3][iso_dr::name] = 'X'; },
         "'BIG;1' goes on in a record named 'XIG;1'"},
        {"the chain cut by the end of the directory", [](auto& r) { r.resize(4); },
         "'BIG;1' goes on in the next record, but the directory ends"},
        {"a chain turning into a directory",
         [](auto& r) {
             r[3] = record("BIG;1", 100 + FULL_SECTORS, FULL, ISO_FLAG_DIRECTORY | NOT_FINAL);
         },
         "the records of 'BIG;1' have different flags"},
        {"a directory in several extents",
         [](auto& r) {
             r[2] = record("BIG", 100, FULL, ISO_FLAG_DIRECTORY | NOT_FINAL);
             r[3] = record("BIG", 100 + FULL_SECTORS, FULL, ISO_FLAG_DIRECTORY | NOT_FINAL);
             r[4] = record("BIG", 100 + 2 * FULL_SECTORS, 1000, ISO_FLAG_DIRECTORY);
         },
         "the directory 'BIG' is flagged as going on in the next record"},
        {"extents past the last sector",
         [](auto& r) {
             r[2] = record("BIG;1", UINT32_MAX - 10, FULL, NOT_FINAL);
             r[3] = record("BIG;1", 20, FULL, NOT_FINAL);
         },
         "the extents of 'BIG;1' run past sector 4294967295"},
    };
    for (const row& r : rows) {
        fixture f;
        std::vector<bytes> records = big_directory();
        r.damage(records);
        test::captured_messages m;
        EXPECT_THROW(f.read(records), program_exit) << r.what;
        EXPECT_NE(m.text().find("Damaged directory in previous session at sector 20: " +
                                std::string(r.message)),
                  std::string::npos)
            << r.what << ": " << m.text();
    }
}

// A new file of `name` and `size` in `root`, recorded with the date the
// hand-made old records have (all zero).
tree_entry* add_new_file(image_tree& tree, tree_dir* root, const std::string& name, int64_t size) {
    tree_entry* e = tree.new_entry();
    e->source_name = name;
    e->byte_size = size;
    e->next_in_dir = root->entries;
    root->entries = e;
    return e;
}

tree_entry* named(tree_dir* dir, const std::string& name) {
    for (tree_entry* e = dir->entries; e; e = e->next_in_dir)
        if (e->source_name == name) return e;
    return nullptr;
}

// The old file kept when the sources do not have it, taken over (all its
// extents) by an unchanged new file, replaced by a changed one, dropped
// when a directory takes its name.
TEST(MultiExtentOldFile, MergeKeepsTakesOverOrReplacesIt) {
    enum class source { none, same, changed, directory };
    for (source s : {source::none, source::same, source::changed, source::directory}) {
        fixture f;
        f.img.put_directory(DIR_SECTOR, big_directory());
        f.img.put_directory(36, {record(DOT, 36, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                                 record(DOTDOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY)});
        tree_dir* root = f.tree.new_dir();
        f.tree.root_dir = root;
        tree_entry* fresh = nullptr;
        if (s == source::same || s == source::changed)
            fresh =
                add_new_file(f.tree, root, "big.bin", s == source::same ? BIG_SIZE : BIG_SIZE - 1);
        if (s == source::directory) {
            fresh = add_new_file(f.tree, root, "big.bin", 0);
            fresh->iso_record[iso_dr::flags] = ISO_FLAG_DIRECTORY;
        }
        bytes root_record = record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY);
        merge_context m{f.opts, f.tree, f.session};
        EXPECT_EQ(merge_old_tree(m, root, root_record.data()), 1);
        tree_entry* big = named(root, "big.bin");
        ASSERT_NE(big, nullptr);
        int count = 0;
        for (tree_entry* e = root->entries; e; e = e->next_in_dir)
            count += e->source_name == "big.bin";
        EXPECT_EQ(count, 1) << "the name once";
        switch (s) {
            case source::none:
                EXPECT_TRUE(big->entry_flags & ENTRY_OLD_SESSION);
                EXPECT_EQ(big->byte_size, BIG_SIZE);
                EXPECT_EQ(written_extents(*big), BIG_EXTENTS);
                break;
            case source::same:
                EXPECT_EQ(big, fresh);
                EXPECT_TRUE(big->entry_flags & ENTRY_OLD_SESSION);
                EXPECT_EQ(written_extents(*big), BIG_EXTENTS);
                break;
            case source::changed:
            case source::directory:
                EXPECT_EQ(big, fresh);
                EXPECT_EQ(get_le32(big->iso_record + iso_dr::extent), 0u);  // placed anew
                break;
        }
    }
}

}  // namespace
}  // namespace dp
