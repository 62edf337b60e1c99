// IFO header reading: the fields at their offsets, the title search table,
// and every damaged or short file refused with its warning and no read
// outside the bytes given.
#include "udf/dvd_ifo.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support/captured_messages.hpp"
#include "unit/udf/dvd_test_ifo.hpp"

namespace {

using dp::test::captured_messages;
using dvd_test::bytes;
using dvd_test::ifo_fields;
using dvd_test::make_ifo;

// Parses `b` as the IFO of `title_set`, where 0 stands for the video manager. Empty input still
// gets a one-byte block, but the size passed on stays 0, so no byte of it may be read.
std::optional<dp::ifo_header> parse(const bytes& b, int title_set) {
    // An exact-size copy, so a read past the end is a read past a heap block.
    auto copy = std::make_unique<uint8_t[]>(b.size() ? b.size() : 1);
    std::copy(b.begin(), b.end(), copy.get());
    return dp::parse_ifo(dp::memory_ifo_source(copy.get(), b.size()), title_set);
}

// A manager whose multi-byte values have different bytes, so a wrong offset or a swapped byte
// order changes the result. With `at_196` at 1 the title search table starts at byte 2048; its
// three starts sit at 2064, 2076 and 2088 and end at 2092, well inside the 4096 bytes.
ifo_fields manager_fields() {
    ifo_fields f;
    f.last_set = 0x01020304;
    f.last_ifo = 0x0A0B0C0D;
    f.title_sets = 0x0102;
    f.menu_start = 0x11223344;
    f.at_196 = 1;
    f.titles = {30, 12, 0xFFFFFFF0};
    f.size = 2 * 2048;
    return f;
}

// The starts are expected in file order, 30 before 12, because sorting is left to
// `title_set_starts`. The last one has its top bit set, so it must stay unsigned.
TEST(dvd_ifo, video_manager_fields_and_title_search_table) {
    std::optional<dp::ifo_header> h = parse(make_ifo(manager_fields()), 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->last_set_sector, 0x01020304u);
    EXPECT_EQ(h->last_ifo_sector, 0x0A0B0C0Du);
    EXPECT_EQ(h->title_set_count, 0x0102u);
    EXPECT_EQ(h->menu_vob_start, 0x11223344u);
    EXPECT_EQ(h->title_search_sector, 1u);
    EXPECT_EQ(h->title_starts, (std::vector<uint32_t>{30, 12, 0xFFFFFFF0}));
}

// In a title set the word at byte 196 is the title VOB start, not a table sector, so the 9 must
// not send the parser looking for a table at sector 9 of a 200-byte file.
TEST(dvd_ifo, title_set_fields) {
    ifo_fields f;
    f.manager = false;
    f.last_set = 99;
    f.last_ifo = 3;
    f.title_sets = 7;  // not a title-set field: ignored
    f.menu_start = 4;
    f.at_196 = 9;
    f.size = 200;  // the last field ends at byte 200
    std::optional<dp::ifo_header> h = parse(make_ifo(f), 5);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->last_set_sector, 99u);
    EXPECT_EQ(h->last_ifo_sector, 3u);
    EXPECT_EQ(h->title_set_count, 0u);
    EXPECT_EQ(h->menu_vob_start, 4u);
    EXPECT_EQ(h->title_vob_start, 9u);
    EXPECT_TRUE(h->title_starts.empty());
}

// With no titles `make_ifo` writes no table, but `at_196` is still 1 and the file is two sectors
// long. The parser therefore finds a readable title count of zero at byte 2048 and must accept it.
TEST(dvd_ifo, a_manager_without_titles_reads_no_starts) {
    ifo_fields f = manager_fields();
    f.titles.clear();
    std::optional<dp::ifo_header> h = parse(make_ifo(f), 0);
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->title_starts.empty());
}

struct damaged_case {
    const char* what;
    bytes data;
    int title_set;
    const char* message;
};

// Takes its bytes by value, so the shared `vmg` and `vts` stay whole for the other rows.
bytes cut(bytes b, size_t size) {
    b.resize(size);
    return b;
}

// Overwrites one big-endian field of a copy. `put_be` would grow the buffer for an offset past the
// end, so a row that wants a short file has to use `cut`.
bytes with(bytes b, size_t offset, uint32_t value, int size) {
    dvd_test::put_be(b, offset, value, size);
    return b;
}

TEST(dvd_ifo, damaged_files_are_refused) {
    const bytes vmg = make_ifo(manager_fields());
    ifo_fields vts_fields;
    vts_fields.manager = false;
    const bytes vts = make_ifo(vts_fields);
    const char* short_read = "Faild to read VIDEO_TS.IFO";
    const char* not_ifo = "Giving up this is not a valid IFO file";
    // The cuts fall just short of what is needed: 199 bytes where the last title-set field ends at
    // 200, and 2091 where the third start ends at 2092. Table sector 2 is byte 4096, exactly the
    // end of the file, and sector 0xFFFFFFFF gives a byte offset that does not fit in 32 bits. A
    // count of 0xFFFF needs 786420 bytes of entries.
    const damaged_case cases[] = {
        {"empty", {}, 0, short_read},
        {"identifier only", cut(vmg, 12), 0, short_read},
        {"header cut before the menu start", cut(vmg, 194), 0, short_read},
        {"title set cut in its last field", cut(vts, 199), 1, short_read},
        {"title search table past the end", with(vmg, 196, 2, 4), 0, short_read},
        {"title search table far past the end", with(vmg, 196, 0xFFFFFFFF, 4), 0, short_read},
        {"more titles than the table holds", with(vmg, 2048, 0xFFFF, 2), 0, short_read},
        {"table cut in the last start", cut(vmg, 2048 + 16 + 24 + 3), 0, short_read},
        {"manager read as a title set", vmg, 1, not_ifo},
        {"title set read as the manager", vts, 0, not_ifo},
        {"damaged identifier", with(vmg, 8, 'W', 1), 0, not_ifo},
    };
    for (const damaged_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row and before the call, so the text searched below belongs to this
        // row alone.
        captured_messages messages("discpress");
        EXPECT_FALSE(parse(c.data, c.title_set));
        EXPECT_NE(messages.text().find(c.message), std::string::npos) << messages.text();
    }
}

TEST(dvd_ifo, read_ifo_opens_the_file_of_the_title_set) {
    dvd_test::dvd_tree tree;
    ifo_fields f;
    f.manager = false;
    f.last_set = 41;
    tree.write("VTS_07_0.IFO", make_ifo(f));
    EXPECT_EQ(dp::ifo_path(tree.root, 7), tree.root + "/VIDEO_TS/VTS_07_0.IFO");
    EXPECT_EQ(dp::ifo_path(tree.root, 0), tree.root + "/VIDEO_TS/VIDEO_TS.IFO");
    std::optional<dp::ifo_header> h = dp::read_ifo(tree.root, 7);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->last_set_sector, 41u);

    // The tree holds only the IFO of set 7, so asking for the manager fails at the open. The whole
    // text is compared, which also rules out a second message.
    captured_messages messages("discpress");
    EXPECT_FALSE(dp::read_ifo(tree.root, 0));
    EXPECT_EQ(messages.text(), "discpress: No such file or directory. Faild to open " + tree.root +
                                   "/VIDEO_TS/VIDEO_TS.IFO\n");
}

}  // namespace
