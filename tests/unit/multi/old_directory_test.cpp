// Old directories into old entries: names, extents, areas, and damaged
// directories that must end with a clear message, never a read past a buffer.
#include "multi/old_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>

#include "multi/merge.hpp"
#include "multi/previous_session.hpp"
#include "settings/settings.hpp"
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
    // The sound directory with A.TXT's system-use area replaced, read.
    std::vector<tree_entry*> read_with_area(const bytes& area) {
        std::vector<bytes> records = sound_records();
        records[2] = record("A.TXT;1", 30, 5, 0, area);
        img.put_directory(DIR_SECTOR, records);
        return read();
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
    EXPECT_EQ(e[3]->table_text(), "F\tbee file.txt\n");
    EXPECT_EQ(e[4]->source_name, "SubDir");
    EXPECT_EQ(e[5]->source_name, "TRANS.TBL");
    EXPECT_EQ(e[2]->source_name, "a-long-name.txt");  // an "NM" name stays
}

// A line names the first entry whose name stands at its third byte followed
// by a space, whatever else the line holds: names that hold spaces, names
// that begin other names, a name given twice, lines too short for any name.
TEST(ReadOldDirectory, TranslationLinesFindTheFirstEntryOfTheirName) {
    fixture f;
    std::string table =
        "F X;1 Y  \tspaced\n"  // "X;1 Y" comes before "X;1" in the directory
        "F X;1    \tplain\n"
        "F XY;1   \tlonger\n"
        "F Z;1    \tfirst z\n"  // the first of two entries named Z;1
        "F Q\n"
        "F ZZ;1\tno space after the name\n"
        "F W;1";  // the table ends inside a line
    std::copy(table.begin(), table.end(), f.img.data.begin() + 35 * SECTOR_SIZE);
    std::vector<bytes> records = {
        record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
        record(DOTDOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
        record("X;1 Y", 30, 1, 0),
        record("X;1", 30, 1, 0),
        record("XY;1", 30, 1, 0),
        record("Z;1", 30, 1, 0),
        record("Z;1", 30, 1, 0),
        record("ZZ;1", 30, 1, 0),
        record("W;1", 30, 1, 0),
        record("TRANS.TBL;1", 35, static_cast<uint32_t>(table.size()), 0),
    };
    f.img.put_directory(DIR_SECTOR, records);
    test::captured_messages m;
    std::vector<tree_entry*> e = f.read();
    ASSERT_EQ(e.size(), records.size());
    const char* texts[] = {
        "", "", "F\tspaced\n", "F\tplain\n", "F\tlonger\n", "F\tfirst z\n", "", "", "", ""};
    for (size_t i = 0; i < e.size(); ++i)
        EXPECT_EQ(e[i]->table_text(), texts[i]) << e[i]->iso_name();
    EXPECT_EQ(e[2]->source_name, "spaced");
    EXPECT_EQ(e[5]->source_name, "first z");
    EXPECT_EQ(e[6]->source_name, "Z");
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

// A "CE" entry naming `length` bytes at `offset` of sector `block`.
bytes ce_entry(uint32_t block, uint32_t offset, uint32_t length) {
    bytes data(24, 0);
    set_both32(data.data() + 0, block);
    set_both32(data.data() + 8, offset);
    set_both32(data.data() + 16, length);
    return test::susp_entry("CE", data);
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The pieces of an old entry's area as the directory writer places them:
// each "CE" followed by the bytes it announces.
std::vector<bytes> area_pieces(const tree_entry& e) {
    std::vector<bytes> pieces(1);
    size_t pos = 0, piece_end = static_cast<size_t>(e.rr_inline_length);
    while (pos < e.rr_area.size()) {
        const uint8_t* p = e.rr_area.data() + pos;
        size_t n = p[2];
        if (n < 4 || pos + n > e.rr_area.size()) {
            ADD_FAILURE() << "entry at " << pos << " does not fit";
            break;
        }
        pieces.back().insert(pieces.back().end(), p, p + n);
        pos += n;
        if (p[0] == 'C' && p[1] == 'E') {
            EXPECT_EQ(pos, piece_end) << "a \"CE\" must end its piece";
            piece_end = pos + get_le32(p + 20);
            pieces.emplace_back();
        }
    }
    EXPECT_EQ(pos, piece_end);
    EXPECT_EQ(static_cast<size_t>(e.rr_total_length), e.rr_area.size());
    return pieces;
}

bool holds(const bytes& area, const bytes& part) {
    return std::search(area.begin(), area.end(), part.begin(), part.end()) != area.end();
}

// Continuation areas on the old medium come into the entry's own area, so
// that the new session writes them again and points at them itself.
TEST(ReadOldDirectory, ContinuationsAreGatheredIntoTheArea) {
    fixture f;
    bytes px = test::susp_entry("PX", bytes(32, 0));
    bytes name = test::nm_entry(std::string(200, 'n'));
    bytes link = test::susp_entry("SL", concat({{0, 0, 10}, bytes(10, 't')}));
    // The record: "PX", then "CE" to sector 36 at 100, and an entry after
    // the "CE" (allowed anywhere in an area). Sector 36 holds the name and a
    // second "CE" to sector 37, which holds the link.
    bytes tf = test::susp_entry("TF", {0});
    bytes own = concat({px, ce_entry(36, 100, static_cast<uint32_t>(name.size() + 28)), tf});
    bytes piece1 = concat({name, ce_entry(37, 0, static_cast<uint32_t>(link.size()))});
    std::copy(piece1.begin(), piece1.end(), f.img.data.begin() + 36 * SECTOR_SIZE + 100);
    std::copy(link.begin(), link.end(), f.img.data.begin() + 37 * SECTOR_SIZE);
    std::vector<tree_entry*> e = f.read_with_area(own);
    EXPECT_EQ(e[2]->source_name, std::string(200, 'n'));
    std::vector<bytes> pieces = area_pieces(*e[2]);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(holds(pieces[0], px) && holds(pieces[0], tf));
    EXPECT_EQ(pieces[0].size(), own.size());  // the record keeps its length
    EXPECT_TRUE(holds(pieces[1], name));
    EXPECT_EQ(pieces[2], link);
    // An entry without "CE" keeps its area as read.
    EXPECT_EQ(e[3]->rr_area, bytes());
}

TEST(ReadOldDirectory, UnreadableContinuationsAreLeftOut) {
    struct row {
        const char* what;
        bytes ce;
    } rows[] = {
        {"offset past the sector", ce_entry(36, 2048, 10)},
        {"piece past the sector", ce_entry(36, 2000, 100)},
        {"a chain that loops", ce_entry(36, 0, 28)},
    };
    for (const row& r : rows) {
        fixture f;
        bytes nm = test::nm_entry("kept");
        bytes loop = ce_entry(36, 0, 28);  // sector 36 leads to itself
        std::copy(loop.begin(), loop.end(), f.img.data.begin() + 36 * SECTOR_SIZE);
        test::captured_messages m;
        std::vector<tree_entry*> e = f.read_with_area(concat({nm, r.ce}));
        EXPECT_NE(m.text().find("Damaged Rock Ridge continuation in previous session for "
                                "'A.TXT;1' left out."),
                  std::string::npos)
            << r.what << ": " << m.text();
        EXPECT_EQ(e[2]->rr_area, nm) << r.what;
        EXPECT_EQ(e[2]->rr_inline_length, e[2]->rr_total_length) << r.what;
        EXPECT_EQ(e[2]->source_name, "kept") << r.what;
    }
}

// A Rock Ridge name no reader can create is damaged input: warned about,
// dropped from the area, and the ISO9660 name used instead.
TEST(ReadOldDirectory, DamagedRockRidgeNamesFallBackToTheIdentifier) {
    struct row {
        const char* what;
        bytes area;
    } rows[] = {
        {"a path", test::nm_entry("../../etc/passwd")},
        {"a slash", test::nm_entry("a/b")},
        {"a NUL", test::nm_entry(std::string("a\0b", 3))},
        {"dot", test::nm_entry(".")},
        {"dot dot", test::nm_entry("..")},
        {"a slash in a continued part",
         concat({test::susp_entry("NM", {1, 'o', 'k'}), test::nm_entry("/x")})},
        {"a last piece that continues", test::susp_entry("NM", {1, 'o', 'k'})},
        {"a continuation that cannot be read",
         concat({test::susp_entry("NM", {1, 'o', 'k'}), ce_entry(36, 2048, 10)})},
    };
    for (const row& r : rows) {
        fixture f;
        bytes px = test::susp_entry("PX", bytes(32, 0));
        test::captured_messages m;
        std::vector<tree_entry*> e = f.read_with_area(concat({r.area, px}));
        EXPECT_NE(m.text().find("Previous session entry 'A.TXT;1' has a damaged Rock Ridge "
                                "name; its ISO9660 name is used."),
                  std::string::npos)
            << r.what << ": " << m.text();
        EXPECT_EQ(e[2]->source_name, "A.TXT") << r.what;
        EXPECT_EQ(e[2]->name_from_rr, 0) << r.what;
        EXPECT_EQ(e[2]->rr_area, px) << r.what;  // no "NM" is carried on
        EXPECT_EQ(e[2]->rr_inline_length, static_cast<int32_t>(px.size())) << r.what;
    }
}

// An "NM" piece with the continue flag hands on to the next "NM", in the
// record or in a continuation; the first piece without it ends the name.
TEST(ReadOldDirectory, RockRidgeNamesJoinTheirPieces) {
    const std::string first(146, 'L'), rest(54, 'L');
    auto piece = [](uint8_t flags, const std::string& text) {
        bytes data = {flags};
        data.insert(data.end(), text.begin(), text.end());
        return test::susp_entry("NM", data);
    };
    bytes px = test::susp_entry("PX", bytes(32, 0));
    struct row {
        const char* what;
        bytes own;
        bytes continuation;  // at sector 36, offset 0
        std::string name;
    } rows[] = {
        {"two pieces in the record", concat({piece(1, "abc"), px, piece(0, "def")}), {}, "abcdef"},
        // The first piece fills the record, the rest follows the "CE".
        {"a piece in the continuation",
         concat({piece(1, first),
                 ce_entry(36, 0, static_cast<uint32_t>(rest.size() + 5 + px.size()))}),
         concat({piece(0, rest), px}), first + rest},
        {"an empty last piece", concat({piece(1, "abc"), piece(0, "")}), {}, "abc"},
        {"a later name is no piece", concat({piece(0, "abc"), piece(0, "def")}), {}, "abc"},
        {"a \".\" entry names nothing", concat({piece(2, ""), piece(0, "x")}), {}, "x"},
    };
    for (const row& r : rows) {
        fixture f;
        std::copy(r.continuation.begin(), r.continuation.end(),
                  f.img.data.begin() + 36 * SECTOR_SIZE);
        test::captured_messages m;
        std::vector<tree_entry*> e = f.read_with_area(r.own);
        EXPECT_EQ(e[2]->source_name, r.name) << r.what;
        EXPECT_EQ(e[2]->name_from_rr, 1) << r.what;
        EXPECT_EQ(m.text().find("damaged"), std::string::npos) << r.what << ": " << m.text();
    }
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
            EXPECT_EQ(e->whole_path(), "/SUB/D.TXT");
        }
    EXPECT_EQ(files, 1);
}

// The names of a merged directory, sorted.
std::vector<std::string> names_in(const tree_dir* dir) {
    std::vector<std::string> names;
    for (const tree_entry* e = dir->entries; e; e = e->next_in_dir) names.push_back(e->source_name);
    std::sort(names.begin(), names.end());
    return names;
}

// A new file of `name` in a new root; returns it.
tree_entry* add_new_file(image_tree& tree, tree_dir* root, const std::string& name, int64_t size) {
    tree_entry* e = tree.new_entry();
    e->source_name = name;
    e->byte_size = size;
    e->next_in_dir = root->entries;
    root->entries = e;
    return e;
}

// An old name longer than the record holds (its last "NM" piece in a
// continuation) is the whole name, so the new file of that name replaces
// the old one instead of standing beside it.
TEST(MergeOldTree, ALongOldNameMatchesItsNewNamesake) {
    fixture f;
    const std::string name(200, 'L');
    bytes first = concat({{1}, bytes(name.begin(), name.begin() + 146)});
    bytes rest = concat({{0}, bytes(name.begin() + 146, name.end())});
    bytes piece = test::susp_entry("NM", rest);
    std::copy(piece.begin(), piece.end(), f.img.data.begin() + 36 * SECTOR_SIZE);
    f.img.put_directory(DIR_SECTOR,
                        {record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                         record(DOTDOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                         record("LLLLLLLL.;1", 30, 2, 0,
                                concat({test::susp_entry("NM", first),
                                        ce_entry(36, 0, static_cast<uint32_t>(piece.size()))}))});
    tree_dir* root = f.tree.new_dir();
    f.tree.root_dir = root;
    tree_entry* file = add_new_file(f.tree, root, name, 2);
    bytes root_record = record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY);
    merge_context m{f.opts, f.tree, f.session};
    EXPECT_EQ(merge_old_tree(m, root, root_record.data()), 1);
    EXPECT_EQ(names_in(root), std::vector<std::string>{name});
    EXPECT_EQ(get_le32(file->iso_record + iso_dr::extent), 30u);  // unchanged: old data
}

// A file named like the translation table is the old session's table only
// when its lines give other entries of the directory their long names; only
// that table makes way when the directory gets a new name. Any other file
// of that name (a session made without -T) is an old file like the rest.
TEST(MergeOldTree, OnlyTheOldSessionsTableIsDropped) {
    const std::string table = "F B.TXT;1     \tbee file.txt\n";
    struct row {
        const char* what;
        bytes table_record;
        std::string content;  // of the file at sector 35
        bool new_name;        // the new root adds NEW.TXT
        std::vector<std::string> names;
    } rows[] = {
        {"the old table, a new name",
         record("TRANS.TBL;1", 35, 27, 0),
         table,
         true,
         {"NEW.TXT", "SUB", "a-long-name.txt", "bee file.txt"}},
        {"the old table, only old names",
         record("TRANS.TBL;1", 35, 27, 0),
         table,
         false,
         {"SUB", "TRANS.TBL", "a-long-name.txt", "bee file.txt"}},
        {"a user file",
         record("TRANS.TBL;1", 35, 5, 0),
         "mine\n",
         true,
         {"B.TXT", "NEW.TXT", "SUB", "TRANS.TBL", "a-long-name.txt"}},
        {"an empty user file",
         record("TRANS.TBL;1", 0, 0, 0),
         "",
         true,
         {"B.TXT", "NEW.TXT", "SUB", "TRANS.TBL", "a-long-name.txt"}},
        {"a user file with a Rock Ridge name",
         record("TRANS.TBL;1", 35, 5, 0, test::nm_entry("TRANS.TBL")),
         "mine\n",
         true,
         {"B.TXT", "NEW.TXT", "SUB", "TRANS.TBL", "a-long-name.txt"}},
        {"a longer name",
         record("TRANS.TBLX;1", 35, 5, 0),
         "mine\n",
         true,
         {"B.TXT", "NEW.TXT", "SUB", "TRANS.TBLX", "a-long-name.txt"}},
        {"a directory",
         record("TRANS.TBL", 37, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
         table,
         true,
         {"B.TXT", "NEW.TXT", "SUB", "TRANS.TBL", "a-long-name.txt"}},
    };
    for (const row& r : rows) {
        fixture f;
        std::copy(r.content.begin(), r.content.end(), f.img.data.begin() + 35 * SECTOR_SIZE);
        std::vector<bytes> records = sound_records();
        records.push_back(r.table_record);
        f.img.put_directory(DIR_SECTOR, records);
        for (uint32_t sub : {32u, 37u})
            f.img.put_directory(sub, {record(DOT, sub, SECTOR_SIZE, ISO_FLAG_DIRECTORY),
                                      record(DOTDOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY)});
        tree_dir* root = f.tree.new_dir();
        f.tree.root_dir = root;
        if (r.new_name) add_new_file(f.tree, root, "NEW.TXT", 4);
        bytes root_record = record(DOT, DIR_SECTOR, SECTOR_SIZE, ISO_FLAG_DIRECTORY);
        merge_context m{f.opts, f.tree, f.session};
        test::captured_messages messages;
        EXPECT_EQ(merge_old_tree(m, root, root_record.data()), 1) << r.what;
        EXPECT_EQ(names_in(root), r.names) << r.what;
    }
}

}  // namespace
}  // namespace dp
